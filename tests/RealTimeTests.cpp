// processBlock on a watched audio thread (RealTimeGuard.h): no allocation, no
// release, no lock and no system call in any mode, at any rate and block size,
// through parameter changes, model switches, editor clicks, state restores and
// bad input. Everything around the blocks (construction, preparation,
// parameter writes, state restores) runs on the same thread, outside the
// checks, the way a host interleaves them.

#include "PluginProcessor.h"
#include "RealTimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using realtime::AudioThread;
using realtime::Report;

/** One checked call: opens a check around `f` on the audio thread. */
template <typename Function>
Report checked (Function&& f)
{
    // The audio thread writes this through a reference capture, which works because run() returns
    // only after the job has finished.
    Report report;
    AudioThread::get().run (
        [&]
        {
            // The check opens inside the job, so allocations and locks spent on handing the job
            // over are not counted.
            realtime::beginCheck();
            f();
            report = realtime::endCheck();
        });
    return report;
}

// Takes the value in the parameter's own units and converts it to the 0..1 that JUCE expects from
// a host. The id must name an existing parameter, since the result of the lookup is used directly.
void setValue (VarirodavAudioProcessor& p, const char* id, float rawValue)
{
    auto* param = p.parameterState->getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
}

/** Drives one prepared processor through everything a host and a user can do
    to it, checking each processBlock call on its own. */
class Scenario
{
public:
    // Keeps only a reference, so the processor must outlive the scenario and must already be
    // prepared for maximumBlock. The buffer is allocated here, outside any check; a maximum of 512
    // gives 1541 samples.
    Scenario (VarirodavAudioProcessor& p, int channelCount, int maximumBlock, std::uint32_t seed)
        : processor (p)
        , channels (channelCount)
        , maxBlock (maximumBlock)
        , rng (seed)
        // Room for blocks longer than announced, which some hosts send.
        , buffer (channelCount, 3 * maximumBlock + 5)
    {
    }

    void run()
    {
        // Must come before the sections, which change parameters and later restore this block. On
        // a reused processor it holds whatever the previous run left, not the defaults.
        processor.getStateInformation (savedState);

        everySwitchCombination();
        everyModelSelection();
        randomAutomation (400);
        editorClicksAndStateRestores();
        hostBlockSizeQuirks();
        nonFiniteInput();
    }

    Report total;
    long blocks = 0, samples = 0;

private:
    // Runs one block of the given length, which may be 0 and must not exceed the buffer. Filling,
    // building the view and printing stay outside the check, so that only processBlock is
    // measured.
    void process (int length)
    {
        fill (length);
        auto* const* channelData = buffer.getArrayOfWritePointers();
        // The view refers to the existing samples, so the processor sees exactly this length
        // without the buffer being resized.
        juce::AudioBuffer<float> view (channelData, channels, length);
        juce::MidiBuffer midi;

        realtime::beginCheck();
        processor.processBlock (view, midi);
        const auto report = realtime::endCheck();

        // Must run before accumulate() adds the report, because a total that is already dirty
        // suppresses the message; a scenario prints it at most once.
        if (!report.clean() && total.clean())
            std::cout << "first dirty block: " << length << " samples, after " << blocks << " clean blocks\n";

        realtime::accumulate (total, report);
        ++blocks;
        samples += length;
    }

