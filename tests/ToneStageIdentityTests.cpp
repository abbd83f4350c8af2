// The tone stage computes its shelf and peak coefficients only while a glide
// runs or a setting changes. These tests hold it against the straightforward
// form, which recomputes every coefficient for every sample, and require the
// same output bit for bit.

#include "ToneStageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
/** The tone stage as first written: every sample takes the next smoothed
    values and recomputes both sections from them. Runs on the public members
    of a stage of its own. */
void processStraightforward (ToneFilterStage& stage, float* const* channels, int numChannels, int numSamples,
                             const BlockSnapshot& settings)
{
    // Turns decibels into a linear factor, so the gain glides run on amplitude and not on dB: 10
    // dB becomes about 3.16, -8 dB about 0.40.
    const auto toGain = [] (float db) { return std::pow (10.0f, db / 20.0f); };
    stage.lfFreqSmoothed.setTargetValue (settings.lfFreqHz);
    stage.lfGainSmoothed.setTargetValue (toGain (settings.lfGainDb));
    stage.hfFreqSmoothed.setTargetValue (settings.hfFreqHz);
    stage.hfGainSmoothed.setTargetValue (toGain (settings.hfGainDb));

    // One section being on is enough to set both Qs. Nothing in this function sets them back, so
    // after both are switched off the 0.3 stays; until one is first switched on, the stage keeps
    // the Q it already had.
    if (settings.lfOn || settings.hfOn)
        stage.lowShelfQ = stage.highPeakQ = 0.3f;

    stage.toneHighPass.setCutoff (settings.highPassHz);
    stage.toneLowPass.setCutoff (settings.lowPassHz);

    // Clamped before the cast, so a negative channel count becomes 0 instead of wrapping to a huge
    // unsigned value, and a count above maxChannels leaves the extra channels untouched.
    const auto count = static_cast<std::size_t> (std::clamp (numChannels, 0, ToneFilterStage::maxChannels));

    for (int i = 0; i < numSamples; ++i)
    {
        // Each smoother advances once per sample frame, outside the channel loop, so all channels
        // of a frame share one set of coefficients. The step is taken even while a section is off,
        // so its glide runs on unheard and has moved along by the time the section is switched
        // back on.
        const auto hfGain = stage.hfGainSmoothed.getNextValue();
        const auto lfGain = stage.lfGainSmoothed.getNextValue();
        const auto hfFreq = stage.hfFreqSmoothed.getNextValue();
        const auto lfFreq = stage.lfFreqSmoothed.getNextValue();
        stage.lowShelf.cutoff = lfFreq;
        stage.lowShelf.q = stage.lowShelfQ;
        stage.lowShelf.gain = lfGain;
        stage.lowShelf.updateCoefficients();
        stage.highPeak.cutoff = hfFreq;
        stage.highPeak.q = stage.highPeakQ;
        stage.highPeak.gain = hfGain;
        stage.highPeak.updateCoefficients();

        // The order is high-pass, shelf, peak, low-pass, each with its own state per channel. A
        // section that is off is bypassed and its processSample is not called, so it does not see
        // those samples.
        for (std::size_t ch = 0; ch < count; ++ch)
        {
            auto x = stage.toneHighPass.processHighPass (ch, channels[ch][i]);

            if (settings.lfOn)
                x = stage.lowShelf.processSample (ch, x);

            if (settings.hfOn)
                x = stage.highPeak.processSample (ch, x);

            channels[ch][i] = stage.toneLowPass.processLowPass (ch, x);
        }
    }
}

/** One block of a run: its length and the settings it sees. */
struct Step
{
    int numSamples;
    BlockSnapshot settings;
};

// One run of the test: the steps are played in order through the same two stages, so filter state
// and unfinished glides carry over from step to step.
struct Scenario
{
    const char* what;
    double sampleRate;
    // At most 2, because the test passes the channels in pointer arrays of that size.
    int numChannels;
    std::vector<Step> steps;
    // Releases and prepares both stages before step size / 2. With 120 steps that is before step
    // 60, exactly where that scenario changes its settings.
    bool releaseHalfway = false;
};

BlockSnapshot defaults()
{
    return {};
}

