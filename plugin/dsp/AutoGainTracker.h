#pragma once

#include <algorithm>
#include <cmath>

/** Slowly learns the level difference between the block input and the wet
    signal as it leaves the makeup stage, over runs of 200 blocks.

    The processed level it is given is measured before the makeup gain, so the
    caller passes the makeup this block applies; the difference then settles
    at the makeup's residual error instead of chasing its own correction. */
struct AutoGainTracker
{
    static constexpr int blocksPerUpdate = 200;
    static constexpr float silenceThresholdDb = -60.0f;
    static constexpr float differenceLimitDb = 24.0f;

    float agInputDbSum = 0.0f;
    float agOutputDbSum = 0.0f;
    int agBlockCount = 0;
    float agSmoothing = 0.05f;
    float agLevelDifference = 0.0f;

    /** Linear levels in, -100 dB floor. Blocks whose input is below -60 dBFS
        are not counted: silence must not pull the gain. */
    void addBlock (float inputLevel, float processedLevel, float makeupDb) noexcept
    {
        const auto inputDb = toDecibels (inputLevel);
        const auto outputDb = toDecibels (processedLevel) + makeupDb;

        if (inputDb < silenceThresholdDb || !std::isfinite (inputDb) || !std::isfinite (outputDb))
            return;

        agInputDbSum += inputDb;
        agOutputDbSum += outputDb;

        if (++agBlockCount < blocksPerUpdate)
            return;

        const auto meanIn = agInputDbSum / static_cast<float> (blocksPerUpdate);
        const auto meanOut = agOutputDbSum / static_cast<float> (blocksPerUpdate);
        agLevelDifference += (meanIn - meanOut - agLevelDifference) * agSmoothing;
        agLevelDifference = std::clamp (agLevelDifference, -differenceLimitDb, differenceLimitDb);
        agInputDbSum = 0.0f;
        agOutputDbSum = 0.0f;
        agBlockCount = 0;
    }

    static float toDecibels (float gain) noexcept
    {
        return gain > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
    }
};
