/*
 * Tests the processor as a host sees it, from the choice of a model slot through preparation,
 * block processing and model switches to gains, meters and auto gain. Many tests compare two
 * processors sample by sample, one with the behaviour in question and one as a plain reference,
 * and so need both to have the same settings and the same run of blocks. Tests that need exact
 * levels run at 32 kHz without ultra, where no model is selected and the chain is linear. Checks
 * that only hold for trained models are skipped when the slot they probe passes audio through
 * unchanged.
 */
#include "EngineTestSupport.h"
#include "ModelData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace enginetest;

namespace
{
// Builds an oversampler of its own and asks it for its latency, so the tests need no fixed number.
// The factor argument is an exponent, so 1 means two times oversampling, and the cast drops any
// fraction of a sample.
int oversamplerLatency()
{
    juce::dsp::Oversampling<float> reference (
        2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
    return static_cast<int> (reference.getLatencyInSamples());
}

/** The processor shared by the tests that only read the bank. */
VarirodavAudioProcessor& sharedProcessor()
{
    // Built once, on first use, and kept until the program ends. Tests that want to run a model
    // from its bank must copy it first, or its state would leak into other tests.
    static auto p = makeProcessor();
    return *p;
}
} // namespace

//==============================================================================
TEST (EngineModelSlots, GroupsAndOffsetsFollowTheBankLayout)
{
    // A slot is the start of a group plus an offset. The groups start at 0 for 44.1 kHz, 70 for 48
    // kHz, and 40 for the high rates or ultra. The offset is 0 for ratio 0 whatever the decay,
    // otherwise 1 + 6 x (ratio - 1) + decay. Ratio 2 and decay 3 at 96 kHz give 40 + 1 + 6 + 3 =
    // 50. Rates without a group, controls out of range and fractional ratios select nothing.
    struct Case
    {
        double sampleRate;
        bool ultra;
        float ratio, decay;
        int expected; // -1: nothing selected
    };

    const Case cases[] = {
        { 44100.0, false, 0.0f, 0.0f, 0 },  { 44100.0, false, 0.0f, 5.0f, 0 },
        { 44100.0, false, 1.0f, 0.0f, 1 },  { 44100.0, false, 4.0f, 5.0f, 24 },
        { 48000.0, false, 4.0f, 5.0f, 94 }, { 48000.0, false, 1.0f, 3.0f, 74 },
        { 48000.0, false, 0.0f, 3.0f, 70 }, { 96000.0, false, 2.0f, 3.0f, 50 },
        { 44100.0, true, 2.0f, 3.0f, 50 },  { 48000.0, true, 0.0f, 0.0f, 40 },
        { 88200.0, false, 3.0f, 1.0f, 54 }, { 32000.0, true, 1.0f, 2.0f, 43 },
        { 32000.0, false, 1.0f, 2.0f, -1 }, { 46000.0, false, 2.0f, 2.0f, -1 },
        { 44100.0, false, 5.0f, 0.0f, -1 }, { 44100.0, false, 1.0f, 6.0f, -1 },
        { 44100.0, false, 1.5f, 0.0f, -1 },
    };

    for (const auto& c : cases)
    {
        const auto slot = ModelSlots::select (c.sampleRate, c.ultra, c.ratio, c.decay);
        EXPECT_EQ (slot.value_or (-1), c.expected)
            << c.sampleRate << " Hz, ultra " << c.ultra << ", ratio " << c.ratio << ", decay " << c.decay;
    }

    // Ratios 1 to 4 with decays 0 to 5 must fill the offsets 1 to 24 without gaps or repeats,
    // offset 0 being kept for ratio 0.
    for (int ratio = 1; ratio <= 4; ++ratio)
        for (int decay = 0; decay <= 5; ++decay)
            EXPECT_EQ (
                ModelSlots::offsetFor (static_cast<float> (ratio), static_cast<float> (decay)).value_or (-1),
                1 + 6 * (ratio - 1) + decay);
}

TEST (EngineModelBank, EveryEmbeddedModelSitsInItsSlotInBothBanks)
{
    auto& p = sharedProcessor();

    // Three groups of 25 slots, which account for the 75 embedded models. The slots between and
    // after the groups must hold no weights.
    const auto isGroupSlot = [] (int slot)
    { return slot < 25 || (slot >= 40 && slot < 65) || (slot >= 70 && slot < 95); };

    for (int slot = 0; slot < ModelSlots::bankSize; ++slot)
    {
        const auto& left = p.getBankModel (0, slot);
        const auto& right = p.getBankModel (1, slot);
        EXPECT_EQ (left.getWeightBytes() > 0, isGroupSlot (slot)) << slot;
        EXPECT_TRUE (left.hasSameWeights (right)) << slot;
        // Equal weights are not enough: the two banks must hold separate objects, because each
        // channel needs a recurrent state of its own.
        EXPECT_NE (&left, &right);
    }

    // Model n of the resource table, parsed on its own, matches slot
    // slotForModel (n). Files are named model_NN_..., so sorted names give n.
    std::vector<std::string> names;

    for (int i = 0; i < ModelData::namedResourceListSize; ++i)
        if (std::strncmp (ModelData::namedResourceList[i], "model_", 6) == 0)
            names.emplace_back (ModelData::namedResourceList[i]);

    std::sort (names.begin(), names.end());
    // An assertion that stops the test, since the loop below indexes 75 names.
    ASSERT_EQ (names.size(), 75u);

    for (int model = 0; model < 75; ++model)
    {
        int size = 0;
        const auto* data =
            ModelData::getNamedResource (names[static_cast<std::size_t> (model)].c_str(), size);
        RT_LSTM fresh;
        fresh.load_json (data, static_cast<std::size_t> (size));
        EXPECT_TRUE (fresh.hasSameWeights (p.getBankModel (0, ModelSlots::slotForModel (model))))
            << names[static_cast<std::size_t> (model)];
    }
}

// Runs copies of slot 9 from both banks. With the same input they must agree exactly, and
// afterwards the signal that one copy has heard must still affect its output.
TEST (EngineModelBank, LeftAndRightCopiesKeepSeparateStates)
{
    auto& p = sharedProcessor();
    RT_LSTM left (p.getBankModel (0, 9)), right (p.getBankModel (1, 9));
    left.reset();
    right.reset();
    std::vector<float> a (256), b (256);

    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = b[i] = 0.2f * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));

    left.process (a.data(), a.data(), 256);
    right.process (b.data(), b.data(), 256);
    EXPECT_EQ (a, b) << "same weights, same input, same output";

    // After these calls, silence holds what the model with a history makes of zeros, and
    // afterSignal what a freshly reset copy makes of them. They differ only if the first model
    // remembers the earlier signal.
    std::vector<float> silence (256, 0.0f), afterSignal (256, 0.0f);
    left.process (silence.data(), silence.data(), 256);
    RT_LSTM untouched (p.getBankModel (1, 9));
    untouched.reset();
    untouched.process (afterSignal.data(), afterSignal.data(), 256);

    // A model that passes audio through turns zeros into zeros with or without a history, so the
    // two outputs would be equal.
    if (!isPlaceholderModel (p, 9))
    {
        EXPECT_NE (silence, afterSignal) << "a model carries its own recurrent state";
    }
}