// Repeats one step, so blocks (80, 512, s) covers 40960 samples. The count must not be negative,
// as the cast would turn it into an enormous size.
std::vector<Step> blocks (int count, int numSamples, const BlockSnapshot& settings)
{
    return std::vector<Step> (static_cast<std::size_t> (count), Step{ numSamples, settings });
}

std::vector<Step> concat (std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Blocks of random lengths, each control moving now and then, switches too. */
std::vector<Step> randomAutomation (unsigned seed, int count)
{
    // The fixed seed makes a run repeatable, so a mismatch shows up again at the same sample.
    std::mt19937 random (seed);
    const auto uniform = [&random] (float low, float high)
    { return std::uniform_real_distribution<float> (low, high) (random); };
    const auto chance = [&random] (double p) { return std::bernoulli_distribution (p) (random); };

    std::vector<Step> steps;
    // Kept across iterations: a control holds its value until its next draw hits. At a chance of
    // 0.1 that is ten blocks on average, or about 3500 samples, far less than a 0.5 s glide (22050
    // samples at 44.1 kHz), so new targets often arrive in the middle of a glide.
    auto s = defaults();

    for (int b = 0; b < count; ++b)
    {
        if (chance (0.1))
            s.lfFreqHz = uniform (30.0f, 600.0f);
        if (chance (0.1))
            s.hfFreqHz = uniform (1500.0f, 22000.0f);
        if (chance (0.1))
            s.lfGainDb = uniform (-12.0f, 12.0f);
        if (chance (0.1))
            s.hfGainDb = uniform (-12.0f, 12.0f);
        if (chance (0.05))
            s.highPassHz = uniform (10.0f, 500.0f);
        if (chance (0.05))
            s.lowPassHz = uniform (2000.0f, 20000.0f);
        if (chance (0.05))
            s.lfOn = !s.lfOn;
        if (chance (0.05))
            s.hfOn = !s.hfOn;

        steps.push_back ({ std::uniform_int_distribution<int> (1, 700) (random), s });
    }

    return steps;
}

// Worked lengths: at 44.1 kHz a glide takes 22050 samples, so with blocks of 333 it ends 72
// samples into the 67th block. In the single-sample scenario the target changes after 3000
// samples, well before the 24000 a glide needs at 48 kHz.
std::vector<Scenario> scenarios()
{
    auto boost = defaults();
    boost.lfGainDb = 10.0f;
    boost.hfGainDb = -8.0f;
    boost.lfFreqHz = 250.0f;
    boost.hfFreqHz = 6000.0f;

    // Copied from boost so that only the switches differ; going from one to the other changes no
    // frequency or gain target.
    auto sectionsOff = boost;
    sectionsOff.lfOn = sectionsOff.hfOn = false;
    auto narrowBand = boost;
    narrowBand.highPassHz = 300.0f;
    narrowBand.lowPassHz = 5000.0f;

    // Glides of 0.5 s end inside a block of 333 or 7 samples, not on a boundary.
    return {
        { "steady defaults, stereo", 48000.0, 2, blocks (80, 512, defaults()) },
        { "glide from the defaults, ending inside a block", 44100.0, 2,
          concat (blocks (100, 333, defaults()), blocks (120, 333, boost)) },
        { "glides of single samples and odd blocks", 48000.0, 2,
          concat (blocks (3000, 1, boost), blocks (4000, 7, defaults())) },
        { "sections switched off while gliding, then back on", 44100.0, 2,
          concat (concat (blocks (50, 512, defaults()), blocks (50, 512, sectionsOff)),
                  blocks (50, 512, boost)) },
        { "sections first switched on once the glides are over, which widens them at once", 48000.0, 2,
          concat (blocks (100, 512, sectionsOff), blocks (20, 512, boost)) },
        { "the one-pole cutoffs move between blocks", 96000.0, 2,
          concat (blocks (40, 256, boost), blocks (40, 256, narrowBand)) },
        { "mono", 44100.0, 1, concat (blocks (60, 512, defaults()), blocks (60, 512, boost)) },
        { "released and prepared again in the middle", 48000.0, 2,
          concat (blocks (60, 512, boost), blocks (60, 512, defaults())), true },
        { "random automation and block lengths", 44100.0, 2, randomAutomation (7, 3000) },
        { "random automation at 192 kHz", 192000.0, 2, randomAutomation (11, 3000) },
    };
}

// A sine with a period of about 483 samples plus seeded noise, which spreads energy over the whole
// spectrum so that the shelf, the peak and both cutoffs have something to act on.
std::vector<float> programme (std::size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::vector<float> x (length);

    for (std::size_t i = 0; i < length; ++i)
        x[i] = 0.5f * std::sin (0.013f * static_cast<float> (i)) + noise (random);

    return x;
}
} // namespace

