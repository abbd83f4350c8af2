/*
 * Drives a processor with seeded, generated audio and stops at the first bad output sample. run()
 * sets the layout, prepares the processor, then loops: Material fills a block, the processor
 * overwrites it in place, and checkBlock() scans the result before the optional callback receives
 * it. With automation on, RandomAutomation changes one parameter before each sub-block of that
 * same block. The material and the automation each own a random generator, so switching automation
 * on leaves the input signal unchanged.
 */
#include "Soak.h"

#include "DemoSong.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace Soak
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Draws evenly per octave instead of per hertz, so low frequencies are not crowded out. Both
// bounds must be positive. With 20 to 4000, a draw of 0.5 gives 20 * sqrt(200), about 283 Hz.
double logUniform (std::mt19937& rng, double low, double high)
{
    return low * std::pow (high / low, std::uniform_real_distribution<double> (0.0, 1.0) (rng));
}
} // namespace

const char* Material::name (Kind kind) noexcept
{
    // Indexed directly by Kind, so the order must match the enum. numKinds has no entry and must
    // not be passed.
    static const char* const names[] = { "music",  "silence", "square waves", "impulses",
                                         "sweeps", "noise",   "quiet tones",  "DC steps" };
    return names[kind];
}

Material::Material (double sampleRate, int numChannels, std::uint32_t seed)
    : rate (sampleRate)
    , channels (numChannels)
    , rng (seed)
    , song (DemoSong::render (sampleRate))
{
    // One peak is taken over all channels, so the normalisation keeps their relative levels.
    float peak = 0.0f;

    for (int ch = 0; ch < song.getNumChannels(); ++ch)
        peak = std::max (peak, song.getMagnitude (ch, 0, song.getNumSamples()));

    // A silent clip is left as it is, which avoids dividing by zero.
    if (peak > 0.0f)
        song.applyGain (1.0f / peak);
}

void Material::startSegment()
{
    // Music in two of every seven segments (about half of the time, as its
    // segments run longer); silence, square waves and impulses come twice as
    // often as the other kinds, which stress the chain in their own ways.
    const auto roll = std::uniform_int_distribution<int> (0, 13) (rng);
    // Rolls 0 to 3 give music. Rolls 4 to 10 map to kinds 1 to 7, and 11 to 13 wrap round to kinds
    // 1 to 3, which is why those three come up twice as often. Reordering the enum would change
    // which kinds are favoured.
    kind = roll < 4 ? music : static_cast<Kind> (1 + (roll - 4) % (numKinds - 1));

    const auto seconds = [this] (double low, double high)
    { return std::uniform_real_distribution<double> (low, high) (rng); };

    double length = 1.0;

    switch (kind)
    {
        case music:
            length = seconds (2.0, 10.0);
            songPosition = std::uniform_int_distribution<int> (0, song.getNumSamples() - 1) (rng);
            break;
        case silence:
            length = seconds (0.2, 4.0);
            break;
        case square:
            length = seconds (0.5, 3.0);
            frequency = logUniform (rng, 20.0, 4000.0);
            break;
        case impulses:
            length = seconds (0.5, 3.0);
            // At least 1, because the interval is used as a divisor in next() and fill().
            impulseInterval = std::max (1, static_cast<int> (seconds (0.01, 0.3) * rate));
            break;
        case sweep:
            length = seconds (1.0, 4.0);
            frequency = 20.0;
            // Ends just under half the sample rate: 21600 Hz at 48 kHz.
            frequencyEnd = 0.45 * rate;
            break;
        case noise:
            length = seconds (0.5, 2.0);
            break;
        case quietTone:
            length = seconds (1.0, 3.0);
            frequency = logUniform (rng, 30.0, 3000.0);
            break;
        case dcSteps:
            length = seconds (0.5, 2.0);
            break;
        case numKinds:
            break;
    }

    // At least one sample, so that each new segment makes progress.
    remaining = std::max<juce::int64> (1, static_cast<juce::int64> (length * rate));
    position = 0;
    phase = 0.0;
    sign = 1.0f;
}

