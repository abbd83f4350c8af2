/*
 * Checks the parts that measure, delay, scale and fade audio against values worked out by hand.
 * Many tests feed constant signals, so that an output sample is the gain itself, and run at 1000
 * Hz, so that a glide of 0.1 s is 100 samples. The objects keep their state between calls, so the
 * steps within a test build on one another and cannot be reordered. Needle, fade and meters
 * publish through objects that the test owns and hands in by reference, while other results are
 * read from public members.
 */
#include "DspTestSignals.h"
#include "dsp/AutoGainTracker.h"
#include "dsp/DriveStage.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/LatencyDelayLine.h"
#include "dsp/LevelMeters.h"
#include "dsp/ModelOversampling.h"
#include "dsp/ModelSwitchFade.h"
#include "dsp/NeedleBallistics.h"
#include "dsp/OutputStage.h"
#include "dsp/RMSLevelDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

TEST (RMSLevelDetector, WindowCovers300MillisecondsOfBlocks)
{
    RMSLevelDetector detector;
    detector.initialize (44100.0f, 512.0f);
    // 0.3 s at 44.1 kHz is 13230 samples, or 25.8 blocks of 512, rounded down to 25.
    ASSERT_EQ (detector.window.size(), 25u);

    // A full-scale sine has a block RMS of 1/sqrt(2); the window fills block by block.
    const auto blockRms = static_cast<float> (std::sqrt (0.5));

    // The result is the root of the mean square over all 25 entries, including those still at
    // zero. After one block it is 0.707 * sqrt (1 / 25) = 0.141, and the full value appears only
    // at the 25th.
    for (int k = 1; k <= 25; ++k)
        EXPECT_NEAR (detector.addBlock (blockRms), blockRms * std::sqrt (static_cast<float> (k) / 25.0f),
                     1e-5f)
            << k;

    // The 26th block replaces the first one with an equal value, so the reading must not move.
    EXPECT_NEAR (detector.addBlock (blockRms), blockRms, 1e-5f);

    // The oldest entries leave first.
    for (int k = 1; k <= 25; ++k)
        EXPECT_NEAR (detector.addBlock (0.0f), blockRms * std::sqrt (static_cast<float> (25 - k) / 25.0f),
                     1e-5f)
            << k;
}

TEST (RMSLevelDetector, EmptyWindowsReadZero)
{
    struct Case
    {
        float sampleRate, blockSize;
    };

    // Each of these leaves no entry in the window: a block size of zero or below, a block longer
    // than 0.3 s (13230 / 16384 rounds down to 0), and a rate of 0. addBlock must then return 0
    // whatever it is given, since there is no entry to average over.
    for (const auto c : { Case{ 44100.0f, 0.0f }, Case{ 44100.0f, -64.0f }, Case{ 44100.0f, 16384.0f },
                          Case{ 0.0f, 512.0f } })
    {
        RMSLevelDetector detector;
        detector.initialize (c.sampleRate, c.blockSize);
        EXPECT_TRUE (detector.window.empty()) << c.blockSize;
        EXPECT_EQ (detector.addBlock (0.9f), 0.0f);
    }
}

TEST (RMSLevelDetector, ReinitialisingClearsTheHistory)
{
    RMSLevelDetector detector;
    detector.initialize (48000.0f, 256.0f);
    detector.addBlock (1.0f);
    // Rate and block size are the same as before, so the window keeps its 56 entries and the reset
    // cannot come from a change of length.
    detector.initialize (48000.0f, 256.0f);
    EXPECT_EQ (detector.writeIndex, 0u);
    EXPECT_EQ (detector.addBlock (0.0f), 0.0f);
}

TEST (EnvelopeFollower, JumpsToPeaksAndFallsWithATenthOfASecond)
{
    const auto fs = 44100.0f;
    EnvelopeFollower follower (fs);
    // The follower works on the magnitude, so a negative peak counts in full.
    EXPECT_EQ (follower.process (-1.0f), 1.0f);

    auto value = 0.0f;

    // 4410 samples are 0.1 s, one time constant, after which the envelope has fallen from 1 to 1 /
    // e = 0.368.
    for (int i = 0; i < 4410; ++i)
        value = follower.process (0.0f);

    EXPECT_NEAR (value, std::exp (-1.0f), 1e-3f);

    // A smaller peak does not lift a larger envelope; a larger one does at once.
    EXPECT_LT (follower.process (0.1f), value);
    EXPECT_EQ (follower.process (0.8f), 0.8f);
}

