#pragma once

#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

/** RMS over a sliding window of whole blocks: each entry holds one block's
    mean square. */
struct RMSLevelDetector
{
    std::size_t writeIndex = 0;
    std::vector<float> window;

    /** Sizes the window to cover 300 ms of blocks of blockSize samples and
        clears it. A block size of 0 or less, or a block longer than 300 ms,
        gives an empty window, which reads 0. */
    void initialize (float sampleRate, float blockSize)
    {
        const auto length =
            sampleRate > 0.0f && blockSize > 0.0f ? (sampleRate * 300.0f) / (blockSize * 1000.0f) : 0.0f;
        window.assign (static_cast<std::size_t> (length), 0.0f);
        writeIndex = 0;
    }

    /** Pushes one block's RMS and returns the RMS over the window. */
    float addBlock (float blockRms) noexcept
    {
        if (window.empty())
            return 0.0f;

        window[writeIndex] = blockRms * blockRms;
        writeIndex = (writeIndex + 1) % window.size();
        const auto sum = std::accumulate (window.begin(), window.end(), 0.0f);
        return std::sqrt (sum / static_cast<float> (window.size()));
    }
};