// Returns one channel's value for the current frame without moving the position or phase. fill()
// calls it once per channel and advances the shared state afterwards, so the channels stay
// aligned.
float Material::next (int channel)
{
    const auto t = static_cast<double> (position);

    switch (kind)
    {
        case music:
            // Channels beyond those of the clip repeat its last one.
            return song.getSample (std::min (channel, song.getNumChannels() - 1), songPosition);
        case silence:
            return 0.0f;
        case square:
            return phase < 0.5 ? 1.0f : -1.0f;
        case impulses:
            // The first impulse falls on the segment's first sample. Other channels get the
            // opposite polarity to channel 0.
            return position % impulseInterval == 0 ? (channel == 0 ? sign : -sign) : 0.0f;
        case sweep:
        case quietTone:
        {
            const auto level = kind == quietTone ? 1.0e-5 : 1.0;
            // A quarter of a cycle, so the other channels run 90 degrees ahead of channel 0.
            const auto offset = channel == 0 ? 0.0 : 0.25;
            return static_cast<float> (level * std::sin (twoPi * (phase + offset)));
        }
        case noise:
            // Each call draws anew, so the channels carry different noise.
            return std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng);
        case dcSteps:
            // The level flips every quarter of a second: at 48 kHz, samples 0 to 11999 are +1 and
            // the next 12000 are -1.
            return (static_cast<juce::int64> (t / (0.25 * rate)) % 2 == 0) ? 1.0f : -1.0f;
        case numKinds:
            break;
    }

    return 0.0f;
}

// Works frame by frame and keeps its state between calls, so segments may start or end anywhere in
// a block and the block size does not alter the signal.
void Material::fill (juce::AudioBuffer<float>& block, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (remaining <= 0)
            startSegment();

        for (int ch = 0; ch < channels; ++ch)
            block.setSample (ch, i, next (ch));

        if (kind == sweep)
        {
            // The sum of position and remaining is the segment length and stays constant, so
            // progress climbs from 0 towards 1 and the frequency rises exponentially.
            const auto progress = static_cast<double> (position) / static_cast<double> (position + remaining);
            frequency = 20.0 * std::pow (frequencyEnd / 20.0, progress);
        }

        // Phase is counted in cycles and accumulated, so a changing sweep frequency causes no
        // jumps. Wrapping it into 0 to 1 keeps precision and suits the 0.5 comparison for square
        // waves.
        phase += frequency / rate;
        phase -= std::floor (phase);

        // Flipped only after all channels have read the sign, and before position moves on, so
        // that successive impulses alternate in polarity.
        if (kind == impulses && position % impulseInterval == 0)
            sign = -sign;

        if (kind == music)
            songPosition = (songPosition + 1) % song.getNumSamples();

        ++position;
        --remaining;
        // Counts frames, not individual channel samples.
        ++counts[kind];
    }
}

//==============================================================================
RandomAutomation::RandomAutomation (VarirodavAudioProcessor& processor, std::uint32_t seed,
                                    const juce::StringArray& heldFixed)
    : rng (seed)
{
    // The largest raw value each gain control may take: unity gain.
    const std::pair<const char*, float> unityCaps[] = {
        { ParameterIDs::intrim, 0.0f }, { ParameterIDs::outtrim, 0.0f }, { ParameterIDs::outP, 1.0f },
        { ParameterIDs::lfGain, 0.0f }, { ParameterIDs::hfGain, 0.0f },
    };

    for (auto* p : processor.getParameters())
    {
        // Parameters without a range are skipped. The stored pointers are not owned, so the
        // processor must outlive this object.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr || heldFixed.contains (ranged->getParameterID()))
            continue;

        auto maximum = ranged->getNormalisableRange().end;

        for (const auto& [id, cap] : unityCaps)
            if (ranged->getParameterID() == id)
                maximum = cap;

        targets.push_back ({ ranged, maximum });
    }
}

void RandomAutomation::step()
{
    // Without this, size() - 1 would wrap round to a huge index.
    if (targets.empty())
        return;

    const auto& target = targets[std::uniform_int_distribution<size_t> (0, targets.size() - 1) (rng)];
    const auto& range = target.parameter->getNormalisableRange();
    // The draw is in the parameter's own units, where the caps are defined, and is then normalised
    // because setValueNotifyingHost() expects 0 to 1.
    const auto raw = std::uniform_real_distribution<float> (range.start, target.maximumRaw) (rng);
    target.parameter->setValueNotifyingHost (target.parameter->convertTo0to1 (raw));
    ++count;
}