TEST (EnvelopeFollower, ResetRestartsAtTheNewRate)
{
    EnvelopeFollower follower (44100.0f);
    follower.process (1.0f);
    follower.reset (96000.0f);
    EXPECT_EQ (follower.envelope, 0.0f);
    // A tenth of a second at 96 kHz is 9600 samples. If the old rate's factor stayed in use, the
    // envelope would fall more than twice as fast in time.
    EXPECT_FLOAT_EQ (follower.decay, std::exp (-1.0f / 9600.0f));
    EXPECT_FLOAT_EQ (follower.releaseCoeff, 1.0f - follower.decay);
}

TEST (LatencyDelayLine, DelaysEveryChannelByWholeSamplesAcrossBlocks)
{
    LatencyDelayLine delay;
    delay.prepare (2, 5);
    std::vector<float> left (16), right (16);

    for (std::size_t i = 0; i < 16; ++i)
    {
        // No sample is zero, so the zeros in the output can only come from the empty delay line,
        // and the sign tells the two channels apart.
        left[i] = static_cast<float> (i + 1);
        right[i] = -static_cast<float> (i + 1);
    }

    // Uneven block sizes, including one shorter than the delay.
    std::vector<float> outLeft, outRight;

    // The first call is shorter than the delay of 5: it returns three zeros, and its own samples
    // come out in the second call. Two more zeros lead that call, followed by samples 1 to 7.
    for (const auto& [start, length] : { std::pair{ 0, 3 }, std::pair{ 3, 9 }, std::pair{ 12, 4 } })
    {
        std::vector<float> l (left.begin() + start, left.begin() + start + length);
        std::vector<float> r (right.begin() + start, right.begin() + start + length);
        float* channels[] = { l.data(), r.data() };
        delay.process (channels, 2, length);
        outLeft.insert (outLeft.end(), l.begin(), l.end());
        outRight.insert (outRight.end(), r.begin(), r.end());
    }

    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ (outLeft[i], i < 5 ? 0.0f : left[i - 5]) << i;
        EXPECT_EQ (outRight[i], i < 5 ? 0.0f : right[i - 5]) << i;
    }
}

TEST (LatencyDelayLine, WrittenBlocksArriveLaterAndZeroLengthPassesThrough)
{
    LatencyDelayLine delay;
    delay.prepare (1, 3);
    std::vector<float> fed{ 1.0f, 2.0f, 3.0f, 4.0f };
    const float* in[] = { fed.data() };
    // write feeds the line without touching the caller's buffer. Four samples go into a delay of
    // three, so the first one has already dropped out and the next process call returns 2, 3, 4.
    delay.write (in, 1, 4);
    EXPECT_EQ (fed, (std::vector<float>{ 1.0f, 2.0f, 3.0f, 4.0f }));

    std::vector<float> next (3, 0.0f);
    float* out[] = { next.data() };
    delay.process (out, 1, 3);
    EXPECT_EQ (next, (std::vector<float>{ 2.0f, 3.0f, 4.0f }));

    LatencyDelayLine none;
    none.prepare (2, 0);
    std::vector<float> x{ 0.5f, -0.5f };
    float* channels[] = { x.data(), x.data() };
    none.process (channels, 2, 2);
    EXPECT_EQ (x, (std::vector<float>{ 0.5f, -0.5f }));
}

TEST (LatencyDelayLine, ExtraChannelsAreLeftAlone)
{
    LatencyDelayLine delay;
    delay.prepare (1, 2);
    std::vector<float> a{ 1.0f, 2.0f, 3.0f }, b{ 7.0f, 8.0f, 9.0f };
    float* channels[] = { a.data(), b.data() };
    // Two channels are passed to a line prepared for one: the first is delayed by two samples, the
    // second must come back as it went in.
    delay.process (channels, 2, 3);
    EXPECT_EQ (a, (std::vector<float>{ 0.0f, 0.0f, 1.0f }));
    EXPECT_EQ (b, (std::vector<float>{ 7.0f, 8.0f, 9.0f }));
}

