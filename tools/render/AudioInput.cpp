#include "AudioInput.h"

#include <cstring>

namespace
{
/** A FLAC stream whose STREAMINFO block says the total sample count is
    unknown, which makes JUCE's reader decode the whole file to count the
    frames that are really there. */
class UnknownLengthFlacStream : public juce::InputStream
{
public:
    explicit UnknownLengthFlacStream (std::unique_ptr<juce::InputStream> source)
        : input (std::move (source))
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

        for (juce::int64 position = std::max (start, totalFieldStart);
             position < std::min (start + count, totalFieldEnd); ++position)
        {
            // The 36-bit count begins in the low half of its first byte; the
            // high half belongs to the bits-per-sample field.
            auto& byte = bytes[position - start];
            byte = position == totalFieldStart ? static_cast<juce::uint8> (byte & 0xf0) : juce::uint8 (0);
        }

        return count;
    }

    /** True if the file starts with the native FLAC signature followed by its
        STREAMINFO block, where the count sits at a fixed place. */
    static bool hasCountAtFixedPlace (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        char head[5] = {};
        return stream.openedOk() && stream.read (head, 5) == 5 && std::memcmp (head, "fLaC", 4) == 0 &&
               (head[4] & 0x7f) == 0;
    }

private:
    // "fLaC", the 4-byte block header and 13 bytes of STREAMINFO come first.
    static constexpr juce::int64 totalFieldStart = 21, totalFieldEnd = 26;
    std::unique_ptr<juce::InputStream> input;
};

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
    else if (juce::FlacAudioFormat flac;
             format == flac.getFormatName() && UnknownLengthFlacStream::hasCountAtFixedPlace (file))
    {
        std::unique_ptr<juce::AudioFormatReader> counted (flac.createReaderFor (
            new UnknownLengthFlacStream (std::make_unique<juce::FileInputStream> (file)), true));

        if (counted != nullptr)
        {
            opened.heldFrames = counted->lengthInSamples;
            opened.reader = std::move (counted);
        }
    }

    return opened;
}