//==============================================================================
namespace
{
// Returns an empty string for a good block, otherwise a description of the first problem found.
// Channels are scanned one after another, so that need not be the earliest in time. `start` is the
// run position of the block's first sample: start 48000 plus index 480 at 48 kHz reports 1.010 s.
juce::String checkBlock (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 start,
                         double rate, float& peak)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            // Finiteness is tested first because a NaN compares false against the bound and would
            // slip past it.
            const auto problem = !std::isfinite (x)                    ? "a non-finite sample"
                                 : std::fpclassify (x) == FP_SUBNORMAL ? "a subnormal sample"
                                 : std::abs (x) > outputBound          ? "a sample above +24 dBFS"
                                                                       : nullptr;

            if (problem != nullptr)
                return juce::String (problem) + " (" + juce::String (x) + ") on channel " +
                       juce::String (ch) + " at " + juce::String (static_cast<double> (start + i) / rate, 3) +
                       " s";

            peak = std::max (peak, std::abs (x));
        }
    }

    return {};
}
} // namespace

Result run (VarirodavAudioProcessor& processor, const Settings& settings,
            const std::function<void (const juce::AudioBuffer<float>&, int)>& write)
{
    const auto layout =
        settings.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    Result result;

    if (!processor.setBusesLayout (buses))
    {
        result.fault = "the processor refused a " + juce::String (settings.channels) + "-channel layout";
        return result;
    }

    processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    processor.prepareToPlay (settings.sampleRate, settings.blockSize);
    // Read after prepareToPlay(), where a processor may set its latency.
    result.latency = processor.getLatencySamples();

    Material material (settings.sampleRate, settings.channels, settings.materialSeed);
    std::optional<RandomAutomation> automation;

    if (settings.automationSeed.has_value())
        automation.emplace (processor, *settings.automationSeed, settings.heldFixed);

    const auto total = static_cast<juce::int64> (settings.seconds * settings.sampleRate);
    juce::AudioBuffer<float> block (settings.channels, settings.blockSize);
    juce::MidiBuffer midi;
    const auto started = std::chrono::steady_clock::now();
    int lastPercent = -1;

    for (juce::int64 done = 0; done < total && result.fault.isEmpty();)
    {
        // The last block is shortened so the run ends at exactly `total` samples.
        const auto length = static_cast<int> (std::min<juce::int64> (settings.blockSize, total - done));
        material.fill (block, length);

        // With automation the block goes to the processor in sub-blocks, the
        // way hosts split blocks at automation points.
        const auto step = automation.has_value() ? RandomAutomation::subBlock : length;

        // A 500-sample block with automation becomes fifteen sub-blocks of 32 and one of 20.
        for (int start = 0; start < length; start += step)
        {
            const auto count = std::min (step, length - start);

            if (automation.has_value())
                automation->step();

            // Refers to the block's own memory, so processing replaces the input and `block` holds
            // the output once the loop ends.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), settings.channels, start, count);
            processor.processBlock (view, midi);
            ++result.blocks;
        }

        // A fault ends the outer loop only at its next test, so the faulty block is still written
        // and counted.
        result.fault = checkBlock (block, length, done, settings.sampleRate, result.outputPeak);

        if (write)
            write (block, length);

        done += length;
        result.samples = done;

        if (settings.showProgress)
        {
            const auto percent = static_cast<int> (100 * done / std::max<juce::int64> (1, total));

            // Prints only when the whole percentage changes, not for every block.
            if (percent != lastPercent)
            {
                lastPercent = percent;
                std::fprintf (stderr, "\rsoak %3d%%", percent);
                std::fflush (stderr);
            }
        }
    }

    if (settings.showProgress)
        std::fprintf (stderr, "\n");

    processor.releaseResources();
    // The time covers generating, processing, checking, writing and releasing, but not preparing
    // the processor or rendering the clip.
    result.wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    result.automationEvents = automation.has_value() ? automation->events() : 0;
    result.samplesPerKind = material.samplesPerKind();
    return result;
}
} // namespace Soak