namespace
{
/** One update of the tracker: 200 blocks at the given linear levels. */
void feedRun (AutoGainTracker& tracker, float input, float processed, float makeupDb)
{
    // Makes exactly one update as long as the input is above the silence threshold; quieter blocks
    // would not be counted and the run would end without one.
    for (int i = 0; i < AutoGainTracker::blocksPerUpdate; ++i)
        tracker.addBlock (input, processed, makeupDb);
}

float dbToGain (float db)
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

TEST (AutoGainTracker, MovesFivePercentTowardTheMeanOfEach200Blocks)
{
    AutoGainTracker tracker;

    // A wet signal 6 dB under the input for 1000 blocks: five updates.
    for (int run = 0; run < 5; ++run)
    {
        for (int i = 0; i < 199; ++i)
            tracker.addBlock (dbToGain (-20.0f), dbToGain (-26.0f), 0.0f);

        // The first 199 blocks of a run are only summed, so the value is still that of the
        // previous run. The 200th then moves it 5 % of the way to 6 dB: 0.3 after the first
        // update, 0.585 after the second, 1.357 after the fifth.
        EXPECT_FLOAT_EQ (tracker.agLevelDifference,
                         run == 0 ? 0.0f : 6.0f * (1.0f - std::pow (0.95f, static_cast<float> (run))));
        tracker.addBlock (dbToGain (-20.0f), dbToGain (-26.0f), 0.0f);
    }

    EXPECT_NEAR (tracker.agLevelDifference, 6.0f * (1.0f - std::pow (0.95f, 5.0f)), 1e-4f);
    EXPECT_NEAR (tracker.agLevelDifference, 1.36f, 0.01f);
    // An update must also clear the count and the sums, or the next mean would contain old blocks.
    EXPECT_EQ (tracker.agBlockCount, 0);
    EXPECT_EQ (tracker.agInputDbSum, 0.0f);
}

TEST (AutoGainTracker, SilentInputBlocksDoNotCount)
{
    AutoGainTracker tracker;

    // The input at -61 dB is just below the threshold, so neither the zero wet level nor the
    // makeup of 30 dB may leave a trace; the block at -59 dB further down is counted.
    for (int i = 0; i < 1000; ++i)
        tracker.addBlock (dbToGain (-61.0f), 0.0f, 30.0f);

    EXPECT_EQ (tracker.agBlockCount, 0);
    EXPECT_EQ (tracker.agLevelDifference, 0.0f);

    tracker.addBlock (dbToGain (-59.0f), 0.0f, 0.0f);
    EXPECT_EQ (tracker.agBlockCount, 1);
}

TEST (AutoGainTracker, AClosedLoopSettlesAtTheStaticErrorOverOnePlusTheWeight)
{
    struct Case
    {
        float weight, staticErrorDb;
    };

    // A makeup whose fixed part leaves the wet signal staticErrorDb below the
    // input; the tracked difference feeds back through the weight.
    for (const auto c : { Case{ 1.2f, 10.0f }, Case{ 3.5f, -8.0f }, Case{ 5.5f, 10.0f }, Case{ 2.0f, 4.0f } })
    {
        AutoGainTracker tracker;
        const auto inputDb = -18.0f;
        const auto processedDb = inputDb - 40.0f;
        const auto staticMakeupDb = 40.0f - c.staticErrorDb;

        // At rest the tracked difference D equals the error that remains, D = E - w * D, hence D =
        // E / (1 + w). For E = 10 dB and w = 1.2 that is 4.55 dB. Each update shrinks the distance
        // to this point by the factor 1 - 0.05 * (1 + w), here 0.89, so 400 updates are ample.
        for (int run = 0; run < 400; ++run)
            feedRun (tracker, dbToGain (inputDb), dbToGain (processedDb),
                     staticMakeupDb + c.weight * tracker.agLevelDifference);

        const auto residual = inputDb - (processedDb + staticMakeupDb + c.weight * tracker.agLevelDifference);
        EXPECT_NEAR (residual, c.staticErrorDb / (1.0f + c.weight), 0.01f) << c.weight;
    }
}

TEST (AutoGainTracker, TheDifferenceIsLimitedTo24Decibels)
{
    for (const auto sign : { 1.0f, -1.0f })
    {
        AutoGainTracker tracker;

        // The levels are 80 dB apart. Without a limit, seven updates would be enough to pass 24
        // dB: 80 * (1 - 0.95^7) = 24.1.
        for (int run = 0; run < 400; ++run)
            feedRun (tracker, dbToGain (-10.0f), dbToGain (-10.0f - sign * 80.0f), 0.0f);

        EXPECT_FLOAT_EQ (tracker.agLevelDifference, sign * 24.0f);
    }
}

namespace
{
/** The updates a tracker makes while stereo audio arrives in calls of the
    given sizes, taken in turn. */
std::vector<float> updatesFromCalls (const juce::AudioBuffer<float>& input,
                                     const juce::AudioBuffer<float>& processed,
                                     const std::vector<int>& callSizes)
{
    AutoGainTracker tracker;
    std::vector<float> updates;
    std::size_t next = 0;

    for (int start = 0; start < input.getNumSamples();)
    {
        // The sizes are used in rotation and the last call is cut to what is left. The list must
        // not be empty and its sizes must be positive, or the loop could not advance.
        const auto n = std::min (callSizes[next++ % callSizes.size()], input.getNumSamples() - start);
        const float* in[] = { input.getReadPointer (0, start), input.getReadPointer (1, start) };
        const float* out[] = { processed.getReadPointer (0, start), processed.getReadPointer (1, start) };
        const auto before = tracker.agLevelDifference;
        tracker.addSamples (in, 2, out, 2, n, 12.0f);
        start += n;

        // An update is recognised by the value it changes. A call can complete at most one,
        // because the largest size used here, 65536 samples, is less than the 200 * 512 = 102400
        // samples an update needs.
        if (tracker.agLevelDifference != before)
            updates.push_back (tracker.agLevelDifference);
    }

    return updates;
}
} // namespace

// The tracker's pace is set in audio: a host block of any size, split or
// gathered into 512-sample measurements, makes the same updates, and a block
// of 512 measures exactly as one call measured when each call counted once.
TEST (AutoGainTracker, MakesTheSameUpdatesWhateverTheCallSize)
{
    // Room for six updates if nothing were silent, plus 1000 samples that do not fill whole
    // measurements. Three of the 40000-sample steps are silent, which leaves about 495000 samples
    // that count, enough for four updates.
    constexpr int length = 6 * AutoGainTracker::blocksPerUpdate * AutoGainTracker::samplesPerBlock + 1000;
    juce::AudioBuffer<float> input (2, length), processed (2, length);
    testsignals::PinkNoise noise (5u);

    for (int i = 0; i < length; ++i)
    {
        // Level steps every 0.9 s, one of them below the silence threshold,
        // and a processed signal that compresses them.
        const auto step = (i / 40000) % 5;
        // The input steps through -30, -26, -22, -70 and -14 dB. The processed level follows at
        // half the slope, so the difference changes with every step: at -14 dB the output is at
        // -37 dB, and with the makeup of 12 dB it stays 11 dB below the input.
        const auto inputDb = step == 3 ? -70.0f : -30.0f + 4.0f * static_cast<float> (step);
        const auto outputDb = -45.0f + 0.5f * (inputDb + 30.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            // The same noise sample goes into both buffers, so the two differ by the gain alone
            // and not by chance.
            const auto x = noise.next();
            input.setSample (ch, i, dbToGain (inputDb) * x);
            processed.setSample (ch, i, dbToGain (outputDb) * x);
        }
    }

    AutoGainTracker perBlock;
    std::vector<float> expected;

    for (int start = 0; start + AutoGainTracker::samplesPerBlock <= length;
         start += AutoGainTracker::samplesPerBlock)
    {
        // The reference measure is the mean of the two channels' RMS values. Averaging their
        // powers instead would give other numbers, and the lists are compared for exact equality.
        const auto level = [start] (const juce::AudioBuffer<float>& b)
        {
            return (b.getRMSLevel (0, start, AutoGainTracker::samplesPerBlock) +
                    b.getRMSLevel (1, start, AutoGainTracker::samplesPerBlock)) /
                   2.0f;
        };
        const auto before = perBlock.agLevelDifference;
        perBlock.addBlock (level (input), level (processed), 12.0f);

        if (perBlock.agLevelDifference != before)
            expected.push_back (perBlock.agLevelDifference);
    }

    // Keeps the comparison below from passing on two empty or nearly empty lists.
    ASSERT_GE (expected.size(), 4u);

    std::vector<int> varying;
    juce::Random random (3);

    // Sizes from 1 to 9000 samples; the fixed seed gives the same sequence on each run.
    for (int i = 0; i < 1000; ++i)
        varying.push_back (1 + random.nextInt (9000));

    const std::pair<const char*, std::vector<int>> plans[] = {
        { "1", { 1 } },       { "32", { 32 } },       { "100", { 100 } },
        { "512", { 512 } },   { "777", { 777 } },     { "4096", { 4096 } },
        { "8192", { 8192 } }, { "65536", { 65536 } }, { "varying", varying },
    };

    for (const auto& [what, sizes] : plans)
        EXPECT_EQ (updatesFromCalls (input, processed, sizes), expected) << "calls of " << what;
}

TEST (OutputStage, MixesWetAndDryThenTrimsWithTheirOwnGlides)
{
    constexpr double fs = 1000.0;
    constexpr int n = 1000;
    OutputStage stage;
    stage.prepare ({ fs, static_cast<juce::uint32> (n), 1 });

    juce::AudioBuffer<float> wet (1, n), dry (1, n);
    // process writes its result into wet, so both buffers are refilled each time. One run lasts 1
    // s, longer than the slowest glide of 0.3 s, so each run starts from settled values.
    const auto run = [&]
    {
        for (int i = 0; i < n; ++i)
        {
            wet.setSample (0, i, 1.0f);
            dry.setSample (0, i, 1.0f);
        }
        stage.process (wet, dry);
    };

    stage.setWetFraction (0.25f);
    stage.setOutputLevel (1.0f);
    stage.setMakeupGain (1.0f);
    stage.setOutputTrimDb (0.0f);
    run();
    run();
    EXPECT_NEAR (wet.getSample (0, n - 1), 1.0f, 1e-6f);

    // The wet share moves at once, the dry share over 0.1 s: the sum first
    // overshoots by the dry part that has not yet left.
    stage.setWetFraction (0.5f);
    run();
    // The first sample has the new wet share of 0.5 and still the old dry share of 0.75, together
    // 1.25; after 100 samples the dry share has reached 0.5 as well.
    EXPECT_NEAR (wet.getSample (0, 0), 0.5f + 0.75f, 0.01f);
    EXPECT_NEAR (wet.getSample (0, 100), 1.0f, 1e-6f);

    // The output level glides over 0.3 s on the wet part alone; the trim over 0.1 s on the sum.
    stage.setOutputLevel (2.0f);
    run();
    // Halfway through the 300 samples the level is 1.5, which gives 0.5 * 1.5 + 0.5 = 1.25. At the
    // end it is 0.5 * 2 + 0.5 = 1.5, since the dry half does not follow the output level.
    EXPECT_NEAR (wet.getSample (0, 150), 0.5f * 1.5f + 0.5f, 0.01f);
    EXPECT_NEAR (wet.getSample (0, 300), 1.5f, 1e-6f);

    stage.setOutputTrimDb (-6.0f);
    run();
    // Still close to 1.5 at the first sample: the trim must glide down, not jump.
    EXPECT_GT (wet.getSample (0, 0), 1.4f);
    EXPECT_NEAR (wet.getSample (0, 100), 1.5f * juce::Decibels::decibelsToGain (-6.0f), 1e-5f);
}

TEST (NeedleBallistics, PreparationStartsFromRestAndAnUpdateMovesOneStepTowardTheReading)
{
    // The needle writes its position here, so this has to be declared first and outlive it. 1.0 is
    // the rest position.
    std::atomic<float> shown{ 0.0f };
    NeedleBallistics needle (shown);

    // A fresh needle sits at 0: the first of four rest-ramp steps at 44.1 kHz.
    needle.prepare (44100.0);
    EXPECT_FLOAT_EQ (shown.load(), 0.25f);
    // release puts the needle at rest at once, and the next prepare finds it there, so it has
    // nothing left to ramp.
    needle.release();
    EXPECT_FLOAT_EQ (shown.load(), 1.0f);
    needle.prepare (44100.0);
    EXPECT_FLOAT_EQ (shown.load(), 1.0f);

    // A model that lifts the level pulls the needle off its rest, by a step.
    needle.setCurve (0.01f, 1.0f);
    const auto reading = needle.update (0.1f, 0.1f, false, 44100.0);
    EXPECT_GT (reading.levelDb, 0.0);
    EXPECT_LT (reading.target, 1.0f);
    EXPECT_LT (shown.load(), 1.0f);
    // The position ends up between rest and the target, which shows a single step and not a jump.
    EXPECT_GT (shown.load(), reading.target);

    // At ratio 0 it heads back to rest whatever the levels.
    const auto before = shown.load();
    needle.update (0.1f, 0.1f, true, 44100.0);
    EXPECT_GT (shown.load(), before);
}

TEST (ModelSwitchFade, FadesOutSwapsInSilenceAndFadesBackIn)
{
    struct Block
    {
        float first, last;
        ModelSwitchFade::Step step;
    };

    using Step = ModelSwitchFade::Step;
    constexpr int n = 100;
    // Twelve blocks and then idle: four fade out by 0.25 each, the fifth asks the caller to swap
    // the models while the output is silent, three more stay silent, and four fade back in. The
    // swap has to wait for the fifth block, because the fourth still carries sound.
    const Block expected[] = {
        { 1.0f, 0.75f, Step::fading }, { 0.75f, 0.5f, Step::fading },    { 0.5f, 0.25f, Step::fading },
        { 0.25f, 0.0f, Step::fading }, { 0.0f, 0.0f, Step::swapModels }, { 0.0f, 0.0f, Step::fading },
        { 0.0f, 0.0f, Step::fading },  { 0.0f, 0.0f, Step::fading },     { 0.0f, 0.25f, Step::fading },
        { 0.25f, 0.5f, Step::fading }, { 0.5f, 0.75f, Step::fading },    { 0.75f, 1.0f, Step::fading },
        { 1.0f, 1.0f, Step::idle },
    };

    std::atomic<int> blocksLeft{ 0 };
    ModelSwitchFade fade (blocksLeft);
    juce::AudioBuffer<float> buffer (1, n);

    const auto run = [&] (const Block& e, int index)
    {
        buffer.clear();
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, 1.0f);

        EXPECT_EQ (fade.process (buffer), e.step) << "block " << index;
        EXPECT_NEAR (buffer.getSample (0, 0), e.first, 1e-6f) << "block " << index;
        // One step of the ramp is 0.25 / n = 0.0025, and the last sample may lie that far from the
        // end value.
        EXPECT_NEAR (buffer.getSample (0, n - 1), e.last, 0.25f / n + 1e-6f) << "block " << index;
    };