//==============================================================================
TEST (EnginePreparation, SetsLatencyModelAndNeedleForTheRate)
{
    // The needle column is the value straight after the first preparation, where 1 means rest.
    // Ratio 2 and decay 3 give offset 10, hence the slots 10, 80 and 50 in the three groups, and
    // -1 at 32 kHz, which has no group.
    struct Case
    {
        double sampleRate;
        bool oversamples;
        int expectedSlot;
        float needle;
    };

    // "RatioKnob" 2 and "DecayKnob" 3 for every rate.
    const Case cases[] = {
        { 32000.0, false, -1, 1.0f / 3.0f }, { 44100.0, true, 9 + 1, 0.25f },
        { 48000.0, true, 70 + 10, 0.25f },   { 88200.0, false, 50, 0.125f },
        { 96000.0, false, 50, 1.0f / 9.0f },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        setParameter (*p, ParameterIDs::ratio, 2.0f);
        setParameter (*p, ParameterIDs::decay, 3.0f);
        prepare (*p, c.sampleRate, 512);

        // Only the two base rates, 44.1 and 48 kHz, oversample and so report a latency. The other
        // rates must report 0.
        EXPECT_EQ (p->getLatencySamples(), c.oversamples ? oversamplerLatency() : 0) << c.sampleRate;
        // A preparation installs the model at once, so the active and the pending slot agree
        // before any block has run.
        EXPECT_EQ (p->getActiveModelSlot(), c.expectedSlot) << c.sampleRate;
        EXPECT_EQ (p->getPendingModelSlot(), c.expectedSlot) << c.sampleRate;
        EXPECT_EQ (p->isModelLoaded(), c.expectedSlot >= 0) << c.sampleRate;
        EXPECT_NEAR (p->needleValue.load(), c.needle, 1e-6f) << c.sampleRate;
        EXPECT_EQ (p->fadeCounter.load(), 3);

        prepare (*p, c.sampleRate, 512);
        EXPECT_EQ (p->needleValue.load(), 1.0f) << "a second preparation starts the needle at rest";
    }

    // Makes sure the latency check above compares against a real delay and not zero with zero.
    EXPECT_GT (oversamplerLatency(), 0);
}

// The same controls give slot 10 at 44.1 kHz without ultra. With it the group starting at 40 is
// used, hence 50.
TEST (EnginePreparation, UltraSelectsTheHighRateGroupAtTheBaseRates)
{
    auto p = makeProcessor();
    setParameter (*p, ParameterIDs::ratio, 2.0f);
    setParameter (*p, ParameterIDs::decay, 3.0f);
    setParameter (*p, ParameterIDs::ultra, 1.0f);
    prepare (*p, 44100.0, 256);
    EXPECT_EQ (p->getActiveModelSlot(), 50);
}

// Covers both states in which there is nothing to process with: before the first preparation and
// after releaseResources. The memory is compared byte for byte, so even a gain of exactly 1 that
// changed a bit would fail.
TEST (EngineFrame, UnpreparedAndReleasedProcessorsLeaveAudioUntouched)
{
    auto p = makeProcessor();
    const auto source = sineSource (440.0, 44100.0);
    juce::AudioBuffer<float> buffer (2, 256), original (2, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            original.setSample (ch, i, source (ch, i));

    juce::MidiBuffer midi;
    buffer.makeCopyOf (original);
    p->processBlock (buffer, midi);
    EXPECT_EQ (std::memcmp (buffer.getReadPointer (1), original.getReadPointer (1), 256 * sizeof (float)), 0);

    // Gives the processor a running state first, so the release has something to clear. The needle
    // must then be back at rest.
    prepare (*p, 44100.0, 256);
    run (*p, source, 20, 256);
    p->releaseResources();
    EXPECT_EQ (p->needleValue.load(), 1.0f);

    buffer.makeCopyOf (original);
    p->processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (
            std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), 256 * sizeof (float)), 0);
}

