#include "AudioInput.h"

#include <cstring>
#include <optional>

namespace
{
/** A FLAC stream whose STREAMINFO block says the total sample count is
    unknown, which makes JUCE's reader decode the whole file to count the
    frames that are really there. */
class UnknownLengthFlacStream : public juce::InputStream
{
public:
    /** totalFieldStart: where the 36-bit total begins, in the low half of a
        byte whose high half belongs to the bits-per-sample field. */
    UnknownLengthFlacStream (std::unique_ptr<juce::InputStream> source, juce::int64 totalFieldStart)
        : input (std::move (source))
        , fieldStart (totalFieldStart)
        , fieldEnd (totalFieldStart + 5)
    {
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto start = input->getPosition();
        const auto count = input->read (destination, maxBytes);
        auto* bytes = static_cast<juce::uint8*> (destination);

        for (auto position = std::max (start, fieldStart); position < std::min (start + count, fieldEnd);
             ++position)
        {
            auto& byte = bytes[position - start];
            byte = position == fieldStart ? static_cast<juce::uint8> (byte & 0xf0) : juce::uint8 (0);
        }

        return count;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    const juce::int64 fieldStart, fieldEnd;
};

/** Where a FLAC file's STREAMINFO total begins: after the "fLaC" signature,
    which an ID3v2 tag may precede (the decoder skips one), the block header
    and 13 bytes of STREAMINFO. Nothing if the file is laid out otherwise. */
std::optional<juce::int64> flacTotalFieldStart (const juce::File& file)
{
    juce::FileInputStream stream (file);
    juce::uint8 head[10] = {};

    if (!stream.openedOk() || stream.read (head, 10) != 10)
        return {};

    juce::int64 signature = 0;

    if (std::memcmp (head, "ID3", 3) == 0)
    {
        // The tag's size, after its 10-byte header, in four 7-bit digits.
        signature =
            10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));

        if (!stream.setPosition (signature) || stream.read (head, 5) != 5)
            return {};
    }

    const auto streamInfoFirst = (head[4] & 0x7f) == 0;

    if (std::memcmp (head, "fLaC", 4) != 0 || !streamInfoFirst)
        return {};

    return signature + 21;
}

juce::int64 framesMapped (juce::MemoryMappedAudioFormatReader* mapped)
{
    // The mapping is clipped to the bytes the file has, and with it the
    // range of frames it can offer.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> owner (mapped);
    return owner != nullptr && owner->mapEntireFile() ? owner->getMappedSection().getEnd() : 0;
}
} // namespace

AudioInput::Opened AudioInput::open (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    Opened opened;
    opened.reader.reset (formats.createReaderFor (file));

    if (opened.reader == nullptr)
        return opened;

    opened.declaredFrames = opened.reader->lengthInSamples;
    opened.heldFrames = opened.declaredFrames;
    const auto format = opened.reader->getFormatName();

    if (juce::WavAudioFormat wav; format == wav.getFormatName())
    {
        opened.heldFrames =
            std::min (opened.declaredFrames, framesMapped (wav.createMemoryMappedReader (file)));
    }
    else if (juce::AiffAudioFormat aiff; format == aiff.getFormatName())
    {
        opened.heldFrames =
            std::min (opened.declaredFrames, framesMapped (aiff.createMemoryMappedReader (file)));
    }
    else if (juce::FlacAudioFormat flac; format == flac.getFormatName())
    {
        const auto totalField = flacTotalFieldStart (file);

        if (!totalField.has_value())
            return opened;

        std::unique_ptr<juce::AudioFormatReader> counted (flac.createReaderFor (
            new UnknownLengthFlacStream (std::make_unique<juce::FileInputStream> (file), *totalField), true));

        if (counted != nullptr)
        {
            opened.heldFrames = counted->lengthInSamples;
            opened.reader = std::move (counted);
        }
    }

    return opened;
}
