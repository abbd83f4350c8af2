/*
 * Measures the tone filters with sines, comparing the level ratio in dB with values that follow
 * from the filter formulas, then checks state and stability directly on the objects' public
 * members. Single sections and the band limits run one sample at a time through sineGainDb. The
 * whole tone stage runs in blocks, because its parameters glide and a gain can only be read once
 * the ramps are over. Filters carry state from call to call, so each gain measurement builds its
 * own object, while the state tests depend on the order of their calls.
 */
#include "DspTestSignals.h"
#include "ToneStageTestSupport.h"
#include "dsp/FixedBandLimits.h"
#include "dsp/OnePoleTptFilter.h"
#include "dsp/SvfEqSection.h"

#include <gtest/gtest.h>

using testsignals::sineGainDb;

namespace
{
constexpr double fs = 44100.0;

// Only the two EQ sections are off. The high-pass and low-pass stay at the snapshot's defaults, so
// "flat" is not exactly 0 dB everywhere: the response table below expects -0.17 dB at 100 Hz and
// -0.07 dB at 10 kHz.
BlockSnapshot flatTone()
{
    BlockSnapshot s;
    s.lfOn = false;
    s.hfOn = false;
    return s;
}

/** Runs a mono tone stage on a sine for long enough that every 0.5 s ramp is
    over, and measures its gain. */
double toneStageGainDb (const BlockSnapshot& settings, double frequency, double sampleRate = fs)
{
    ToneFilterStage stage;
    stage.prepare (sampleRate, 1);
    const auto x = testsignals::sine (frequency, sampleRate, static_cast<int> (3.0 * sampleRate));
    std::vector<float> y (x);

    // At 44.1 kHz the 132300 samples make 258 full blocks and a last one of 204; without the
    // std::min that last call would run past the end of y.
    for (std::size_t start = 0; start < y.size(); start += 512)
    {
        float* channel = y.data() + start;
        tonetest::process (stage, &channel, 1,
                           static_cast<int> (std::min<std::size_t> (512, y.size() - start)), settings);
    }

    // The last of three seconds: the ramps end at 0.5 s, which leaves 1.5 s for the filters to
    // settle. One second holds a whole number of periods of a frequency given in whole hertz, so
    // no partial period biases the two RMS values, and both are taken over the same stretch.
    const auto tail = static_cast<std::size_t> (sampleRate);
    return testsignals::toDb (testsignals::rms (y.data() + y.size() - tail, tail) /
                              testsignals::rms (x.data() + x.size() - tail, tail));
}
} // namespace

TEST (OnePoleTptFilter, HighAndLowPassFollowTheFirstOrderResponse)
{
    struct Case
    {
        bool highPass;
        float cutoff;
        double frequency, expectedDb, tolerance;
    };

    // First-order values: a decade below the high-pass corner the loss is 10 * log10 (1 + 10^2) =
    // 20.04 dB. In the last case the bilinear map gives tan (pi * 10000 / 44100) / tan (pi * 1000
    // / 44100) = 0.8637 / 0.0714 = 12.1, hence 10 * log10 (1 + 12.1^2) = 21.69 dB instead of the
    // analogue 20.04 dB.
    const Case cases[] = {
        { true, 100.0f, 100.0, -3.01, 0.02 }, // corner
        { true, 100.0f, 10.0, -20.0, 0.3 },   // a decade below: 20 dB per decade
        { true, 100.0f, 5000.0, 0.0, 0.01 },
        { false, 1000.0f, 1000.0, -3.01, 0.02 },
        { false, 1000.0f, 100.0, -0.043, 0.005 },
        { false, 1000.0f, 10000.0, -21.69, 0.05 }, // the bilinear map steepens it towards fs/2
    };

    for (const auto& c : cases)
    {
        OnePoleTptFilter filter;
        filter.prepare (fs, 1);
        filter.setCutoff (c.cutoff);
        const auto gain =
            sineGainDb ([&] (float x)
                        { return c.highPass ? filter.processHighPass (0, x) : filter.processLowPass (0, x); },
                        c.frequency, fs);
        EXPECT_NEAR (gain, c.expectedDb, c.tolerance)
            << (c.highPass ? "high" : "low") << "-pass " << c.cutoff << " Hz at " << c.frequency << " Hz";
    }
}

