#include "DspTestSignals.h"
#include "EngineTestSupport.h"
#include "dsp/OutputStageTables.h"

#include <gtest/gtest.h>

#include <thread>

using namespace enginetest;

namespace
{
struct Position
{
    int ratio, decay, slot;
    bool placeholder = false;
    double inputDb = 0.0, outputDb = 0.0;
    float differenceAtTwoAndAHalfMinutes = 0.0f, difference = 0.0f;
};

/** Three minutes of pink noise at -18 dBFS RMS through a mono processor at
    44.1 kHz with every other control at its default. Levels are measured
    over the last 20 seconds. */
void runThreeMinutes (VarirodavAudioProcessor& p, Position& position)
{
    constexpr double fs = 44100.0;
    constexpr int blockSize = 512;
    const auto totalBlocks = static_cast<int> (180.0 * fs / blockSize);
    const auto measuredBlocks = static_cast<int> (20.0 * fs / blockSize);

    testsignals::PinkNoise noise (1234u);
    // Kellet's filter gives about 0.11 RMS from this source; calibrate exactly.
    double calibration = 0.0;

    for (int i = 0; i < 200000; ++i)
    {
        const auto v = static_cast<double> (noise.next());
        calibration += v * v;
    }

    const auto scale =
        static_cast<float> (std::pow (10.0, -18.0 / 20.0) / std::sqrt (calibration / 200000.0));

    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    double inputSum = 0.0, outputSum = 0.0;

    for (int b = 0; b < totalBlocks; ++b)
    {
        auto* x = buffer.getWritePointer (0);
        const auto measuring = b >= totalBlocks - measuredBlocks;

        for (int i = 0; i < blockSize; ++i)
        {
            x[i] = scale * noise.next();

            if (measuring)
                inputSum += static_cast<double> (x[i]) * static_cast<double> (x[i]);
        }

        p.processBlock (buffer, midi);

        if (measuring)
            for (int i = 0; i < blockSize; ++i)
                outputSum += static_cast<double> (x[i]) * static_cast<double> (x[i]);

        if (b == totalBlocks * 5 / 6)
            position.differenceAtTwoAndAHalfMinutes = p.getAutoGainTracker().agLevelDifference;
    }

    position.difference = p.getAutoGainTracker().agLevelDifference;
    const auto measuredSamples = static_cast<double> (measuredBlocks) * blockSize;
    position.inputDb = 10.0 * std::log10 (inputSum / measuredSamples);
    position.outputDb = 10.0 * std::log10 (outputSum / measuredSamples);
}
} // namespace

// The auto-gain loop over every model position: the tracker settles, and the
// output stays within 2 dB of the input with the trained models. A model file
// that still holds zero weights passes audio through unchanged; for those the
// loop must still settle exactly where its arithmetic says, at the static
// makeup error divided by (1 + weight).
TEST (EngineAutoGain, SettlesNearTheInputLevelForEveryModelPosition)
{
    std::vector<Position> positions;
    positions.push_back ({ 0, 2, 0 });

    for (int ratio = 1; ratio <= 4; ++ratio)
        for (int decay = 0; decay <= 5; ++decay)
            positions.push_back ({ ratio, decay, 1 + 6 * (ratio - 1) + decay });

    std::vector<std::unique_ptr<VarirodavAudioProcessor>> processors;

    for (auto& position : positions)
    {
        auto p = makeProcessor (1);
        setParameter (*p, ParameterIDs::ratio, static_cast<float> (position.ratio));
        setParameter (*p, ParameterIDs::decay, static_cast<float> (position.decay));
        prepare (*p, 44100.0, 512);
        position.placeholder = isPlaceholderModel (*p, position.slot);
        processors.push_back (std::move (p));
    }

    std::atomic<std::size_t> next{ 0 };
    std::vector<std::thread> workers;

    for (int w = 0; w < 4; ++w)
        workers.emplace_back (
            [&]
            {
                for (auto i = next++; i < positions.size(); i = next++)
                    runThreeMinutes (*processors[i], positions[i]);
            });

    for (auto& worker : workers)
        worker.join();

    int trained = 0;

    for (const auto& position : positions)
    {
        const auto what = "ratio " + std::to_string (position.ratio) + ", decay " +
                          std::to_string (position.decay) +
                          (position.placeholder ? " (zero-weight model)" : "");
        const auto error = position.outputDb - position.inputDb;
        std::printf ("  %-36s input %6.2f dBFS, output %6.2f dBFS, tracker %6.2f dB\n", what.c_str(),
                     position.inputDb, position.outputDb, static_cast<double> (position.difference));

        EXPECT_NEAR (position.difference, position.differenceAtTwoAndAHalfMinutes, 0.25f)
            << what << ": still moving";
        EXPECT_LT (std::abs (position.difference), 23.0f) << what << ": at the limit";

        if (position.placeholder)
        {
            // Pass-through model: the wet level before makeup is the input times
            // the drive (0.01, -40 dB); the static makeup is 36 dB plus the trim.
            const auto trim = static_cast<double> (OutputStageTables::modelTrimDb (
                static_cast<float> (position.ratio), static_cast<float> (position.decay), false));
            const auto weight =
                static_cast<double> (OutputStageTables::trackingWeight (static_cast<float> (position.ratio)));
            EXPECT_NEAR (error, (-4.0 + trim) / (1.0 + weight), 0.3) << what;
        }
        else
        {
            ++trained;
            EXPECT_NEAR (error, 0.0, 2.0) << what;
        }
    }

    std::printf ("  %d of %zu positions have trained models\n", trained, positions.size());
}