    fade.start();
    EXPECT_EQ (blocksLeft.load(), 12);
    for (int k = 0; k < 13; ++k)
        run (expected[k], k);

    // After preparation only the last three fade-in blocks run.
    fade.startFadeIn();
    for (int k = 9; k < 13; ++k)
        run (expected[k], k);
}

TEST (DriveStage, TrimAndDriveMultiplyAndGlideOverATenthOfASecond)
{
    constexpr double fs = 1000.0;
    constexpr int n = 1000;
    DriveStage stage;
    stage.prepare ({ fs, static_cast<juce::uint32> (n), 1 });

    juce::AudioBuffer<float> buffer (1, n);
    const auto run = [&]
    {
        for (int i = 0; i < n; ++i)
            buffer.setSample (0, i, 1.0f);
        stage.process (juce::dsp::AudioBlock<float> (buffer));
    };

    stage.setInputTrimDb (0.0f);
    stage.setDrive (1.0f);
    run();
    EXPECT_FLOAT_EQ (buffer.getSample (0, n - 1), 1.0f);

    stage.setInputTrimDb (6.0f);
    stage.setDrive (0.5f);
    run();
    const auto trim = juce::Decibels::decibelsToGain (6.0f);
    EXPECT_NEAR (buffer.getSample (0, 0), 1.0f, 0.01f);
    // 6 dB is a factor of 1.9953, and times 0.5 that makes 0.9976. The tolerance of 1e-6 separates
    // this from 1.0, so both glides must be complete after exactly 100 samples.
    EXPECT_NEAR (buffer.getSample (0, 100), trim * 0.5f, 1e-6f);
    EXPECT_NEAR (buffer.getSample (0, n - 1), trim * 0.5f, 1e-6f);
}