// Runs with power off at one rate with latency and one without. The output must be the input
// itself, bit for bit, after as many zeros as the reported latency, so switching the power does
// not shift the audio against other tracks.
TEST (EngineFrame, BypassPassesTheInputWithTheReportedLatency)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        auto p = makeProcessor();
        setParameter (*p, ParameterIDs::power, 0.0f);
        prepare (*p, rate, 128);
        const auto latency = static_cast<std::size_t> (p->getLatencySamples());
        const auto source = sineSource (300.0, rate);
        const auto needleBefore = p->needleValue.load();
        const auto out = run (*p, source, 8, 128);

        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < out[ch].size(); ++i)
                ASSERT_EQ (out[ch][i],
                           i < latency ? 0.0f
                                       : source (static_cast<int> (ch), static_cast<long long> (i - latency)))
                    << rate << " Hz, channel " << ch << ", sample " << i;

        // With power off the level meters must read zero, while the needle still moves back toward
        // rest at 1.
        EXPECT_EQ (p->levelLeft.peak.load(), 0.0f);
        EXPECT_EQ (p->levelLeft.rms.load(), 0.0f);
        EXPECT_EQ (p->levelRight.peak.load(), 0.0f);
        EXPECT_EQ (p->levelRight.rms.load(), 0.0f);
        EXPECT_GT (p->needleValue.load(), needleBefore);
        EXPECT_EQ (p->fadeCounter.load(), 3) << "bypass freezes the fade sequence";
    }
}

TEST (EngineFrame, TheDryPathIsDelayedLikeTheWetPathInEveryMode)
{
    // Dry only: the output is the input, delayed by exactly what the host is told.
    for (const auto ultra : { false, true })
    {
        auto p = makeProcessor();
        setParameter (*p, ParameterIDs::drymix, 0.0f);
        setParameter (*p, ParameterIDs::ultra, ultra ? 1.0f : 0.0f);
        prepare (*p, 44100.0, 512);
        const auto latency = p->getLatencySamples();
        ASSERT_GT (latency, 0);

        // An impulse once the 0.1 s dry-gain ramp has settled.
        const long long impulseAt = 10000;
        // The ramp takes 4410 samples at 44.1 kHz, so an impulse at sample 10000 meets a settled
        // gain. The run lasts 20480 samples, which leaves ample room for the delayed peak.
        const auto out = run (
            *p, [=] (int, long long i) { return i == impulseAt ? 1.0f : 0.0f; }, 40, 512);
        const auto& left = out[0];
        // Compares magnitudes, so a peak of either sign would be found.
        const auto peak = std::max_element (left.begin(), left.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        const auto peakAt = static_cast<long long> (peak - left.begin());
        EXPECT_EQ (peakAt, impulseAt + latency) << "ultra " << ultra;

        if (!ultra)
        {
            EXPECT_FLOAT_EQ (*peak, 1.0f);
        }
    }
}

TEST (EngineFrame, StereoChannelsRunLikeTwoMonoProcessors)
{
    // Both channels of a stereo processor run the same slot; the result must
    // be exactly what two mono processors, each with the left model, give.
    for (const auto ultra : { false, true })
    {
        auto stereo = makeProcessor (2);
        auto monoLeft = makeProcessor (1);
        auto monoRight = makeProcessor (1);

        // All three processors need identical settings and preparation, as the outputs are
        // compared for exact equality.
        for (auto* p : { stereo.get(), monoLeft.get(), monoRight.get() })
        {
            setParameter (*p, ParameterIDs::ultra, ultra ? 1.0f : 0.0f);
            setParameter (*p, ParameterIDs::drive, 0.3f);
            prepare (*p, 48000.0, 256);
        }

        const auto source = sineSource (220.0, 48000.0, 0.8f);
        const auto both = run (*stereo, source, 60, 256);
        const auto left = run (
            *monoLeft, [&] (int, long long i) { return source (0, i); }, 60, 256);
        // A mono processor asks the source for channel 0 only, so the lambda hands it the signal
        // of channel 1, which has a different phase.
        const auto right = run (
            *monoRight, [&] (int, long long i) { return source (1, i); }, 60, 256);

        ASSERT_EQ (both[0].size(), left[0].size());

        for (std::size_t i = 0; i < both[0].size(); ++i)
        {
            ASSERT_EQ (both[0][i], left[0][i]) << "ultra " << ultra << ", sample " << i;
            ASSERT_EQ (both[1][i], right[0][i]) << "ultra " << ultra << ", sample " << i;
        }

        // A mono processor must publish its one level to both meters, and the peak must be above
        // zero or the equality would prove nothing.
        EXPECT_EQ (monoLeft->levelLeft.rms.load(), monoLeft->levelRight.rms.load());
        EXPECT_EQ (monoLeft->levelLeft.peak.load(), monoLeft->levelRight.peak.load());
        EXPECT_GT (monoLeft->levelLeft.peak.load(), 0.0f);
    }
}

// One processor gets blocks of 1024 samples, the other the same audio as 16 times as many blocks
// of 64, the prepared size. Equal output means a long block behaves exactly like a series of
// prepared ones.
TEST (EngineFrame, BlocksLongerThanPreparedRunAsSlices)
{
    auto sliced = makeProcessor();
    auto reference = makeProcessor();
    prepare (*sliced, 44100.0, 64);
    prepare (*reference, 44100.0, 64);
    // Set after the preparation, so the model change and its fade happen during the run. The fade
    // is counted in blocks, and the outputs can only match if each slice of a long block counts as
    // one.
    setParameter (*sliced, ParameterIDs::ultra, 1.0f);
    setParameter (*reference, ParameterIDs::ultra, 1.0f);

    const auto source = sineSource (1000.0, 44100.0);
    const auto expected = run (*reference, source, 16 * 20, 64);
    const auto got = run (*sliced, source, 20, 1024);

    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < expected[ch].size(); ++i)
            ASSERT_EQ (got[ch][i], expected[ch][i]) << ch << ", " << i;

    // A host block that does not divide evenly, and an empty one.
    juce::AudioBuffer<float> odd (2, 1000), empty (2, 0);
    // 1000 samples make 15 slices of 64 and a rest of 40.
    juce::MidiBuffer midi;
    odd.clear();
    sliced->processBlock (odd, midi);
    sliced->processBlock (empty, midi);
    EXPECT_TRUE (std::isfinite (odd.getMagnitude (0, 1000)));
}