    // The signal kind is chosen once per call from the running position, so a block never mixes
    // two kinds. A block of 512 starting at 4000 stays a sine although it passes 4096; the next
    // one, at 4512, is a square wave.
    void fill (int length)
    {
        // Full-scale material with every character the chain can meet.
        const auto kind = (position / 4096) % 4;

        for (int i = 0; i < length; ++i, ++position)
        {
            float x = 0.0f;

            switch (kind)
            {
                case 0:
                    x = static_cast<float> (std::sin (0.05 * static_cast<double> (position)));
                    break;
                case 1:
                    x = (position / 64) % 2 == 0 ? 1.0f : -1.0f;
                    break;
                case 2:
                    x = noise (rng);
                    break;
                default:
                    // Single impulses 1000 samples apart, so short blocks between them are
                    // entirely silent.
                    x = position % 1000 == 0 ? 1.0f : 0.0f;
                    break;
            }

            // The second channel is inverted, so in stereo the sum of the channels is zero while
            // their difference is twice the signal.
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, ch == 0 ? x : -x);
        }
    }

    // Both ends are included. Each call advances the seeded generator, so adding or removing one
    // shifts all later random choices in the run.
    int randomLength() { return std::uniform_int_distribution<int> (1, maxBlock) (rng); }

    void everySwitchCombination()
    {
        static const char* const switches[] = { ParameterIDs::ultra,   ParameterIDs::power,
                                                ParameterIDs::prePost, ParameterIDs::autoGain,
                                                ParameterIDs::hammer,  ParameterIDs::lfOn,
                                                ParameterIDs::hfOn,    ParameterIDs::attack };
        constexpr int count = static_cast<int> (std::size (switches));

        // Each bit of the counter drives one switch: 5 is binary 101 and sets the first and third,
        // ultra and prePost. Eight switches give 256 combinations and 512 blocks.
        for (int combination = 0; combination < (1 << count); ++combination)
        {
            for (int s = 0; s < count; ++s)
                setValue (processor, switches[s], (combination >> s) & 1 ? 1.0f : 0.0f);

            process (randomLength());
            process (maxBlock);
        }

        setValue (processor, ParameterIDs::power, 1.0f);
    }

    // Walks 2 x 5 x 6 = 60 selections with six blocks each, 360 blocks in all.
    void everyModelSelection()
    {
        for (const auto ultra : { 0.0f, 1.0f })
        {
            setValue (processor, ParameterIDs::ultra, ultra);

            for (int ratio = 0; ratio <= 4; ++ratio)
            {
                for (int decay = 0; decay <= 5; ++decay)
                {
                    setValue (processor, ParameterIDs::ratio, static_cast<float> (ratio));
                    setValue (processor, ParameterIDs::decay, static_cast<float> (decay));

                    // Past the swap in the middle of the 12-block fade.
                    for (int b = 0; b < 6; ++b)
                        process (randomLength());
                }
            }
        }
    }

    /** Host automation: a new value for a random parameter every 32 samples. */
    void randomAutomation (int numBlocks)
    {
        const auto& params = processor.getParameters();
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (int b = 0; b < numBlocks; ++b)
        {
            auto remaining = randomLength();

            while (remaining > 0)
            {
                // Cuts the host block into pieces: 100 samples become 32, 32, 32 and 4. Each
                // parameter write happens before the check for its piece opens.
                const auto length = std::min (32, remaining);
                // The new value is already in the normalised 0..1 range, so it bypasses setValue()
                // and its conversion.
                params[static_cast<int> (rng() % static_cast<unsigned> (params.size()))]
                    ->setValueNotifyingHost (unit (rng));
                process (length);
                remaining -= length;
            }
        }

        // The random writes may have left power at either setting; the sections that follow need
        // it at 1.
        setValue (processor, ParameterIDs::power, 1.0f);
    }

    void editorClicksAndStateRestores()
    {
        for (int round = 0; round < 20; ++round)
        {
            // Rewinds the fade to its full 12 blocks each round. Only two blocks run before the
            // next rewind, so these rounds stay in the early part of the fade.
            processor.fadeCounter = 12;
            process (randomLength());

            // Rounds 0, 4, 8, 12 and 16 restore between their two blocks, so the state changes
            // while a fade has just begun.
            if (round % 4 == 0)
                processor.setStateInformation (savedState.getData(), static_cast<int> (savedState.getSize()));

            process (randomLength());
        }
    }

    void hostBlockSizeQuirks()
    {
        // Covers an empty block and lengths beyond the announced maximum. For a maximum of 32 the
        // last is 101 samples, which fills the buffer exactly.
        for (const auto length :
             { 0, 1, 2, maxBlock - 1, maxBlock, maxBlock + 1, 2 * maxBlock, 3 * maxBlock + 5 })
            process (length);
    }

    void nonFiniteInput()
    {
        // The largest float is finite, but it overflows to infinity as soon as it is squared or
        // doubled.
        for (const auto bad :
             { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max() })
        {
            const auto length = randomLength();
            fill (length);
            // Has to follow fill(), which would overwrite it; that is also why this block does not
            // go through process(). With a length of 1 the index is 0.
            buffer.setSample (0, length / 2, bad);

            auto* const* channelData = buffer.getArrayOfWritePointers();
            juce::AudioBuffer<float> view (channelData, channels, length);
            juce::MidiBuffer midi;

            realtime::beginCheck();
            processor.processBlock (view, midi);
            realtime::accumulate (total, realtime::endCheck());
            ++blocks;
            samples += length;

            // An ordinary block follows each bad one, to check the path taken with whatever the
            // bad sample left in the processor.
            process (randomLength());
        }
    }

    VarirodavAudioProcessor& processor;
    int channels, maxBlock;
    std::mt19937 rng;
    std::uniform_real_distribution<float> noise{ -1.0f, 1.0f };
    juce::AudioBuffer<float> buffer;
    juce::MemoryBlock savedState;
    // Counts on across blocks and is never reset within a scenario, so the waveforms continue from
    // one block to the next.
    juce::int64 position = 0;
};
} // namespace