TEST (ToneStageIdentity, OutputEqualsThePerSampleComputationBitForBit)
{
    for (const auto& scenario : scenarios())
    {
        SCOPED_TRACE (scenario.what);

        ToneFilterStage fast, straightforward;
        fast.prepare (scenario.sampleRate, scenario.numChannels);
        straightforward.prepare (scenario.sampleRate, scenario.numChannels);

        std::size_t total = 0;
        for (const auto& step : scenario.steps)
            total += static_cast<std::size_t> (step.numSamples);

        std::vector<std::vector<float>> a, b;
        for (int ch = 0; ch < scenario.numChannels; ++ch)
        {
            // Each channel gets its own seed, so a mix-up of per-channel state would change the
            // output; b starts as an exact copy of a.
            a.push_back (programme (total, static_cast<unsigned> (ch + 1)));
            b.push_back (a.back());
        }

        std::size_t position = 0;

        for (std::size_t k = 0; k < scenario.steps.size(); ++k)
        {
            const auto& step = scenario.steps[k];

            if (scenario.releaseHalfway && k == scenario.steps.size() / 2)
            {
                for (auto* stage : { &fast, &straightforward })
                {
                    // Both stages are reset at the same step, while the signal and position simply
                    // continue.
                    stage->release();
                    stage->prepare (scenario.sampleRate, scenario.numChannels);
                }
            }

            // Both stages work in place on the slice starting at position. In mono the second
            // pointer stays null, and the channel count keeps processStraightforward from reading
            // it.
            float* fastChannels[2] = {};
            float* straightforwardChannels[2] = {};

            for (std::size_t ch = 0; ch < a.size(); ++ch)
            {
                fastChannels[ch] = a[ch].data() + position;
                straightforwardChannels[ch] = b[ch].data() + position;
            }

            tonetest::process (fast, fastChannels, scenario.numChannels, step.numSamples, step.settings);
            processStraightforward (straightforward, straightforwardChannels, scenario.numChannels,
                                    step.numSamples, step.settings);
            position += static_cast<std::size_t> (step.numSamples);
        }

        for (std::size_t ch = 0; ch < a.size(); ++ch)
        {
            // Compares bytes because == would accept 0.0 against -0.0 and would reject two
            // identical NaNs.
            const auto mismatch =
                std::mismatch (a[ch].begin(), a[ch].end(), b[ch].begin(),
                               [] (float x, float y) { return std::memcmp (&x, &y, sizeof (float)) == 0; });
            // The message is evaluated only when the check fails, so the iterators are not
            // dereferenced at the end of the data.
            EXPECT_TRUE (mismatch.first == a[ch].end())
                << "channel " << ch << " differs first at sample " << (mismatch.first - a[ch].begin()) << ": "
                << *mismatch.first << " against " << *mismatch.second;
        }

        // The stages also leave the same coefficients behind for the next block.
        const auto coefficients = [] (const SvfEqSection& s)
        { return std::array<float, 8>{ s.g, s.k, s.a1, s.a2, s.a3, s.a4, s.m1, s.m2 }; };
        const auto sameBits = [] (const std::array<float, 8>& x, const std::array<float, 8>& y)
        { return std::memcmp (x.data(), y.data(), sizeof (float) * x.size()) == 0; };
        // Compared whether or not the section is on after the last step, since the reference
        // updates both sections for every sample regardless of the switches.
        EXPECT_TRUE (sameBits (coefficients (fast.lowShelf), coefficients (straightforward.lowShelf)));
        EXPECT_TRUE (sameBits (coefficients (fast.highPeak), coefficients (straightforward.highPeak)));
    }
}
