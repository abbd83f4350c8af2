#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

/** The chain's 2x oversampler: the framework's maximum-quality half-band
    equiripple FIR stage (juce::dsp::Oversampling with filterHalfBandFIREquiripple,
    maximum quality, no integer-latency delay), computed the same way, sum for
    sum, so that its output is bit for bit the framework's. It keeps each
    channel's history in one line per block instead of shifting the filter
    state by every sample, and sums several output samples side by side,
    which the compiler turns into vector code.

    A factor exponent of 0 passes the samples through, as the framework's
    one-stage dummy does. Allocates only in initProcessing. */
class HalfBandOversampler
{
public:
    HalfBandOversampler (std::size_t numChannelsToUse, std::size_t factorExponent)
        : numChannels (numChannelsToUse)
        , oversampling (factorExponent > 0)
    {
        jassert (factorExponent <= 1);

        if (oversampling)
        {
            // The framework's first-stage settings at maximum quality.
            up = *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (
                0.10f * 0.5f, -90.0f + 10.0f * 0.0f);
            down = *juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (
                0.12f * 0.5f, -75.0f + 10.0f * 0.0f);
        }
    }

    /** Sizes every buffer for blocks of up to maximumSamples and clears them. */
    void initProcessing (std::size_t maximumSamples)
    {
        maximumBlock = maximumSamples;
        const auto factor = oversampling ? std::size_t (2) : std::size_t (1);
        oversampled.setSize (static_cast<int> (numChannels), static_cast<int> (maximumSamples * factor),
                             false, false, true);
        upHistory.assign (numChannels, std::vector<float> (upHalf() + maximumSamples + tile));
        downHistory.assign (numChannels, std::vector<float> (downHalf() + maximumSamples + tile));
        oddHistory.assign (numChannels, std::vector<float> (oddDelay() + maximumSamples));
        reset();
    }

    void reset() noexcept
    {
        oversampled.clear();

        for (auto* lines : { &upHistory, &downHistory, &oddHistory })
            for (auto& line : *lines)
                std::fill (line.begin(), line.end(), 0.0f);
    }

    float getLatencyInSamples() const noexcept
    {
        if (!oversampling)
            return 0.0f;

        return static_cast<float> (up.getFilterOrder() + down.getFilterOrder()) * 0.5f / 2.0f;
    }

    /** Upsamples the block into the oversampler's own buffer and returns that
        part of it. */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
    {
        const auto n = input.getNumSamples();
        jassert (n <= maximumBlock && input.getNumChannels() <= numChannels);

        for (std::size_t ch = 0; ch < input.getNumChannels(); ++ch)
        {
            auto* out = oversampled.getWritePointer (static_cast<int> (ch));

            if (oversampling)
                upsample (input.getChannelPointer (ch), out, upHistory[ch].data(), n);
            else
                std::copy (input.getChannelPointer (ch), input.getChannelPointer (ch) + n, out);
        }

        return juce::dsp::AudioBlock<float> (oversampled).getSubBlock (0, oversampling ? 2 * n : n);
    }

    /** Downsamples the oversampler's buffer, as the model left it, into the block. */
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
    {
        const auto n = output.getNumSamples();
        jassert (n <= maximumBlock && output.getNumChannels() <= numChannels);

        for (std::size_t ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const auto* in = oversampled.getReadPointer (static_cast<int> (ch));

            if (oversampling)
                downsample (in, output.getChannelPointer (ch), downHistory[ch].data(), oddHistory[ch].data(),
                            n);
            else
                std::copy (in, in + n, output.getChannelPointer (ch));
        }
    }

private:
    static constexpr std::size_t tile = 32;

    // The framework's stage keeps the last N samples of a filter of length N
    // (N odd) and reads only every second one; these lines hold just those.
    std::size_t upHalf() const noexcept { return oversampling ? (up.getFilterOrder() + 1) / 2 : 0; }
    std::size_t downHalf() const noexcept { return oversampling ? (down.getFilterOrder() + 1) / 2 : 0; }
    std::size_t oddDelay() const noexcept { return oversampling ? downHalf() / 2 + 1 : 0; }

    /** Sample i of the result: sum over even k < half of
        (h[i + k/2] + h[i + half - k/2]) * fir[k], from 0 in order of k. The
        last tile runs full width into the lines' spare room, so that every
        inner loop has the same fixed length, and only its first n samples
        are kept. */
    static void symmetricSums (const float* h, const float* fir, std::size_t half, float* result,
                               std::size_t n) noexcept
    {
        for (std::size_t start = 0; start < n; start += tile)
        {
            float sums[tile] = {};

            for (std::size_t k = 0; k < half; k += 2)
            {
                const auto c = fir[k];
                const auto* older = h + start + k / 2;
                const auto* newer = h + start + half - k / 2;

                for (std::size_t i = 0; i < tile; ++i)
                    sums[i] += (older[i] + newer[i]) * c;
            }

            std::copy (sums, sums + std::min (tile, n - start), result + start);
        }
    }

    /** Moves the last keep samples of a line of keep + n to its front. */
    static void keepTail (float* line, std::size_t keep, std::size_t n) noexcept
    {
        if (n > 0)
            std::copy (line + n, line + n + keep, line);
    }

    void upsample (const float* x, float* out, float* h, std::size_t n) noexcept
    {
        const auto half = upHalf();
        const auto* fir = up.getRawCoefficients();

        for (std::size_t i = 0; i < n; ++i)
            h[half + i] = 2 * x[i];

        // The even outputs go to the odd slots' place first and are spread below.
        auto* even = out + n;
        symmetricSums (h, fir, half, even, n);

        const auto middle = fir[half];
        const auto odd = (half + 1) / 2;

        for (std::size_t i = 0; i < n; ++i)
        {
            out[2 * i] = even[i];
            out[2 * i + 1] = h[i + odd] * middle;
        }

        keepTail (h, half, n);
    }

    void downsample (const float* in, float* y, float* h, float* oddLine, std::size_t n) noexcept
    {
        const auto half = downHalf();
        const auto delay = oddDelay();
        const auto* fir = down.getRawCoefficients();

        for (std::size_t i = 0; i < n; ++i)
        {
            h[half + i] = in[2 * i];
            oddLine[delay + i] = in[2 * i + 1];
        }

        symmetricSums (h, fir, half, y, n);

        const auto middle = fir[half];

        for (std::size_t i = 0; i < n; ++i)
            y[i] += oddLine[i] * middle;

        keepTail (h, half, n);
        keepTail (oddLine, delay, n);
    }

    std::size_t numChannels;
    bool oversampling;
    std::size_t maximumBlock = 0;
    juce::dsp::FIR::Coefficients<float> up, down;
    juce::AudioBuffer<float> oversampled;
    std::vector<std::vector<float>> upHistory, downHistory, oddHistory;
};