namespace
{
/** The block sizes one run plays with, in turn. */
struct BlockPlan
{
    const char* what;
    std::vector<int> sizes;
};

/** Stereo pink noise whose level swings 12 dB around -20 dBFS every few
    seconds, through a processor with a compressing model in ultra mode. The
    signal starts after a second of silence, once the fresh processor's fade
    sequence and the control ramps have run, as a host's pre-roll leaves it. Returns the left output. */
std::vector<float> runWithBlocks (const std::vector<float>& input, const BlockPlan& plan)
{
    auto p = makeProcessor (2);
    setParameter (*p, ParameterIDs::ratio, 3.0f);
    setParameter (*p, ParameterIDs::decay, 4.0f);
    setParameter (*p, ParameterIDs::drive, 0.3f);
    setParameter (*p, ParameterIDs::ultra, 1.0f);
    prepare (*p, 44100.0, *std::max_element (plan.sizes.begin(), plan.sizes.end()));

    juce::MidiBuffer midi;
    std::size_t next = 0;
    const auto nextSize = [&] { return plan.sizes[next++ % plan.sizes.size()]; };

    for (int preRoll = 0; preRoll < 44100 || p->fadeCounter.load() > 0;)
    {
        juce::AudioBuffer<float> silence (2, nextSize());
        silence.clear();
        p->processBlock (silence, midi);
        preRoll += silence.getNumSamples();
    }

    std::vector<float> out;
    out.reserve (input.size());

    for (std::size_t start = 0; start < input.size();)
    {
        const auto n = std::min (static_cast<std::size_t> (nextSize()), input.size() - start);
        juce::AudioBuffer<float> buffer (2, static_cast<int> (n));

        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (input.data() + start, n, buffer.getWritePointer (ch));

        p->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        start += n;
    }

    return out;
}
} // namespace

// A session's playback, export and bounce run at different block sizes; the
// makeup the tracker learns must not depend on them.
TEST (EngineAutoGain, TheOutputLevelIsTheSameAtEveryBlockSize)
{
    constexpr double fs = 44100.0;
    const auto length = static_cast<std::size_t> (12.0 * fs);
    std::vector<float> input (length);
    testsignals::PinkNoise noise (99u);

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto swingDb = 6.0 * std::sin (2.0 * M_PI * 0.3 * static_cast<double> (i) / fs);
        input[i] = static_cast<float> (0.9 * std::pow (10.0, (-20.0 + swingDb) / 20.0)) * noise.next();
    }

    std::vector<int> varying;
    juce::Random random (7);

    for (int i = 0; i < 500; ++i)
        varying.push_back (1 + random.nextInt (3000));

    const BlockPlan reference{ "512", { 512 } };
    const BlockPlan plans[] = {
        { "32", { 32 } },
        { "64", { 64 } },
        { "256", { 256 } },
        { "1024", { 1024 } },
        { "4096", { 4096 } },
        { "8192", { 8192 } },
        { "varying from 1 to 3000", varying },
    };

    // The first update comes after 200 x 512 samples of audio; compare from
    // a little after it, once the makeup's 0.1 s ramp has run.
    const auto from = static_cast<std::size_t> (200 * 512 + 0.2 * fs);
    const auto count = length - from;
    const auto expected = rms (runWithBlocks (input, reference), from, count);

    for (const auto& plan : plans)
    {
        const auto level = rms (runWithBlocks (input, plan), from, count);
        const auto errorDb = 20.0 * std::log10 (level / expected);
        std::printf ("  blocks %-24s %+.3f dB against 512\n", plan.what, errorDb);
        EXPECT_NEAR (errorDb, 0.0, 0.1) << "blocks " << plan.what;
    }
}