TEST (LevelMeters, PeakJumpsAtOnceAndAMonoOutputShowsOnBothSides)
{
    juce::AudioBuffer<float> block (2, 100);
    block.clear();
    block.setSample (0, 10, 0.8f);
    block.setSample (1, 50, -0.5f);

    MeterLevel left, right;
    LevelMeters meters (left, right);
    meters.prepare (1000.0, 100);
    meters.process (block, 1);

    // Each peak decays with a 0.1 s time constant from its own maximum.
    EXPECT_NEAR (left.peak.load(), 0.8f * std::exp (-89.0f / 100.0f), 0.01f);
    // Set as -0.5 but metered by magnitude, with 49 samples to decay in: 0.5 * exp (-0.49) =
    // 0.306.
    EXPECT_NEAR (right.peak.load(), 0.5f * std::exp (-49.0f / 100.0f), 0.01f);
    EXPECT_GT (left.rms.load(), right.rms.load());

    meters.publishSilence();
    for (const auto* level : { &left, &right })
    {
        EXPECT_EQ (level->peak.load(), 0.0f);
        EXPECT_EQ (level->rms.load(), 0.0f);
    }

    // A mono output meters channel 0 on both sides.
    MeterLevel monoLeft, monoRight;
    LevelMeters mono (monoLeft, monoRight);
    mono.prepare (1000.0, 100);
    // The second argument picks the channel for the right-hand side. With 0 both sides read
    // channel 0, and the different content of channel 1 must not show.
    mono.process (block, 0);
    EXPECT_EQ (monoLeft.peak.load(), monoRight.peak.load());
    EXPECT_EQ (monoLeft.rms.load(), monoRight.rms.load());
}