TEST (OnePoleTptFilter, ChannelsKeepSeparateStatesAndPrepareKeepsExistingOnes)
{
    OnePoleTptFilter filter;
    filter.prepare (fs, 1);
    filter.setCutoff (500.0f);

    // Charges channel 0 so that its state differs from the 0 of a cleared or new one; otherwise
    // the comparisons after the second prepare could not tell a kept state from a lost one.
    for (int i = 0; i < 100; ++i)
        filter.processLowPass (0, 1.0f);

    const auto settled = filter.state[0];
    // Growing from one channel to two must append a zeroed state and leave the first as it was.
    // Zero input on channel 1 then gives exactly 0, which it would not if it read channel 0's
    // state.
    filter.prepare (48000.0, 2);
    ASSERT_EQ (filter.state.size(), 2u);
    EXPECT_EQ (filter.state[0], settled);
    EXPECT_EQ (filter.state[1], 0.0f);
    EXPECT_EQ (filter.processLowPass (1, 0.0f), 0.0f);

    filter.reset();
    EXPECT_EQ (filter.state[0], 0.0f);
}

TEST (OnePoleTptFilter, CutoffsAtOrAboveHalfTheRateStayStable)
{
    // The bilinear map's tan (pi * cutoff / rate) has its pole at 16000 Hz for this rate and is
    // already -2.41 at 20000 Hz, so a cutoff has to be limited below half the rate before it is
    // used.
    for (const auto cutoff : { 16000.0f, 20000.0f, 40000.0f })
    {
        OnePoleTptFilter filter;
        filter.prepare (32000.0, 1);
        filter.setCutoff (cutoff);
        EXPECT_TRUE (std::isfinite (filter.g) && filter.g > 0.0f) << cutoff;

        auto peak = 0.0f;
        const auto x = testsignals::sine (15000.0, 32000.0, 32000);

        // Both filters run on channel 0 in turn, so this loop bounds the output and says nothing
        // about the response.
        for (auto v : x)
            peak = std::max (
                { peak, std::abs (filter.processLowPass (0, v)), std::abs (filter.processHighPass (0, v)) });

        EXPECT_LT (peak, 2.5f) << cutoff;
    }
}

TEST (SvfEqSection, ShelfAndPeakReachTheirGainsWhereTheyShould)
{
    struct Case
    {
        SvfEqSection::Shape shape;
        float frequency, q, gainDb;
        double measuredAt, expectedDb, tolerance;
    };

    using Shape = SvfEqSection::Shape;
    // The probes sit at the corner or centre, or far away from it. 3 Hz is two decades below the
    // 300 Hz shelf, where even the wide q of 0.3 must have reached its full gain; the peaks with q
    // 2 must have faded out a decade to either side.
    const Case cases[] = {
        { Shape::lowShelf, 300.0f, 0.3f, 10.0f, 3.0, 10.0, 0.3 },
        { Shape::lowShelf, 300.0f, 0.3f, 10.0f, 15000.0, 0.0, 0.3 },
        { Shape::lowShelf, 300.0f, 0.707f, -6.0f, 3.0, -6.0, 0.1 },
        { Shape::lowShelf, 300.0f, 0.707f, -6.0f, 300.0, -3.0, 0.2 }, // half the gain in dB at the corner
        { Shape::peak, 10000.0f, 0.3f, -10.0f, 10000.0, -10.0, 0.05 },
        { Shape::peak, 1000.0f, 0.3f, 6.0f, 1000.0, 6.0, 0.05 },
        { Shape::peak, 1000.0f, 2.0f, 6.0f, 100.0, 0.0, 0.1 },
        { Shape::peak, 1000.0f, 2.0f, 6.0f, 10000.0, 0.0, 0.2 },
    };

    for (const auto& c : cases)
    {
        SvfEqSection section (c.shape);
        section.prepare (fs, 1);
        // setParameters takes a linear gain: -6 dB goes in as 0.501, 10 dB as 3.162.
        section.setParameters (c.frequency, c.q, std::pow (10.0f, c.gainDb / 20.0f));
        const auto gain = sineGainDb ([&] (float x) { return section.processSample (0, x); }, c.measuredAt,
                                      fs, c.measuredAt < 20.0 ? 4.0 : 1.0);
        EXPECT_NEAR (gain, c.expectedDb, c.tolerance)
            << (c.shape == Shape::lowShelf ? "shelf " : "peak ") << c.frequency << " Hz, q " << c.q << ", "
            << c.gainDb << " dB, measured at " << c.measuredAt << " Hz";
    }
}

TEST (SvfEqSection, UnityGainPassesTheSignalUnchanged)
{
    for (const auto shape : { SvfEqSection::Shape::lowShelf, SvfEqSection::Shape::peak })
    {
        SvfEqSection section (shape);
        section.prepare (fs, 1);
        // A linear gain of 1 is 0 dB, where shelf and peak both reduce to a pass-through. The
        // comparison starts at the first sample, so not even a start-up transient is allowed.
        section.setParameters (200.0f, 0.3f, 1.0f);
        const auto x = testsignals::sine (150.0, fs, 2000);

        for (auto v : x)
            ASSERT_NEAR (section.processSample (0, v), v, 1e-5f);
    }
}

