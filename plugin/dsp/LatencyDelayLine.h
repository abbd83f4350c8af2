#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** A whole-sample delay for several channels, allocated once in prepare. It
    stands in for the oversampler's delay in blocks that do not run the
    oversampler, so that the output keeps the latency the host was told. */
class LatencyDelayLine
{
public:
    void prepare (int numChannelsToUse, int delayInSamples)
    {
        numChannels = static_cast<std::size_t> (std::max (numChannelsToUse, 0));
        length = static_cast<std::size_t> (std::max (delayInSamples, 0));
        memory.assign (numChannels * length, 0.0f);
        position = 0;
    }

    void reset() noexcept
    {
        std::fill (memory.begin(), memory.end(), 0.0f);
        position = 0;
    }

    int getDelay() const noexcept { return static_cast<int> (length); }

    /** Delays the first channels of the block in place; channels beyond the
        prepared count are left alone. */
    void process (float* const* channels, int channelCount, int numSamples) noexcept
    {
        run (channels, channels, channelCount, numSamples);
    }

    /** Feeds the block into the delay without changing it, so that the line
        holds the recent past when a later block reads from it. */
    void write (const float* const* channels, int channelCount, int numSamples) noexcept
    {
        run (channels, nullptr, channelCount, numSamples);
    }

private:
    void run (const float* const* input, float* const* output, int channelCount, int numSamples) noexcept
    {
        if (length == 0 || numSamples <= 0)
            return;

        const auto count = std::min (numChannels, static_cast<std::size_t> (std::max (channelCount, 0)));
        const auto n = static_cast<std::size_t> (numSamples);

        for (std::size_t ch = 0; ch < count; ++ch)
        {
            auto* line = memory.data() + ch * length;
            const auto* in = input[ch];
            auto* out = output != nullptr ? output[ch] : nullptr;
            auto index = position;

            for (std::size_t i = 0; i < n; ++i)
            {
                const auto delayed = line[index];
                line[index] = in[i];

                if (out != nullptr)
                    out[i] = delayed;

                if (++index == length)
                    index = 0;
            }
        }

        position = (position + n) % length;
    }

    std::vector<float> memory;
    std::size_t numChannels = 0, length = 0, position = 0;
};