TEST (RealTime, TheGuardSeesAllocationsLocksAndSystemCalls)
{
    // The kind of buffer a careless processBlock would make for itself.
    const auto allocation = checked (
        []
        {
            juce::AudioBuffer<float> scratch (2, 64);
            scratch.clear();
        });
    // JUCE's AudioBuffer keeps its channel pointers and samples in one heap block, hence exactly
    // one allocation and one release.
    EXPECT_EQ (allocation.allocations, 1) << allocation.describe();
    EXPECT_EQ (allocation.deallocations, 1) << allocation.describe();

    std::mutex mutex;
    const auto lock = checked ([&] { const std::lock_guard<std::mutex> guard (mutex); });
    // The guard object locks and unlocks, yet one is expected: the unlock must not be counted as a
    // second lock.
    EXPECT_EQ (lock.locks, 1) << lock.describe();

    const auto status = AudioThread::get().trapStatus();

    // Skipping ends the test here, after the allocation and lock checks, so those still run where
    // system calls cannot be trapped.
    if (!status.installed)
        GTEST_SKIP() << "system calls are not trapped: " << status.reason;

    long pid = 0;
    const auto call = checked ([&] { pid = syscall (SYS_getpid); });
    EXPECT_EQ (call.systemCalls, 1) << call.describe();
    EXPECT_EQ (pid, static_cast<long> (getpid())) << "the trapped call must still be carried out";

    // The descriptor is invalid, so the call fails and writes nothing, but it still enters the
    // kernel and must be counted.
    const auto write = checked ([] { ::write (-1, "", 0); });
    EXPECT_EQ (write.systemCalls, 1) << write.describe();

    // An empty check must report nothing, which shows that opening and closing it adds no findings
    // of its own.
    EXPECT_TRUE (checked ([] {}).clean());
}

TEST (RealTime, ProcessBlockNeitherAllocatesNorLocksNorCallsTheSystem)
{
    const auto status = AudioThread::get().trapStatus();

    // Unlike the test above this one carries on, because allocations and locks can still be
    // checked.
    if (!status.installed)
        std::cout << "warning: system calls are not checked (" << status.reason << ")\n";

    struct Setup
    {
        double rate;
        int maxBlock;
    };

    // The three model groups, no group at all, and rates with and without
    // the oversampler.
    const Setup setups[] = { { 44100.0, 512 }, { 48000.0, 64 },  { 48000.0, 1024 }, { 96000.0, 256 },
                             { 32000.0, 128 }, { 192000.0, 32 }, { 88200.0, 4096 } };

    Report total;
    long blocks = 0, samples = 0, runs = 0;

    for (const auto channels : { 2, 1 })
    {
        // Constructed on the message thread: it starts the framework's timer
        // thread, and the audio thread must never start threads.
        auto processor = std::make_unique<VarirodavAudioProcessor>();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // The layout has to be settled before prepareToPlay; a refusal ends the test.
        ASSERT_TRUE (processor->setBusesLayout (layout));

        AudioThread::get().run (
            [&]
            {
                for (const auto& setup : setups)
                {
                    // Some hosts prepare twice in a row without a release.
                    for (int i = 0; i < (setup.rate == 48000.0 ? 2 : 1); ++i)
                    {
                        // prepareToPlay does not store these values itself; this call makes
                        // getSampleRate() and getBlockSize() agree with its arguments, as a host
                        // would.
                        processor->setRateAndBufferSizeDetails (setup.rate, setup.maxBlock);
                        processor->prepareToPlay (setup.rate, setup.maxBlock);
                    }

                    // The seed is the run number plus one, 1 to 7 in stereo and 8 to 14 in mono,
                    // so runs differ from each other but repeat exactly.
                    Scenario scenario (*processor, channels, setup.maxBlock,
                                       static_cast<std::uint32_t> (runs + 1));
                    scenario.run();
                    realtime::accumulate (total, scenario.total);
                    blocks += scenario.blocks;
                    samples += scenario.samples;
                    ++runs;

                    processor->releaseResources();
                }
            });
    }

    std::cout << runs << " runs, " << blocks << " checked blocks, " << samples
              << " samples: " << total.describe() << "\n";
    // Judged once at the end, so one dirty run does not keep the others from being measured.
    EXPECT_TRUE (total.clean()) << total.describe();
}
