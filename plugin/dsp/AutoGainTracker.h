#pragma once

#include <algorithm>
#include <array>
#include <cmath>

/** Slowly learns the level difference between the block input and the wet
    signal as it leaves the makeup stage, over runs of 200 measurements of 512
    samples each.

    The measurements are counted in audio, not in host calls: addSamples splits
    a long host block and gathers short ones into 512-sample measurements, so
    the correction moves at the same pace, and settles at the same level,
    whatever block size the host plays, exports or bounces with.

    The processed level it is given is measured before the makeup gain, so the
    caller passes the makeup this block applies; the difference then settles
    at the makeup's residual error instead of chasing its own correction. */
struct AutoGainTracker
{
    static constexpr int samplesPerBlock = 512;
    static constexpr int blocksPerUpdate = 200;
    static constexpr int maxChannels = 2;
    static constexpr float silenceThresholdDb = -60.0f;
    static constexpr float differenceLimitDb = 24.0f;

    float agInputDbSum = 0.0f;
    float agOutputDbSum = 0.0f;
    int agBlockCount = 0;
    float agSmoothing = 0.05f;
    float agLevelDifference = 0.0f;

    /** Adds numSamples of the block input and of the processed signal, which
        left the makeup stage with makeupDb applied. An update changes the
        makeup: a caller whose makeup follows the tracker gives it at most
        getSamplesToNextBlock() samples at a time, so each measurement sees
        the makeup that applied to it. Channels beyond maxChannels are not
        measured. */
    void addSamples (const float* const* input, int numInputChannels, const float* const* processed,
                     int numProcessedChannels, int numSamples, float makeupDb) noexcept
    {
        numInputChannels = std::clamp (numInputChannels, 0, maxChannels);
        numProcessedChannels = std::clamp (numProcessedChannels, 0, maxChannels);

        for (int start = 0; start < numSamples;)
        {
            const auto n = std::min (numSamples - start, getSamplesToNextBlock());

            for (int ch = 0; ch < numInputChannels; ++ch)
                inputSquares[static_cast<size_t> (ch)] += sumOfSquares (input[ch] + start, n);

            for (int ch = 0; ch < numProcessedChannels; ++ch)
                processedSquares[static_cast<size_t> (ch)] += sumOfSquares (processed[ch] + start, n);

            pendingMakeupDb += makeupDb * static_cast<float> (n);
            pendingSamples += n;
            start += n;

            if (pendingSamples == samplesPerBlock)
                completeBlock (numInputChannels, numProcessedChannels);
        }
    }

    /** Samples still missing from the measurement under way. */
    int getSamplesToNextBlock() const noexcept { return samplesPerBlock - pendingSamples; }

    /** One measurement: linear levels in, -100 dB floor. Measurements whose
        input is below -60 dBFS are not counted: silence must not pull the
        gain. */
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

private:
    // Summed as juce::AudioBuffer::getRMSLevel sums, float squares into a
    // double, so that a host block of exactly 512 samples measures as it did
    // when each call was one measurement.
    static double sumOfSquares (const float* data, int n) noexcept
    {
        auto sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += data[i] * data[i];

        return sum;
    }

    static float meanRms (const std::array<double, maxChannels>& squares, int numChannels) noexcept
    {
        if (numChannels == 0)
            return 0.0f;

        auto sum = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            sum += static_cast<float> (std::sqrt (squares[static_cast<size_t> (ch)] / samplesPerBlock));

        return sum / static_cast<float> (numChannels);
    }

    void completeBlock (int numInputChannels, int numProcessedChannels) noexcept
    {
        addBlock (meanRms (inputSquares, numInputChannels), meanRms (processedSquares, numProcessedChannels),
                  pendingMakeupDb / static_cast<float> (samplesPerBlock));
        inputSquares.fill (0.0);
        processedSquares.fill (0.0);
        pendingMakeupDb = 0.0f;
        pendingSamples = 0;
    }

    std::array<double, maxChannels> inputSquares{};
    std::array<double, maxChannels> processedSquares{};
    float pendingMakeupDb = 0.0f;
    int pendingSamples = 0;
};