TEST (ModelOversampling, KeepsTheDryPathAlignedWithTheWetInBothModesAndAcrossASwitch)
{
    ModelOversampling at96k;
    at96k.prepare (96000.0, 1, 64);
    EXPECT_EQ (at96k.getLatencySamples(), 0);
    // At 96 kHz the model rate stays as it is even when the mode is requested, and no latency
    // arises.
    EXPECT_EQ (at96k.getModelRate (96000.0, true), 96000.0);

    ModelOversampling oversampling;
    oversampling.prepare (44100.0, 2, 64);
    // The latency is asked for without naming a mode, so the path without oversampling has to be
    // delayed by the same amount.
    EXPECT_GT (oversampling.getLatencySamples(), 0);
    EXPECT_EQ (oversampling.getModelRate (44100.0, true), 88200.0);
    EXPECT_EQ (oversampling.getModelRate (44100.0, false), 44100.0);

    const auto source = testsignals::sine (1000.0, 44100.0, 64 * 12);
    juce::AudioBuffer<float> wet (2, 64), dry (2, 64);
    int atModelRate = 0;

    for (int block = 0; block < 12; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            wet.copyFrom (ch, 0, source.data() + block * 64, 64);
            dry.copyFrom (ch, 0, source.data() + block * 64, 64);
        }

        // Two blocks on, two blocks off: twelve blocks contain five switches, in both directions.
        const auto ultra = block % 4 < 2;
        // The callback notes the block length and leaves the audio alone, so a difference between
        // wet and dry can only come from the paths themselves. Equality is exact: a dry signal one
        // sample off, or a delay lost at a switch, would fail on the sine.
        oversampling.process (wet, dry, 2, ultra,
                              [&] (juce::dsp::AudioBlock<float> b)
                              { atModelRate = static_cast<int> (b.getNumSamples()); });

        EXPECT_EQ (atModelRate, ultra ? 128 : 64) << "block " << block;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (wet.getSample (ch, i), dry.getSample (ch, i))
                    << "block " << block << ", sample " << i;
    }
}
