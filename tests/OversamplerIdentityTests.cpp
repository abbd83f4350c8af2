// The chain's oversampler stands in for the framework's half-band FIR
// oversampler; these tests run both side by side, with a nonlinearity between
// upsampling and downsampling as the model would be, and require the same
// samples bit for bit.

#include "dsp/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// One run of both oversamplers. The factor is two to the power of factorExponent, so 1 means 2x
// and 0 means no rate change.
struct Case
{
    const char* what;
    int numChannels;
    int factorExponent;
    // Both oversamplers are prepared for this length and both buffers are allocated with it, so no
    // entry of blockSizes may exceed it.
    int maximumBlock;
    std::vector<int> blockSizes;
    bool resetHalfway = false;
};

// Both ends of the range are inclusive, so empty blocks can turn up among the sizes. The fixed
// seed makes a failing block number repeatable.
std::vector<int> randomSizes (unsigned seed, int count, int maximum)
{
    std::mt19937 random (seed);
    std::vector<int> sizes;

    for (int i = 0; i < count; ++i)
        sizes.push_back (std::uniform_int_distribution<int> (0, maximum) (random));

    return sizes;
}

/** A stand-in for the model: a saturation that also mixes the channels' sample
    positions, so that any misplaced upsampled sample shows. */
void shape (juce::dsp::AudioBlock<float> block)
{
    for (std::size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        auto* x = block.getChannelPointer (ch);

        // The added offset cycles from 0 to 0.006 with the index: a zero input at index 8 becomes
        // 0.001, at index 9 it becomes 0.002.
        for (std::size_t i = 0; i < block.getNumSamples(); ++i)
            x[i] = std::tanh (1.5f * x[i]) + 0.001f * static_cast<float> (i % 7);
    }
}

// Comparing bytes is stricter than comparing floats, since 0.0f and -0.0f count as different. With
// n at 0 the result is true.
bool sameBits (const float* a, const float* b, std::size_t n)
{
    return std::memcmp (a, b, n * sizeof (float)) == 0;
}
} // namespace

TEST (OversamplerIdentity, MatchesTheFrameworksHalfBandOversamplerBitForBit)
{
    const Case cases[] = {
        { "stereo 2x, 512-sample blocks", 2, 1, 512, std::vector<int> (40, 512) },
        { "mono 2x, blocks of 0 to 700 samples", 1, 1, 700, randomSizes (3, 300, 700) },
        { "stereo 2x, single samples", 2, 1, 64, std::vector<int> (2000, 1) },
        { "stereo 2x, blocks shorter than the filter, reset halfway", 2, 1, 32, randomSizes (5, 400, 32),
          true },
        { "stereo without oversampling", 2, 0, 256, randomSizes (9, 50, 256) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto channels = static_cast<std::size_t> (c.numChannels);
        const auto exponent = static_cast<std::size_t> (c.factorExponent);

        juce::dsp::Oversampling<float> framework (
            channels, exponent, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false);
        HalfBandOversampler ours (channels, exponent);
        framework.initProcessing (static_cast<std::size_t> (c.maximumBlock));
        ours.initProcessing (static_cast<std::size_t> (c.maximumBlock));
        EXPECT_EQ (ours.getLatencyInSamples(), framework.getLatencyInSamples());

        std::mt19937 random (17);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        juce::AudioBuffer<float> a (c.numChannels, c.maximumBlock), b (c.numChannels, c.maximumBlock);
        bool allSame = true;
        std::size_t block = 0;

        for (const auto n : c.blockSizes)
        {
            // With 400 sizes this falls before block 200. Both sides must drop their filter
            // history at the same point, or their outputs would part from here on.
            if (c.resetHalfway && block == c.blockSizes.size() / 2)
            {
                framework.reset();
                ours.reset();
            }

            for (int ch = 0; ch < c.numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, noise (random) + 0.5f * std::sin (0.05f * static_cast<float> (i)));

            b.makeCopyOf (a, true);
            // The sub-blocks are views into a and b, not copies, so the downsampled result lands
            // in the buffers themselves.
            auto blockA = juce::dsp::AudioBlock<float> (a).getSubBlock (0, static_cast<std::size_t> (n));
            auto blockB = juce::dsp::AudioBlock<float> (b).getSubBlock (0, static_cast<std::size_t> (n));

            auto upA = framework.processSamplesUp (blockA);
            auto upB = ours.processSamplesUp (blockB);
            // The comparison below reads upA's sample count from both pointers, so the lengths
            // have to agree first.
            ASSERT_EQ (upA.getNumSamples(), upB.getNumSamples());

            // A mismatch is only remembered here and reported after downsampling, so the failure
            // message covers both stages of the block.
            for (std::size_t ch = 0; ch < channels; ++ch)
                allSame = allSame && sameBits (upA.getChannelPointer (ch), upB.getChannelPointer (ch),
                                               upA.getNumSamples());

            shape (upA);
            shape (upB);
            framework.processSamplesDown (blockA);
            ours.processSamplesDown (blockB);

            for (std::size_t ch = 0; ch < channels; ++ch)
                allSame = allSame && sameBits (blockA.getChannelPointer (ch), blockB.getChannelPointer (ch),
                                               static_cast<std::size_t> (n));

            // A failed assertion leaves the whole test, so the block named is the first that
            // differs and later cases do not run.
            ASSERT_TRUE (allSame) << "first difference in block " << block << " of " << n << " samples";
            ++block;
        }
    }
}
