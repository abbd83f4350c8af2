// Host-grade validation: the built plug-ins, loaded as a DAW loads them, run at
// every common sample rate and block size, mono and stereo, with every
// parameter automated inside blocks, the state restored mid-stream, blocks of
// non-finite and of absurdly large input and, when block sizes vary, blocks
// longer than announced.
// Every output sample must be finite, free of subnormals and bounded.

#include "PluginLoading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

namespace
{
using namespace hosting;

constexpr std::uint32_t seed = 0x5a4e444bu; // "ZNDK"
constexpr double secondsPerRun = 0.4;
constexpr int automationSubBlock = 32;

/** The controls that scale the level: both trims, the output level and the
    shelf and peak gains. At their maxima they add about 53 dB by design. */
const char* const gainControlNames[] = { "Input Adj", "Output Adj", "Output", "Low Shelf Filter",
                                         "High Shelf Filter" };

struct Profile
{
    const char* name;
    bool gainsAtOrBelowUnity; ///< each gain control's normalised value stays at or below 0.5 (0 dB, or 1.0)
    float boundDb;            ///< no output sample above this, for input at 0 dBFS
};

const Profile profiles[] = {
    { "gain controls at or below unity, every other control over its whole range", true, 24.0f },
    { "every control over its whole range", false, 60.0f },
};

const double sampleRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

/** A block size of 0 stands for sizes that vary from call to call. */
const int blockSizes[] = { 1, 7, 64, 512, 1024, 4096, 0 };
constexpr int varyingMaximum = 1024;

/** Full-scale material that changes character every 50 ms: sines, clipped
    noise, square waves, impulses and silence, all peaking at 0 dBFS. */
class TestSignal
{
public:
    TestSignal (double sampleRate, std::uint32_t signalSeed)
        : rate (sampleRate)
        , rng (signalSeed)
    {
    }

    float next (int channel)
    {
        if (channel == 0)
        {
            if (position++ % static_cast<juce::int64> (0.05 * rate) == 0)
            {
                kind = std::uniform_int_distribution<int> (0, 4) (rng);
                frequency = std::uniform_real_distribution<double> (30.0, 0.45 * rate) (rng);
            }

            phase += frequency / rate;
            phase -= std::floor (phase);
        }

        switch (kind)
        {
            case 0:
                return static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * phase));
            case 1:
                return juce::jlimit (-1.0f, 1.0f, std::normal_distribution<float> (0.0f, 0.5f) (rng));
            case 2:
                return phase < 0.5 ? 1.0f : -1.0f;
            case 3:
                return (position % 997 == 0) ? 1.0f : 0.0f;
            default:
                return 0.0f;
        }
    }

private:
    double rate;
    std::mt19937 rng;
    juce::int64 position = 0;
    int kind = 0;
    double frequency = 440.0, phase = 0.0;
};

struct Totals
{
    int runs = 0, skipped = 0, failedRuns = 0;
    juce::int64 blocks = 0, samples = 0, parameterChanges = 0, stateRestores = 0, poisonedBlocks = 0,
                overloadedBlocks = 0;
};

struct Fault
{
    juce::String description;
};

void checkOutput (const juce::AudioBuffer<float>& buffer, int numSamples, float bound,
                  const juce::String& where)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];

            if (!std::isfinite (x))
                throw Fault{ where + ": non-finite sample " + juce::String (x) };

            if (std::fpclassify (x) == FP_SUBNORMAL)
                throw Fault{ where + ": subnormal sample" };

            if (std::abs (x) > bound)
                throw Fault{ where + ": sample " + juce::String (x) + " above +" +
                             juce::String (juce::Decibels::gainToDecibels (bound), 0) + " dBFS" };
        }
    }
}

bool isGainControl (juce::AudioProcessorParameter& parameter)
{
    for (const auto* name : gainControlNames)
        if (parameter.getName (100) == name)
            return true;

    return false;
}

