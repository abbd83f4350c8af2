// The message thread and the audio thread at once, as in a host during
// playback: the message thread automates parameters, clicks the editor's
// toggles (which restart the model-switch fade), reads the meters, and saves
// and restores the state while the audio thread keeps calling processBlock.
// These tests are what the ThreadSanitizer job runs.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 256;

// Random values over the full ranges may legitimately raise the level by
// about 53 dB (both trims, the output level, the shelf and peak gains and the
// model trim at their maxima); this bound is above that and catches runaway.
const float outputBound = juce::Decibels::decibelsToGain (60.0f);

/** Runs processBlock on its own thread until stopped, on full-scale material
    and with block lengths that vary, and records the first bad sample. */
class AudioThread
{
public:
    explicit AudioThread (VarirodavAudioProcessor& p)
        : processor (p)
        , thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    /** Waits until `count` more blocks have been processed. */
    bool waitForBlocks (juce::int64 count) const
    {
        const auto target = blocks.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::yield();
        }

        return true;
    }

    std::atomic<juce::int64> blocks{ 0 };
    std::atomic<bool> badSample{ false };
    std::atomic<float> firstBadValue{ 0.0f };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        std::minstd_rand rng (7);
        juce::int64 position = 0;

        while (running)
        {
            const auto length = static_cast<int> (1 + rng() % maxBlock);
            buffer.setSize (2, length, false, false, true);

            for (int i = 0; i < length; ++i, ++position)
            {
                // Alternating stretches of a full-scale square wave and a sine.
                const auto phase = static_cast<double> (position % 480) / 480.0;
                const auto x =
                    (position / 24000) % 2 == 0
                        ? (phase < 0.5 ? 1.0f : -1.0f)
                        : static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * phase));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -x);
            }

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto y = buffer.getSample (ch, i);

                    if ((!std::isfinite (y) || std::abs (y) > outputBound) && !badSample.exchange (true))
                        firstBadValue = y;
                }
            }

            ++blocks;
        }
    }

    VarirodavAudioProcessor& processor;
    std::atomic<bool> running{ true };
    std::thread thread;
};

void setValue (VarirodavAudioProcessor& p, const char* id, float rawValue)
{
    auto* param = p.parameterState->getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
}

std::unique_ptr<VarirodavAudioProcessor> preparedProcessor()
{
    auto p = std::make_unique<VarirodavAudioProcessor>();
    p->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    p->prepareToPlay (sampleRate, maxBlock);
    return p;
}
} // namespace

TEST (Threading, MessageThreadWritesParametersFadeCounterAndStateWhileAudioRuns)
{
    auto processor = preparedProcessor();
    juce::MemoryBlock savedAtStart;
    processor->getStateInformation (savedAtStart);

    const auto& params = processor->getParameters();
    std::mt19937 rng (0x7a4e);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int writes = 0, clicks = 0, saves = 0, restores = 0, meterReads = 0;

    {
        AudioThread audio (*processor);
        // Both threads must have done a fair amount of work side by side;
        // under a sanitizer that takes several times longer.
        constexpr int minimumActions = 3000;
        constexpr juce::int64 minimumBlocks = 300;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (5);

        for (int action = 0; (action < minimumActions || audio.blocks.load() < minimumBlocks) &&
                             std::chrono::steady_clock::now() < giveUp;
             ++action)
        {
            switch (rng() % 16)
            {
                case 0:
                    processor->fadeCounter = 12; // what an editor toggle click does
                    ++clicks;
                    break;
                case 1:
                {
                    juce::MemoryBlock state;
                    processor->getStateInformation (state);
                    ++saves;
                    break;
                }
                case 2:
                    processor->setStateInformation (savedAtStart.getData(),
                                                    static_cast<int> (savedAtStart.getSize()));
                    ++restores;
                    break;
                case 3:
                case 4:
                {
                    const auto needle = processor->needleValue.load();
                    EXPECT_TRUE (needle >= 0.0f && needle <= 1.0f) << "needle " << needle;

                    for (auto* level : { &processor->levelLeft, &processor->levelRight })
                    {
                        EXPECT_TRUE (std::isfinite (level->peak.load()));
                        EXPECT_TRUE (std::isfinite (level->rms.load()));
                    }

                    ++meterReads;
                    break;
                }
                default:
                    params[static_cast<int> (rng() % static_cast<unsigned> (params.size()))]
                        ->setValueNotifyingHost (unit (rng));
                    ++writes;
                    break;
            }

            if (action % 64 == 0)
                std::this_thread::yield();
        }

        ASSERT_TRUE (audio.waitForBlocks (2));
        audio.stop();

        std::cout << "audio thread: " << audio.blocks.load() << " blocks; message thread: " << writes
                  << " parameter writes, " << clicks << " fade restarts, " << saves << " saves, " << restores
                  << " restores, " << meterReads << " meter reads\n";

        EXPECT_FALSE (audio.badSample.load()) << "first bad output sample: " << audio.firstBadValue.load();
        EXPECT_GE (audio.blocks.load(), minimumBlocks) << "the audio thread hardly ran";
    }
}

TEST (Threading, AParameterWrittenOnTheMessageThreadReachesTheNextBlocks)
{
    auto processor = preparedProcessor();
    AudioThread audio (*processor);

    const auto metersAreZero = [&p = *processor]
    {
        return p.levelLeft.peak.load() == 0.0f && p.levelLeft.rms.load() == 0.0f &&
               p.levelRight.peak.load() == 0.0f && p.levelRight.rms.load() == 0.0f;
    };

    for (int round = 0; round < 20; ++round)
    {
        // Power off zeroes the meters in every block. The block running during
        // the write may still see the old value; the one after it must not.
        setValue (*processor, ParameterIDs::power, 0.0f);
        ASSERT_TRUE (audio.waitForBlocks (2));
        EXPECT_TRUE (metersAreZero()) << "round " << round;

        setValue (*processor, ParameterIDs::power, 1.0f);
        ASSERT_TRUE (audio.waitForBlocks (2));
    }

    audio.stop();
    EXPECT_FALSE (audio.badSample.load()) << "first bad output sample: " << audio.firstBadValue.load();
}
