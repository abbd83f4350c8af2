#include "DspTestSignals.h"
#include "EngineTestSupport.h"
#include "dsp/DcGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
void runGuard (DcGuard& guard, std::vector<float>& x)
{
    // Host-like blocks: the state must carry over from one to the next.
    for (std::size_t start = 0; start < x.size(); start += 512)
    {
        float* channel = x.data() + start;
        guard.process (
            juce::dsp::AudioBlock<float> (&channel, 1, std::min<std::size_t> (512, x.size() - start)));
    }
}

double guardGainDb (double preparedRate, double rate, double frequency)
{
    DcGuard guard;
    guard.prepare (preparedRate, 1);
    guard.setSampleRate (rate);
    // Long enough for several periods of the slowest probe after the
    // section has settled.
    const auto seconds = std::max (2.0, 12.0 / frequency);
    const auto n = static_cast<int> (seconds * rate);
    const auto x = testsignals::sine (frequency, rate, n);
    auto y = x;
    runGuard (guard, y);

    const auto period = rate / frequency;
    const auto tail = static_cast<std::size_t> (std::round (std::floor (n / 4.0 / period) * period));
    return testsignals::toDb (testsignals::rms (y.data() + y.size() - tail, tail) /
                              testsignals::rms (x.data() + x.size() - tail, tail));
}

double peakDb (const std::vector<float>& x, std::size_t start)
{
    float peak = 0.0f;

    for (auto i = start; i < x.size(); ++i)
        peak = std::max (peak, std::abs (x[i]));

    return testsignals::toDb (std::max (static_cast<double> (peak), 1e-15));
}
} // namespace

TEST (DcGuard, PassesTheAudioBandAndStopsSubsonicSwings)
{
    struct Case
    {
        double frequency, lowestDb, highestDb;
    };

    // Butterworth: |H|^2 = 1 / (1 + (5 / f)^4).
    const Case cases[] = {
        { 20.0, -0.1, -0.01 }, // -0.017 dB
        { 40.0, -0.01, 0.0 },     { 1000.0, -1e-4, 1e-4 },
        { 18000.0, -1e-4, 1e-4 }, { 5.0, -3.1, -2.9 }, // corner
        { 2.0, -16.2, -15.6 },    { 1.0, -28.5, -27.5 },
    };

    // The rates the model runs at, with and without oversampling; the last
    // two start from another rate, as switching the oversampling does.
    const std::pair<double, double> rates[] = {
        { 44100.0, 44100.0 },   { 48000.0, 48000.0 }, { 96000.0, 96000.0 },
        { 192000.0, 192000.0 }, { 44100.0, 88200.0 }, { 96000.0, 48000.0 },
    };

    for (const auto& [prepared, rate] : rates)
        for (const auto& c : cases)
        {
            const auto gain = guardGainDb (prepared, rate, c.frequency);
            EXPECT_GE (gain, c.lowestDb) << c.frequency << " Hz at " << rate << " Hz";
            EXPECT_LE (gain, c.highestDb) << c.frequency << " Hz at " << rate << " Hz";
        }
}

TEST (DcGuard, RemovesAnOffsetAndKeepsTheSignalOnIt)
{
    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        DcGuard guard;
        guard.prepare (rate, 1);
        const auto n = static_cast<int> (3.0 * rate);
        auto tone = testsignals::sine (1000.0, rate, n, 0.1f);
        auto x = tone;

        for (auto& v : x)
            v += 0.5f;

        runGuard (guard, x);

        // After two seconds the offset is gone below single precision's
        // resolution of the tone, and the tone is as it went in.
        const auto start = static_cast<std::size_t> (2.0 * rate);
        double offset = 0.0, error = 0.0;

        for (auto i = start; i < x.size(); ++i)
        {
            offset += x[i];
            error = std::max (error, static_cast<double> (std::abs (x[i] - tone[i])));
        }

        EXPECT_LT (std::abs (offset / static_cast<double> (x.size() - start)), 1e-7) << rate;
        EXPECT_LT (error, 1e-3) << rate; // the tone's phase shifts by 0.4 degrees
    }
}

TEST (DcGuard, ChannelsKeepTheirOwnStateAndResetClearsIt)
{
    DcGuard guard;
    guard.prepare (48000.0, 2);
    std::vector<float> left (4800, 1.0f), right (4800, 0.0f), spare (4800, 1.0f);
    float* channels[] = { left.data(), right.data(), spare.data() };
    guard.process (juce::dsp::AudioBlock<float> (channels, 3, left.size()));

    // The step's answer swings below zero on its way back to rest.
    EXPECT_LT (std::abs (left.back()), 0.2f);
    EXPECT_NE (left.back(), 0.0f);
    EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (std::all_of (spare.begin(), spare.end(), [] (float v) { return v == 1.0f; }))
        << "a channel beyond the prepared ones is left alone";

    guard.reset();
    std::fill (left.begin(), left.end(), 0.0f);
    guard.process (juce::dsp::AudioBlock<float> (channels, 1, left.size()));
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float v) { return v == 0.0f; }));
}

/** The networks of these settings answer a small constant offset at their
    input, and nothing else, with bursts of about 30 Hz near -30 dBFS. The
    offsets are those where each bursts most, at the host input, with the
    drive of 0.5 between it and the model. */
TEST (DcGuard, TheProcessorDoesNotBurstOnAnOffsetWithTheModelsThatWould)
{
    struct Case
    {
        double rate;
        int ratio, decay;
        float offsetDb;
    };

    const Case cases[] = {
        { 44100.0, 3, 5, -36.0f }, { 44100.0, 4, 2, -34.0f }, { 44100.0, 4, 3, -38.0f },
        { 48000.0, 3, 4, -50.0f }, { 48000.0, 3, 5, -35.0f }, { 96000.0, 3, 4, -44.0f },
    };

    for (const auto& c : cases)
    {
        auto p = enginetest::makeProcessor (1);
        enginetest::setParameter (*p, ParameterIDs::ratio, static_cast<float> (c.ratio));
        enginetest::setParameter (*p, ParameterIDs::decay, static_cast<float> (c.decay));
        enginetest::setParameter (*p, ParameterIDs::autoGain, 0.0f);
        enginetest::setParameter (*p, ParameterIDs::drive, 0.5f);
        constexpr int blockSize = 512;
        enginetest::prepare (*p, c.rate, blockSize);

        const auto offset = juce::Decibels::decibelsToGain (c.offsetDb);
        const auto blocks = static_cast<int> (4.0 * c.rate / blockSize);
        const auto out = enginetest::run (
            *p, [offset] (int, long long) { return offset; }, blocks, blockSize);

        // The teacher gives silence here; the model's own noise floor in
        // silence is below -120 dBFS.
        EXPECT_LT (peakDb (out[0], static_cast<std::size_t> (2.0 * c.rate)), -90.0)
            << "ratio " << c.ratio << " decay " << c.decay << " at " << c.rate << " Hz";
    }
}