// Replaces some input samples with NaN or infinity in one processor and with zero in the other.
// Exact equality over the whole run shows that each bad sample acts as silence and leaves no trace
// in any state that reaches the output.
TEST (EngineFrame, NonFiniteInputIsSilencedAtEntry)
{
    auto p = makeProcessor();
    auto reference = makeProcessor();
    prepare (*p, 44100.0, 256);
    prepare (*reference, 44100.0, 256);

    const auto source = sineSource (500.0, 44100.0);
    // Hits each multiple of 7 from 2604 on. As 7 leaves a remainder of 1 when divided by 3,
    // consecutive hits step through the three kinds of bad value in turn.
    const auto bad = [] (long long i) { return i >= 2600 && i < 2700 && i % 7 == 0; };
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    const auto out = run (
        *p, [&] (int, long long i) { return bad (i) ? poison[i % 3] : source (0, i); }, 30, 256);
    const auto expected = run (
        *reference, [&] (int, long long i) { return bad (i) ? 0.0f : source (0, i); }, 30, 256);

    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < out[ch].size(); ++i)
            ASSERT_EQ (out[ch][i], expected[ch][i]) << ch << ", " << i;

    // The meters and the needle keep state of their own that the output does not show, so they are
    // checked separately.
    EXPECT_TRUE (std::isfinite (p->levelLeft.rms.load()));
    EXPECT_TRUE (std::isfinite (p->needleValue.load()));
}

TEST (EngineFrame, AbsurdlyLargeInputIsCappedAtEntry)
{
    // Values far above any real signal (one of them near the float maximum)
    // come out exactly as a signal held at the +60 dBFS ceiling would: no
    // filter, detector or tracker state can overflow on them.
    auto p = makeProcessor();
    auto reference = makeProcessor();
    prepare (*p, 48000.0, 256);
    prepare (*reference, 48000.0, 256);

    const auto source = sineSource (300.0, 48000.0);
    // Samples 3000, 3001 and 3002 have remainders 0, 1 and 2, so each of the three values is used
    // once, in order.
    const auto huge = [] (long long i) { return i >= 3000 && i < 3003; };
    const float values[] = { 1.0e30f, -3.0e38f, 5000.0f };

    const auto out = run (
        *p, [&] (int, long long i) { return huge (i) ? values[i % 3] : source (0, i); }, 40, 256);
    // The ceiling is 1000, since 10 to the power of 60 / 20 is 1000, and the sign is kept: the
    // reference hears 1000, -1000 and 1000.
    const auto expected = run (
        *reference,
        [&] (int, long long i) { return huge (i) ? std::copysign (1000.0f, values[i % 3]) : source (0, i); },
        40, 256);

    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < out[ch].size(); ++i)
            ASSERT_EQ (out[ch][i], expected[ch][i]) << ch << ", " << i;

    for (const auto& channel : out)
        for (const auto x : channel)
            ASSERT_TRUE (std::isfinite (x));

    EXPECT_TRUE (std::isfinite (p->levelLeft.peak.load()));
    EXPECT_TRUE (std::isfinite (p->levelLeft.rms.load()));
}

//==============================================================================
namespace
{
// The output of a run together with the active slot as read after each block, so entry b belongs
// to block b.
struct FadeRun
{
    Signal out;
    std::vector<int> activeAfterBlock;
};

// Plays one block per call to run, because the active slot has to be read between blocks. A change
// made for block b is in place before that block is processed, and the shared position keeps the
// source continuous. It expects a stereo processor.
FadeRun runWithChanges (VarirodavAudioProcessor& p, const Source& source, int numBlocks, int blockSize,
                        const std::function<void (int block)>& change)
{
    FadeRun result;
    result.out.resize (2);
    long long position = 0;

    for (int b = 0; b < numBlocks; ++b)
    {
        change (b);
        const auto block = run (p, source, 1, blockSize, position);

        for (std::size_t ch = 0; ch < 2; ++ch)
            result.out[ch].insert (result.out[ch].end(), block[ch].begin(), block[ch].end());

        result.activeAfterBlock.push_back (p.getActiveModelSlot());
    }

    return result;
}
} // namespace

// Compares a run that changes its model with one that does not. The sequence lasts 12 blocks: four
// to fade out, four of silence and four to fade in. The swap has to fall into the silence, where
// it cannot be heard.
TEST (EngineModelSwitch, TwelveBlockFadeSwapsTheModelInTheSilence)
{
    constexpr int blockSize = 512, settle = 30;
    const auto source = sineSource (700.0, 48000.0);

    auto p = makeProcessor();
    auto reference = makeProcessor();
    prepare (*p, 48000.0, blockSize);
    prepare (*reference, 48000.0, blockSize);
    // The default controls are ratio 1 and decay 2, which gives 70 + 1 + 2 = 73. The 30 blocks
    // before the change let the fade sequence of a fresh processor finish.
    ASSERT_EQ (p->getActiveModelSlot(), 73);

    // Ratio 1 to 4 at decay 2 keeps the makeup trim, so the only difference
    // from the steady run is the fade itself.
    const auto moved = runWithChanges (*p, source, settle + 14, blockSize,
                                       [&] (int b)
                                       {
                                           if (b == settle)
                                               setParameter (*p, ParameterIDs::ratio, 4.0f);
                                       });
    const auto steady = runWithChanges (*reference, source, settle + 14, blockSize, [] (int) {});

    // Turns a block counted from the change, and a sample in it, into an index into the whole
    // output.
    const auto at = [&] (int block, int i)
    { return static_cast<std::size_t> ((settle + block) * blockSize + i); };

    // Blocks 0-3 after the move: the old model fades out along linear ramps.
    for (int block = 0; block < 4; ++block)
    {
        EXPECT_EQ (moved.activeAfterBlock[static_cast<std::size_t> (settle + block)], 73) << block;

        for (int i = 0; i < blockSize; i += 37)
        {
            // Each block lowers the gain by a quarter, sample by sample: block 2 starts at 0.5 and
            // halfway through it the gain is 0.375. The last of the four blocks ramps down to
            // zero.
            const auto gain =
                1.0f - 0.25f * static_cast<float> (block) - 0.25f * static_cast<float> (i) / blockSize;

            for (std::size_t ch = 0; ch < 2; ++ch)
                ASSERT_NEAR (moved.out[ch][at (block, i)], gain * steady.out[ch][at (block, i)], 2e-6f)
                    << "block " << block << ", sample " << i;
        }
    }

    // Blocks 4-7: silence, with the new pair installed at the first of them.
    for (int block = 4; block < 8; ++block)
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (moved.out[ch][at (block, i)], 0.0f) << "block " << block;

    // Ratio 4 and decay 2 give offset 1 + 18 + 2 = 21. The slot is read after the first silent
    // block, so the swap must have happened within it.
    EXPECT_EQ (moved.activeAfterBlock[static_cast<std::size_t> (settle + 4)], 70 + 21);
    EXPECT_EQ (p->getPendingModelSlot(), 70 + 21);

    // Blocks 8-11: the new model fades in from silence.
    EXPECT_EQ (moved.out[0][at (8, 0)], 0.0f);
    // The exact shape of the fade-in is left open, since the new model sounds different from the
    // reference. Only a rising level from block to block is required.
    double previous = 0.0;

    for (int block = 8; block < 12; ++block)
    {
        const auto level = rms (moved.out[0], at (block, 0), blockSize);
        EXPECT_GT (level, previous) << block;
        previous = level;
    }

    EXPECT_EQ (p->fadeCounter.load(), 0);
}

// The change at block 20 alone would install slot 74 at block 24, four blocks later. The second
// change at block 22 sets the counter back to 12, so the swap moves to block 26 and installs 70 +
// 1 + 4 = 75. Slot 74 must never become active.
TEST (EngineModelSwitch, AChangeDuringTheFadeRestartsItAndOnlyTheLastSelectionIsInstalled)
{
    auto p = makeProcessor();
    prepare (*p, 48000.0, 256);
    const auto source = sineSource (700.0, 48000.0);

    const auto result = runWithChanges (*p, source, 60, 256,
                                        [&] (int b)
                                        {
                                            if (b == 20)
                                                setParameter (*p, ParameterIDs::decay, 3.0f);
                                            if (b == 22)
                                                setParameter (*p, ParameterIDs::decay, 4.0f);
                                        });

    EXPECT_EQ (std::count (result.activeAfterBlock.begin(), result.activeAfterBlock.end(), 74), 0);
    EXPECT_EQ (result.activeAfterBlock[25], 73) << "the restart at 12 delays the switch";
    EXPECT_EQ (result.activeAfterBlock[26], 75);
    EXPECT_EQ (result.activeAfterBlock.back(), 75);
}

// The trigger for the sequence is a change of the controls, not a change of the slot. The counter
// is set to 12 and the same block already uses one step, so it reads 11 after the first block.
TEST (EngineModelSwitch, EveryChangeOfTheControlsReplaysTheSequence)
{
    auto p = makeProcessor();
    prepare (*p, 44100.0, 256);
    setParameter (*p, ParameterIDs::ratio, 0.0f);
    const auto source = sineSource (700.0, 44100.0);
    run (*p, source, 20, 256);
    EXPECT_EQ (p->fadeCounter.load(), 0);

    setParameter (*p, ParameterIDs::decay, 4.0f); // same slot with ratio 0
    run (*p, source, 1, 256);
    EXPECT_EQ (p->fadeCounter.load(), 11);
    EXPECT_EQ (p->getPendingModelSlot(), 0);

    // Power off: the change waits for the first block with power on.
    run (*p, source, 12, 256);
    // With power off the changed ratio is not acted on, and the counter stays at 0 for all three
    // blocks.
    setParameter (*p, ParameterIDs::power, 0.0f);
    setParameter (*p, ParameterIDs::ratio, 1.0f);
    run (*p, source, 3, 256);
    EXPECT_EQ (p->fadeCounter.load(), 0);
    setParameter (*p, ParameterIDs::power, 1.0f);
    run (*p, source, 1, 256);
    EXPECT_EQ (p->fadeCounter.load(), 11);
    // Ratio 1 set during the power-off and decay 4 set earlier give 1 + 4 = 5 in the group
    // starting at 0.
    EXPECT_EQ (p->getPendingModelSlot(), 1 + 4);
}

TEST (EngineModelSwitch, NoModelIsRunWhereNoneIsSelected)
{
    // 32 kHz: no group. Moving the model controls neither fades nor selects.
    auto p = makeProcessor();
    prepare (*p, 32000.0, 256);
    const auto source = sineSource (700.0, 32000.0);
    // Runs the counter down from the value left by the preparation, so the zero expected below
    // shows that the ratio change started nothing.
    run (*p, source, 10, 256);
    setParameter (*p, ParameterIDs::ratio, 3.0f);
    run (*p, source, 1, 256);
    EXPECT_EQ (p->fadeCounter.load(), 0);
    EXPECT_FALSE (p->isModelLoaded());

    // An editor toggle before any selection replays the fade with nothing to install.
    p->fadeCounter.store (12);
    // Long enough to pass the point in the sequence where a pending model would be installed. With
    // no selection the active slot has to stay at -1.
    const auto out = run (*p, source, 14, 256);
    EXPECT_EQ (p->getActiveModelSlot(), -1);
    EXPECT_TRUE (std::isfinite (rms (out[0], 0, out[0].size())));

    // Ultra on at 32 kHz selects the high-rate group; until the switch the
    // active pair is empty and nothing runs.
    setParameter (*p, ParameterIDs::ultra, 1.0f);
    run (*p, source, 1, 256);
    EXPECT_TRUE (p->isModelLoaded());
    // Ratio 3 and the default decay 2 give 1 + 12 + 2 = 15. The selection is known after the first
    // block, but the swap waits for the fifth, the first silent one.
    EXPECT_EQ (p->getPendingModelSlot(), 40 + 15);
    EXPECT_EQ (p->getActiveModelSlot(), -1);
    run (*p, source, 4, 256);
    EXPECT_EQ (p->getActiveModelSlot(), 40 + 15);
}