TEST (SvfEqSection, FrequenciesPastHalfTheRateAreLimited)
{
    SvfEqSection section (SvfEqSection::Shape::peak);
    section.prepare (32000.0, 1);
    // The gain of 3.0 is linear, about 9.5 dB, so the bound of 4.0 below leaves some room for the
    // onset yet catches a filter that runs away.
    section.setParameters (20000.0f, 0.3f, 3.0f);
    EXPECT_TRUE (std::isfinite (section.g) && section.g > 0.0f);

    auto peak = 0.0f;

    for (auto v : testsignals::sine (15500.0, 32000.0, 64000))
        peak = std::max (peak, std::abs (section.processSample (0, v)));

    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_LT (peak, 4.0f);
}

TEST (ToneFilterStage, MeetsTheResponsesOfTheToneSection)
{
    struct Case
    {
        const char* what;
        BlockSnapshot settings;
        double frequency, expectedDb, tolerance;
    };

    auto flat = flatTone();
    auto lowBoost = flat;
    lowBoost.lfOn = true;
    lowBoost.lfGainDb = 10.0f;
    lowBoost.lfFreqHz = 320.0f;
    lowBoost.highPassHz = 20.0f;
    auto highCut = flat;
    highCut.hfOn = true;
    highCut.hfGainDb = -10.0f;
    highCut.hfFreqHz = 10000.0f;
    auto bothOnAtZero = flat;
    bothOnAtZero.lfOn = bothOnAtZero.hfOn = true;

    // The flat values come from the high-pass and low-pass alone: 20 Hz against 100 Hz costs 10 *
    // log10 (1 + 0.2^2) = 0.17 dB. At 25 Hz the same high-pass already costs 2.15 dB, which is why
    // the shelf is judged by a difference further down.
    const Case cases[] = {
        { "flat 1 kHz", flat, 1000.0, 0.0, 0.01 },
        { "flat 100 Hz", flat, 100.0, -0.17, 0.02 },
        { "flat 10 kHz", flat, 10000.0, -0.07, 0.02 },
        { "high peak -10 dB at its centre (the low-pass adds 0.07 dB)", highCut, 10000.0, -10.07, 0.05 },
        { "sections on at 0 dB", bothOnAtZero, 1000.0, 0.0, 0.01 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (toneStageGainDb (c.settings, c.frequency), c.expectedDb, c.tolerance) << c.what;

    // Against the flat stage at the same frequency, which the 20 Hz high-pass
    // already bends there.
    EXPECT_NEAR (toneStageGainDb (lowBoost, 25.0) - toneStageGainDb (flat, 25.0), 10.0, 0.5)
        << "low shelf +10 dB well below its corner";
    const auto decadeBelow = toneStageGainDb (highCut, 1000.0) - toneStageGainDb (flat, 1000.0);
    EXPECT_LT (decadeBelow, -0.2) << "the wide peak still reaches a decade down";
    EXPECT_GT (decadeBelow, -2.0) << "but much weaker than at its centre";
}

TEST (ToneFilterStage, ShelfFrequencyAndGainGlideLinearlyOverHalfASecond)
{
    ToneFilterStage stage;
    stage.prepare (fs, 1);

    auto settings = flatTone();
    settings.lfFreqHz = 100.0f;
    std::vector<float> block (512, 0.0f);
    float* channel = block.data();

    // Let the start-up glide from 0 finish, then move the frequency.
    for (int i = 0; i < 60; ++i)
        tonetest::process (stage, &channel, 1, 512, settings);

    EXPECT_FLOAT_EQ (stage.lfFreqSmoothed.getCurrentValue(), 100.0f);

    settings.lfFreqHz = 300.0f;
    tonetest::process (stage, &channel, 1, 512, settings);
    // The 200 Hz are spread over 22050 samples, so 512 of them move the frequency by 4.64 Hz.
    EXPECT_NEAR (stage.lfFreqSmoothed.getCurrentValue(), 100.0f + 200.0f * 512.0f / 22050.0f, 0.01f);

    // The block above already belongs to the glide. Calls of one sample then find its exact end,
    // 21538 samples later; larger blocks would overshoot it.
    int samples = 512;

    while (stage.lfFreqSmoothed.isSmoothing())
    {
        tonetest::process (stage, &channel, 1, 1, settings);
        ++samples;
    }

    EXPECT_EQ (samples, 22050);
    EXPECT_FLOAT_EQ (stage.lfFreqSmoothed.getCurrentValue(), 300.0f);
}

TEST (ToneFilterStage, SwitchedOffSectionsHoldTheirStateAndTheQSwitchesOnce)
{
    ToneFilterStage stage;
    stage.prepare (fs, 2);
    auto settings = flatTone();
    settings.lfGainDb = 6.0f;
    std::vector<float> left (256, 0.5f), right (256, 0.0f);
    float* channels[] = { left.data(), right.data() };

    // With the section off, the constant 0.5 on the left must not reach the shelf, so its state
    // stays 0.
    tonetest::process (stage, channels, 2, 256, settings);
    EXPECT_EQ (stage.lowShelf.state1[0], 0.0f);
    EXPECT_EQ (stage.lowShelfQ, 0.1f);

    settings.lfOn = true;
    tonetest::process (stage, channels, 2, 256, settings);
    EXPECT_NE (stage.lowShelf.state1[0], 0.0f);
    EXPECT_EQ (stage.lowShelf.state1[1], 0.0f) << "a silent channel keeps its own state";
    EXPECT_EQ (stage.lowShelfQ, 0.3f);
    // Only the low section was switched on, yet the high peak's q has moved as well.
    EXPECT_EQ (stage.highPeakQ, 0.3f);

    settings.lfOn = false;
    // The state must neither be cleared nor run on while the section is off: switching it on again
    // resumes from this value.
    const auto held = stage.lowShelf.state1[0];
    tonetest::process (stage, channels, 2, 256, settings);
    EXPECT_EQ (stage.lowShelf.state1[0], held);
    EXPECT_EQ (stage.lowShelfQ, 0.3f);
}

TEST (ToneFilterStage, OnlyTheGivenChannelsAreFiltered)
{
    ToneFilterStage stage;
    stage.prepare (fs, 1);
    auto settings = flatTone();
    settings.lowPassHz = 8000.0f;
    auto left = testsignals::sine (15000.0, fs, 512);
    auto untouched = left;
    float* channels[] = { left.data(), untouched.data() };
    tonetest::process (stage, channels, 1, 512, settings);
    // A full-scale sine has an RMS of 0.707, so a value under 0.5 shows that the 8 kHz low-pass
    // worked on channel 0. The second pointer lies beyond the channel count of 1 and must keep
    // every sample.
    EXPECT_LT (testsignals::rms (left.data() + 256, 256), 0.5);
    EXPECT_EQ (untouched, testsignals::sine (15000.0, fs, 512));
}

TEST (ToneFilterStage, ReleaseClearsStatesAndRestartsTheGlidesFromOne)
{
    ToneFilterStage stage;
    stage.prepare (fs, 1);
    auto settings = flatTone();
    settings.lfOn = true;
    auto x = testsignals::sine (80.0, fs, 4096);
    float* channel = x.data();
    tonetest::process (stage, &channel, 1, 4096, settings);

    stage.release();
    EXPECT_EQ (stage.lowShelf.state1[0], 0.0f);
    EXPECT_EQ (stage.toneHighPass.state[0], 0.0f);
    EXPECT_EQ (stage.lfGainSmoothed.getTargetValue(), 1.0f);

    // After release, prepare leaves the smoothers resting at 1 with no ramp running; a glide
    // starts only when processing sets a new target.
    stage.prepare (fs, 1);
    EXPECT_EQ (stage.lfFreqSmoothed.getCurrentValue(), 1.0f);
    EXPECT_FALSE (stage.lfFreqSmoothed.isSmoothing());
}

TEST (FixedBandLimits, PassTheAudioBandAndStayStableWhereTwentyKilohertzIsPastHalfTheRate)
{
    struct Case
    {
        double sampleRate, frequency, expectedDb, tolerance;
    };

    // The slope is that of a second-order Butterworth filter: 2.5 Hz is two octaves below the 10
    // Hz corner, so the loss is 10 * log10 (1 + 4^4) = 24.1 dB. At 32 kHz the upper limit of 20
    // kHz lies past half the rate, and 1 kHz must still pass.
    const Case cases[] = {
        { 44100.0, 10.0, -3.0, 0.2 },    { 44100.0, 2.5, -24.1, 0.5 },    { 44100.0, 1000.0, 0.0, 0.05 },
        { 44100.0, 20000.0, -3.0, 0.3 }, { 96000.0, 20000.0, -3.0, 0.2 }, { 32000.0, 1000.0, 0.0, 0.2 },
    };

    for (const auto& c : cases)
    {
        FixedBandLimits limits;
        limits.prepare ({ c.sampleRate, 1, 1 });
        const auto gainDb = testsignals::sineGainDb (
            [&limits] (float x)
            {
                // x is the lambda's own copy; it is filtered in place as a block of one channel
                // and one sample, which matches the sizes given to prepare.
                auto* channel = &x;
                limits.process (juce::dsp::AudioBlock<float> (&channel, 1, 1));
                return x;
            },
            c.frequency, c.sampleRate, 4.0);

        EXPECT_NEAR (gainDb, c.expectedDb, c.tolerance) << c.frequency << " Hz at " << c.sampleRate;
    }
}
