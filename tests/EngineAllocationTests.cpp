/*
 * Checks that the audio thread neither allocates nor frees memory while processBlock runs. The
 * first test proves that the counter notices a known number of allocations and releases, which
 * gives the zeros expected by the second one their meaning. The second test plays each mode
 * through steady blocks, odd block sizes, NaN input and model changes, and adds up the counts. The
 * helper processBlocks opens a counting scope around each processBlock call alone, so the buffers
 * and vectors of the test itself stay out of the result.
 */
#include "AllocationCounter.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace
{
struct Mode
{
    const char* name;
    double sampleRate;
    int numChannels;
    std::vector<std::pair<const char*, float>> settings;
};

/** Processes blocks with the given sizes and returns what the audio thread
    allocated and released while doing so. */
allocationcounter::Counts processBlocks (VarirodavAudioProcessor& p, const std::vector<int>& blockSizes,
                                         juce::AudioBuffer<float>& buffer, long long& position,
                                         bool poison = false)
{
    juce::MidiBuffer midi;
    allocationcounter::Counts total;

    for (const auto size : blockSizes)
    {
        // Refers to the memory of buffer without copying it, so no size may exceed the number of
        // samples in buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, size);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < size; ++i)
                block.setSample (
                    ch, i, 0.4f * static_cast<float> (std::sin (0.031 * static_cast<double> (position + i))));

        // Only the left channel gets the NaN, after the sine has been written, and blocks of three
        // samples or fewer stay clean of it.
        if (poison && size > 3)
            block.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());

        // The scope opens after the block is built and filled, and the counts are read straight
        // after the call, before the test does anything else that might allocate.
        allocationcounter::Scope scope;
        p.processBlock (block, midi);
        const auto counts = scope.counts();
        total.allocations += counts.allocations;
        total.releases += counts.releases;
        position += size;
    }

    return total;
}
} // namespace

TEST (EngineAllocations, TheCounterSeesAllocations)
{
    allocationcounter::Counts counts;

    {
        allocationcounter::Scope scope;
        void* volatile raw = std::malloc (16);
        std::free (raw);
        std::vector<float> v (100);
        // Published through a volatile pointer, or an optimiser may drop the
        // allocation as unobservable.
        float* volatile observed = v.data();
        observed[7] = 1.0f;
        // Read while v is still alive: malloc and the vector make two allocations, but only the
        // malloc block has been released.
        counts = scope.counts();
    }

    EXPECT_EQ (counts.allocations, 2);
    EXPECT_EQ (counts.releases, 1);
}

TEST (EngineAllocations, ProcessBlockAllocatesNothingInAnyMode)
{
    constexpr int prepared = 256;

    const Mode modes[] = {
        { "defaults, 44.1 kHz", 44100.0, 2, {} },
        { "ultra, 44.1 kHz", 44100.0, 2, { { ParameterIDs::ultra, 1.0f } } },
        { "ultra, 48 kHz, hammer, half dry",
          48000.0,
          2,
          { { ParameterIDs::ultra, 1.0f },
            { ParameterIDs::hammer, 1.0f },
            { ParameterIDs::drymix, 50.0f } } },
        { "power off", 44100.0, 2, { { ParameterIDs::power, 0.0f } } },
        { "tone before the models, auto gain off",
          48000.0,
          2,
          { { ParameterIDs::prePost, 0.0f }, { ParameterIDs::autoGain, 0.0f } } },
        { "sections off, ratio 0",
          96000.0,
          2,
          { { ParameterIDs::lfOn, 0.0f }, { ParameterIDs::hfOn, 0.0f }, { ParameterIDs::ratio, 0.0f } } },
        { "no model group", 32000.0, 2, {} },
        { "mono", 44100.0, 1, { { ParameterIDs::ultra, 1.0f } } },
        { "mono, 88.2 kHz", 88200.0, 1, {} },
    };

    for (const auto& mode : modes)
    {
        auto p = makeProcessor (mode.numChannels);

        for (const auto& [id, value] : mode.settings)
            setParameter (*p, id, value);

        // The settings go in before the preparation, so the mode is already in force when the
        // processor sets itself up.
        prepare (*p, mode.sampleRate, prepared);
        // Holds the longest block, 4 x 256 + 17 = 1041 samples, which is more than the prepared
        // size and not a multiple of it.
        juce::AudioBuffer<float> buffer (mode.numChannels, 4 * prepared + 17);
        long long position = 0;

        // Past the first tracker update, with shorter, longer, uneven and
        // empty blocks, and a NaN at entry.
        constexpr auto blocksToFirstUpdate =
            AutoGainTracker::blocksPerUpdate * AutoGainTracker::samplesPerBlock / prepared;
        // The extra 30 blocks are needed because the tracker does not count blocks of the 12-block
        // fade sequence, which would otherwise push the first update past the end of the run.
        std::vector<int> sizes (blocksToFirstUpdate + 30, prepared);
        sizes.insert (sizes.end(), { 1, 0, 100, 4 * prepared + 17, prepared });
        auto counts = processBlocks (*p, sizes, buffer, position);
        const auto poisoned = processBlocks (*p, { prepared, prepared }, buffer, position, true);
        counts.allocations += poisoned.allocations;
        counts.releases += poisoned.releases;

        // Model changes run the fade sequence through the switch; a toggle in
        // the editor replays it.
        setParameter (*p, ParameterIDs::decay, 4.0f);
        // Fourteen blocks cover the whole 12-block fade sequence and two steady blocks after it.
        const auto afterDecay = processBlocks (*p, std::vector<int> (14, prepared), buffer, position);
        setParameter (*p, ParameterIDs::ratio, 3.0f);
        // Flips whatever the mode chose, so the switch is a real change in modes with ultra on as
        // well as off.
        setParameter (*p, ParameterIDs::ultra,
                      p->parameterState->getRawParameterValue (ParameterIDs::ultra)->load() > 0.5f ? 0.0f
                                                                                                   : 1.0f);
        const auto afterToggle = processBlocks (*p, std::vector<int> (14, prepared), buffer, position);
        p->fadeCounter.store (12);
        const auto afterEditor = processBlocks (*p, std::vector<int> (14, prepared), buffer, position);

        for (const auto& c : { afterDecay, afterToggle, afterEditor })
        {
            counts.allocations += c.allocations;
            counts.releases += c.releases;
        }

        EXPECT_EQ (counts.allocations, 0) << mode.name;
        EXPECT_EQ (counts.releases, 0) << mode.name;
    }
}