//==============================================================================
namespace
{
/** Gain in dB and sign of the correlation of a 1 kHz sine through the chain
    at 32 kHz, where no model runs and the chain is linear. */
std::pair<double, double> linearChainGain (const std::vector<std::pair<const char*, float>>& settings)
{
    // Measures the last 8000 of 40960 samples, which begin more than a second in, after the gain
    // ramps. At 32 samples a period that is 250 whole periods, so no partial period distorts the
    // RMS. The run is also too short for a first update of the auto-gain tracker, so only the
    // static makeup is measured.
    auto p = makeProcessor();

    for (const auto& [id, value] : settings)
        setParameter (*p, id, value);

    prepare (*p, 32000.0, 512);
    const auto source = sineSource (1000.0, 32000.0);
    const auto out = run (*p, source, 80, 512);
    const auto tail = static_cast<std::size_t> (8000);
    const auto start = out[0].size() - tail;
    // The chain has no latency at this rate, so input and output can be multiplied sample by
    // sample. A negative sum means the output is inverted.
    double correlation = 0.0;

    for (std::size_t i = start; i < out[0].size(); ++i)
        correlation +=
            static_cast<double> (out[0][i]) * static_cast<double> (source (0, static_cast<long long> (i)));

    std::vector<float> in (out[0].size());

    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = source (0, static_cast<long long> (i));

    return { 20.0 * std::log10 (rms (out[0], start, tail) / rms (in, start, tail)), correlation };
}
} // namespace

// Checks the static gain of the whole chain for several settings. The expected level is a plain
// sum in dB, as drive, makeup and output level multiply, and an RMS cannot tell a negative level
// from a positive one, so the sign is checked through the correlation.
TEST (EngineOutputStage, MakeupLevelAndMixFollowTheTables)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        double expectedDb;
        bool inverted;
    };

    // drive (dB) + makeup (dB) + output level (dB)
    const Case cases[] = {
        { "defaults: makeup 36 - 5.85822 dB", {}, -40.0 + 30.14178, false },
        { "ratio 3, decay 4",
          { { ParameterIDs::ratio, 3.0f }, { ParameterIDs::decay, 4.0f } },
          -40.0 + 36.0 - 0.276517,
          false },
        { "hammer on, ratio 0: drive 0.51, level 1.5",
          { { ParameterIDs::hammer, 1.0f }, { ParameterIDs::ratio, 0.0f } },
          20.0 * std::log10 (0.51) - 0.9 * 20.0 * std::log10 (0.51) - 14.996 + 20.0 * std::log10 (1.5),
          false },
        { "auto gain off: makeup equals the drive, level 1.5",
          { { ParameterIDs::autoGain, 0.0f } },
          -40.0 - 40.0 + 20.0 * std::log10 (1.5),
          false },
        { "auto gain off, hammer on, output 0: level -0.5",
          { { ParameterIDs::autoGain, 0.0f }, { ParameterIDs::hammer, 1.0f }, { ParameterIDs::outP, 0.0f } },
          2.0 * 20.0 * std::log10 (0.51) + 20.0 * std::log10 (0.5),
          true },
        { "output trim -6 dB", { { ParameterIDs::outtrim, -6.0f } }, -40.0 + 30.14178 - 6.0, false },
        { "dry only", { { ParameterIDs::drymix, 0.0f } }, 0.0, false },
        { "dry only, trimmed",
          { { ParameterIDs::drymix, 0.0f }, { ParameterIDs::outtrim, 3.0f } },
          3.0,
          false },
    };

    // The defaults give -40 + 30.14 = -9.86 dB. With hammer on and ratio 0 the drive of 0.51 is
    // -5.85 dB, nine tenths of which the makeup takes back: -5.85 + 5.26 - 15.00 + 3.52 = -12.06
    // dB. A level of -0.5 with auto gain off counts as 0.5 in the sum and turns the polarity over.
    for (const auto& c : cases)
    {
        const auto [gainDb, correlation] = linearChainGain (c.settings);
        EXPECT_NEAR (gainDb, c.expectedDb, 0.05) << c.what;
        EXPECT_EQ (correlation < 0.0, c.inverted) << c.what;
    }
}

TEST (EngineOutputStage, DryGainRampsWhileTheWetFractionSwitchesAtOnce)
{
    auto p = makeProcessor();
    setParameter (*p, ParameterIDs::autoGain, 0.0f); // a wet path 76 dB down: the output is the dry part
    prepare (*p, 32000.0, 320);
    const auto source = sineSource (1000.0, 32000.0);
    long long position = 0;
    // The first 40 blocks let the starting ramps and the fade sequence end while the output is
    // still wet only.
    run (*p, source, 40, 320, position);

    setParameter (*p, ParameterIDs::drymix, 50.0f);
    // The input is now a constant 1, so the output reads as the dry gain itself. The 3840 samples
    // reach past the end of the ramp, where sample 3500 must sit at 0.5, after 0.25 at sample
    // 1599.
    const auto out = run (
        *p, [] (int, long long) { return 1.0f; }, 12, 320, position);

    // 0.1 s at 32 kHz: 3200 samples from 0 to 0.5.
    for (const std::size_t i :
         { std::size_t{ 0 }, std::size_t{ 1599 }, std::size_t{ 3199 }, std::size_t{ 3500 } })
        EXPECT_NEAR (out[0][i], std::min (0.5f, 0.5f * static_cast<float> (i + 1) / 3200.0f), 2e-3f) << i;
}

//==============================================================================
TEST (EngineMeters, PowerOnMetersFollowTheOutputAndTheNeedleRestsAtRatioZero)
{
    // After one preparation at this rate the needle starts at 0.25. With ratio 0 it has to climb
    // to exactly 1 without ever dropping, even though a loud signal is playing.
    auto p = makeProcessor (1);
    setParameter (*p, ParameterIDs::ratio, 0.0f);
    prepare (*p, 44100.0, 512);
    std::vector<float> needle;
    long long position = 0;
    const auto source = sineSource (1000.0, 44100.0, 0.9f);

    // Long enough for the 0.3 s output-level ramp to leave the 25-block window.
    for (int b = 0; b < 80; ++b)
    {
        const auto out = run (*p, source, 1, 512, position);
        needle.push_back (p->needleValue.load());

        if (b == 79)
        {
            // The meter looks at a longer stretch than one block, hence a tolerance of 5 percent
            // against the RMS of the last block.
            EXPECT_NEAR (p->levelLeft.rms.load(), rms (out[0], 0, 512), 0.05 * rms (out[0], 0, 512));
            EXPECT_GE (p->levelLeft.peak.load(), static_cast<float> (rms (out[0], 0, 512)));
        }
    }

    EXPECT_TRUE (std::is_sorted (needle.begin(), needle.end()));
    EXPECT_EQ (needle.back(), 1.0f);
    EXPECT_EQ (p->levelLeft.rms.load(), p->levelRight.rms.load());
    EXPECT_EQ (p->levelLeft.peak.load(), p->levelRight.peak.load());
}

// A needle value of 1 is rest, and a lower value means a larger swing. The helper plays 60 blocks
// of a sine, notes the needle, then records it over 40 blocks of silence to see it return.
TEST (EngineMeters, TheNeedleLeavesRestWithSignalAndReturnsInSilence)
{
    const auto needleAfter = [] (float amplitude, bool prePost, float ratio)
    {
        auto p = makeProcessor();
        setParameter (*p, ParameterIDs::ratio, ratio);
        setParameter (*p, ParameterIDs::prePost, prePost ? 1.0f : 0.0f);
        prepare (*p, 44100.0, 512);
        long long position = 0;
        run (*p, sineSource (500.0, 44100.0, amplitude), 60, 512, position);
        const auto loaded = p->needleValue.load();

        std::vector<float> returning;

        for (int b = 0; b < 40; ++b)
        {
            run (
                *p, [] (int, long long) { return 0.0f; }, 1, 512, position);
            returning.push_back (p->needleValue.load());
        }

        return std::pair{ loaded, returning };
    };

    const auto [quiet, quietReturn] = needleAfter (0.05f, true, 1.0f);
    const auto [loud, loudReturn] = needleAfter (0.8f, true, 1.0f);
    EXPECT_LT (quiet, 1.0f);
    EXPECT_GT (quiet, 0.0f);
    EXPECT_LT (loud, quiet) << "a louder input swings the needle further";
    // The return must be steady, with no step back down, and must end exactly at 1 rather than
    // merely close to it.
    EXPECT_TRUE (std::is_sorted (loudReturn.begin(), loudReturn.end()));
    EXPECT_EQ (loudReturn.back(), 1.0f);

    // Ratio 0 holds the needle at rest, unless the stage order adds the
    // extra step toward the reading.
    EXPECT_EQ (needleAfter (0.5f, true, 0.0f).first, 1.0f);
    EXPECT_LT (needleAfter (0.5f, false, 0.0f).first, 1.0f);
}

// Renders the same two tones with the tone stages on either side of the model. Linear stages can
// trade places without changing the result, so a difference can only come from the model. The
// low-pass at 8 kHz lies between the tones at 1 and 11 kHz, so the order decides how much of the
// upper one the model gets.
TEST (EngineFrame, StageOrderMattersOnlyThroughTheModel)
{
    const auto render = [] (double rate, bool prePost)
    {
        auto p = makeProcessor();
        setParameter (*p, ParameterIDs::prePost, prePost ? 1.0f : 0.0f);
        setParameter (*p, ParameterIDs::lowPass, 8000.0f);
        setParameter (*p, ParameterIDs::drive, 0.5f);
        setParameter (*p, ParameterIDs::hammer, 1.0f);
        prepare (*p, rate, 512);
        return run (
            *p,
            [rate] (int, long long i)
            {
                const auto t = static_cast<double> (i) / rate;
                return static_cast<float> (0.4 * std::sin (2.0 * M_PI * 1000.0 * t) +
                                           0.4 * std::sin (2.0 * M_PI * 11000.0 * t));
            },
            120, 512);
    };

    // Relative RMS difference of the left channels, with the first signal as the measure. Only the
    // second half counts, which leaves out the fades and ramps at the start.
    const auto difference = [] (const Signal& a, const Signal& b)
    {
        double diff = 0.0, level = 0.0;

        for (std::size_t i = a[0].size() / 2; i < a[0].size(); ++i)
        {
            diff += std::pow (static_cast<double> (a[0][i] - b[0][i]), 2.0);
            level += std::pow (static_cast<double> (a[0][i]), 2.0);
        }

        return std::sqrt (diff / level);
    };

    // No model runs at 32 kHz: every stage is linear, and both orders agree.
    EXPECT_LT (difference (render (32000.0, true), render (32000.0, false)), 2e-3);

    auto& bank = sharedProcessor();

    if (!isPlaceholderModel (bank, 9))
    {
        // The model sees the 11 kHz tone only when the low-pass comes after it.
        EXPECT_GT (difference (render (44100.0, true), render (44100.0, false)), 1e-2);
    }
}

TEST (EngineOutputStage, GainChangesRampOverTheirOwnTimes)
{
    struct Case
    {
        const char* id;
        float from, to;
        int rampSamples; // at 32 kHz
        double ratio;    // final over initial output amplitude
    };

    const Case cases[] = {
        { ParameterIDs::intrim, 0.0f, 12.0f, 3200, std::pow (10.0, 12.0 / 20.0) },
        { ParameterIDs::outtrim, 0.0f, -6.0f, 3200, std::pow (10.0, -6.0 / 20.0) },
        { ParameterIDs::outP, 1.0f, 2.0f, 9600, 2.0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeProcessor (1);
        setParameter (*p, c.id, c.from);
        prepare (*p, 32000.0, 320);
        long long position = 0;
        const auto source = sineSource (1000.0, 32000.0, 0.25f);
        // 100 blocks of 320 samples are exactly 1000 periods of the sine, so the next run starts
        // on a period boundary and the windows of 32 samples below line up with the periods.
        const auto before = run (*p, source, 100, 320, position);
        setParameter (*p, c.id, c.to);
        const auto out = run (*p, source, 40, 320, position);

        // Peak of each 1 ms period (32 samples) along the ramp.
        const auto periodPeak = [&out] (std::size_t period)
        {
            // Every period is sampled at the same phases, so the ratio of two peaks is the ratio
            // of the gains.
            auto peak = 0.0f;

            for (std::size_t i = period * 32; i < period * 32 + 32; ++i)
                peak = std::max (peak, std::abs (out[0][i]));

            return static_cast<double> (peak);
        };

        auto first = 0.0;

        // The last full period before the change gives the starting level.
        for (auto i = before[0].size() - 32; i < before[0].size(); ++i)
            first = std::max (first, static_cast<double> (std::abs (before[0][i])));

        const auto last = periodPeak (out[0].size() / 32 - 1);
        EXPECT_NEAR (last / first, c.ratio, 0.01 * c.ratio) << c.id;

        // The ramps last 100 or 300 periods, so the midpoint is at period 50 or 150, where a
        // linear ramp has covered half the way.
        const auto rampPeriods = static_cast<std::size_t> (c.rampSamples / 32);
        const auto halfway = periodPeak (rampPeriods / 2);
        EXPECT_NEAR (halfway, first + 0.5 * (last - first), 0.03 * std::abs (last - first))
            << c.id << ": linear ramp";
        EXPECT_NEAR (periodPeak (rampPeriods + 1), last, 0.005 * last) << c.id << ": done after the ramp";
        // Ten periods before the end a tenth of the short ramp is still to come, and about 3
        // percent of the long one. Both are clearly above the 1 percent limit, so a ramp that is
        // too short fails here.
        EXPECT_GT (std::abs (periodPeak (rampPeriods - 10) - last), 0.01 * std::abs (last - first))
            << c.id << ": not done before";
    }
}

// Prepares with a block size of zero and then plays blocks of 64 samples. The RMS meters have to
// stay at zero while the peak meter works, and the output must remain finite.
TEST (EngineMeters, APreparedBlockSizeOfZeroLeavesTheRmsAtZero)
{
    auto p = makeProcessor();
    prepare (*p, 44100.0, 0);
    const auto out = run (*p, sineSource (1000.0, 44100.0), 4, 64);
    EXPECT_EQ (p->levelLeft.rms.load(), 0.0f);
    EXPECT_EQ (p->levelRight.rms.load(), 0.0f);
    EXPECT_GT (p->levelLeft.peak.load(), 0.0f);
    EXPECT_TRUE (std::isfinite (rms (out[0], 0, out[0].size())));
}

// The tracker counts in measurements of 512 samples, whatever the host's block size. Blocks in
// which the wet path is faded must not advance it, or the makeup would learn from a level that the
// fade has lowered.
TEST (EngineAutoGain, BlocksOfTheFadeSequenceAreNotMeasured)
{
    auto p = makeProcessor();
    prepare (*p, 44100.0, 256);
    long long position = 0;
    const auto source = sineSource (300.0, 44100.0);

    // The first block selects the model and runs the whole 12-block sequence.
    run (*p, source, 12, 256, position);
    EXPECT_EQ (p->getAutoGainTracker().agBlockCount, 0);
    EXPECT_EQ (p->getAutoGainTracker().getSamplesToNextBlock(), 512);
    // 768 samples: one measurement and half of the next.
    run (*p, source, 3, 256, position);
    // The 768 samples fill one measurement of 512 and leave 256 toward the next, of which another
    // 256 are still to come.
    EXPECT_EQ (p->getAutoGainTracker().agBlockCount, 1);
    EXPECT_EQ (p->getAutoGainTracker().getSamplesToNextBlock(), 256);

    // Model changes every few blocks keep the wet path faded; the tracker
    // neither counts those blocks nor moves.
    for (int i = 0; i < 100; ++i)
    {
        // Each step picks a different decay, and six blocks are fewer than the twelve of the
        // sequence, so the fade restarts before it can end. The 600 blocks hold 153600 samples,
        // enough for an update of the tracker if they were counted.
        setParameter (*p, ParameterIDs::decay, static_cast<float> (i % 6));
        run (*p, source, 6, 256, position);
    }

    EXPECT_EQ (p->getAutoGainTracker().agBlockCount, 1);
    EXPECT_EQ (p->getAutoGainTracker().getSamplesToNextBlock(), 256);
    EXPECT_EQ (p->getAutoGainTracker().agLevelDifference, 0.0f);
}