void runOne (juce::AudioPluginInstance& plugin, double rate, int blockSetting, int channels,
             const Profile& profile, std::mt19937& rng, const juce::MemoryBlock& restorePoint, Totals& totals)
{
    const auto maxBlock = blockSetting > 0 ? blockSetting : varyingMaximum;
    const auto bound = juce::Decibels::decibelsToGain (profile.boundDb);
    const auto where = juce::String (plugin.getPluginDescription().pluginFormatName) + " " +
                       juce::String (rate) + " Hz, block " +
                       (blockSetting > 0 ? juce::String (blockSetting) : juce::String ("varying")) + ", " +
                       juce::String (channels) + " ch, " + profile.name;

    plugin.releaseResources();
    plugin.setPlayConfigDetails (channels, channels, rate, maxBlock);
    plugin.prepareToPlay (rate, maxBlock);

    // Some hosts prepare again without a release in between.
    if (rate == 48000.0)
        plugin.prepareToPlay (rate, maxBlock);

    TestSignal signal (rate, rng());

    // Varying blocks now and then run longer than announced, as some hosts do.
    const auto longest = blockSetting > 0 ? maxBlock : 2 * maxBlock + 1;
    juce::AudioBuffer<float> buffer (channels, longest);
    juce::MidiBuffer midi;
    const auto& params = plugin.getParameters();
    const auto total = static_cast<juce::int64> (secondsPerRun * rate);
    std::uniform_int_distribution<int> pickParameter (0, params.size() - 1);
    std::uniform_real_distribution<float> pickValue (0.0f, 1.0f);
    std::uniform_int_distribution<int> pickLength (1, varyingMaximum);
    bool restored = false, poisoned = false, overloaded = false;

    // After a block of absurdly large input the output may be anything for a
    // moment, but no longer than this.
    const auto recovery = static_cast<juce::int64> (0.05 * rate);
    juce::int64 uncheckedUntil = -1;

    for (juce::int64 done = 0; done < total;)
    {
        const auto varyingLength = rng() % 50 == 0 ? longest : pickLength (rng);
        const auto length = static_cast<int> (
            std::min<juce::int64> (blockSetting > 0 ? blockSetting : varyingLength, total - done));

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, signal.next (ch));

        // The wrappers add a bypass parameter of their own, which hands the
        // input to the output untouched; the bad blocks below are meant for
        // the plug-in itself, so the bypass stays off while they play.
        auto* const hostBypass = plugin.getBypassParameter();
        bool badBlock = false;

        // A block with NaN and infinities, as a broken plug-in before this
        // one may send: none of them may reach the output.
        if (!poisoned && done >= 5 * total / 8)
        {
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity() };

            for (int k = 0; k < 3; ++k)
                buffer.setSample (k % channels, (k * length) / 3, bad[k]);

            poisoned = badBlock = true;
            ++totals.poisonedBlocks;
        }

        // A block with finite but absurd values: the plug-in must be back to
        // finite, bounded output shortly after.
        if (!overloaded && done >= 3 * total / 4)
        {
            buffer.setSample (0, length / 2, -std::numeric_limits<float>::max());
            buffer.setSample (channels - 1, length - 1, 1.0e30f);
            uncheckedUntil = done + length + recovery;
            overloaded = badBlock = true;
            ++totals.overloadedBlocks;
        }

        if (badBlock && hostBypass != nullptr)
            hostBypass->setValueNotifyingHost (0.0f);

        if (!restored && done >= total / 2)
        {
            plugin.setStateInformation (restorePoint.getData(), static_cast<int> (restorePoint.getSize()));
            restored = true;
            ++totals.stateRestores;
        }

        // Sample-accurate automation the way hosts split blocks: a new value
        // for a random parameter every 32 samples.
        for (int start = 0; start < length; start += automationSubBlock)
        {
            const auto count = std::min (automationSubBlock, length - start);
            auto* param = params[pickParameter (rng)];
            const auto top = profile.gainsAtOrBelowUnity && isGainControl (*param) ? 0.5f : 1.0f;
            const auto value = top * pickValue (rng);

            if (!(badBlock && param == hostBypass))
            {
                param->setValueNotifyingHost (value);
                ++totals.parameterChanges;
            }

            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, start, count);
            plugin.processBlock (view, midi);
            if (done + start >= uncheckedUntil)
                checkOutput (view, count, bound, where + " at sample " + juce::String (done + start));
            ++totals.blocks;
        }

        done += length;
        totals.samples += length;
    }

    ++totals.runs;
}

class HostValidation : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostValidation, SurvivesEveryRateBlockSizeLayoutAndRandomAutomation)
{
    const auto& format = GetParam();
    std::mt19937 rng (seed);
    Totals totals;

    for (const auto channels : { 2, 1 })
    {
        auto plugin = instantiate (format, 44100.0, 512);
        ASSERT_NE (plugin, nullptr) << "could not load " << format.identifier;

        auto layout = plugin->getBusesLayout();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.getMainInputChannelSet() = set;
        layout.getMainOutputChannelSet() = set;

        // An LV2 bundle declares a fixed set of audio ports (stereo here), so
        // LV2 hosts never run it mono; JUCE's LV2 host accepts the request
        // anyway and would then hand the plug-in fewer buffers than ports.
        const auto lv2 = juce::String (format.name) == "LV2";

        if ((lv2 && channels != 2) || !plugin->setBusesLayout (layout))
        {
            std::cout << format.name << ": the wrapper offers no " << channels
                      << "-channel layout; skipped\n";
            ++totals.skipped;
            continue;
        }

        if (channels == 2)
        {
            std::cout << format.name << ": name " << plugin->getName() << ", tail "
                      << plugin->getTailLengthSeconds() << " s, latency";

            for (const auto rate : sampleRates)
            {
                plugin->releaseResources();
                plugin->setPlayConfigDetails (channels, channels, rate, 512);
                plugin->prepareToPlay (rate, 512);
                // A wrapper reports a new latency through the message thread.
                dispatchPendingMessages (100);
                std::cout << (rate == sampleRates[0] ? " " : ", ") << plugin->getLatencySamples() << " at "
                          << rate << " Hz";
            }

            std::cout << " (samples)\n";
        }

        juce::MemoryBlock restorePoint;
        plugin->getStateInformation (restorePoint);

        for (const auto& profile : profiles)
        {
            for (const auto rate : sampleRates)
            {
                for (const auto block : blockSizes)
                {
                    try
                    {
                        runOne (*plugin, rate, block, channels, profile, rng, restorePoint, totals);
                    }
                    catch (const Fault& fault)
                    {
                        ADD_FAILURE() << fault.description << " (seed " << seed << ")";
                        ++totals.failedRuns;
                    }
                }
            }
        }

        plugin->releaseResources();
    }

    std::cout << format.name << ": seed " << seed << ", " << totals.runs << " runs (" << totals.skipped
              << " layouts skipped), " << totals.blocks << " process calls, " << totals.samples
              << " samples, " << totals.parameterChanges << " parameter changes, " << totals.stateRestores
              << " state restores, " << totals.poisonedBlocks << " blocks of non-finite input, "
              << totals.overloadedBlocks << " of absurdly large input, " << totals.failedRuns
              << " failed runs\n";
    EXPECT_GT (totals.runs, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostValidation, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });
