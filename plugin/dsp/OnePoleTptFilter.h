#pragma once

#include "FilterLimits.h"

#include <cmath>
#include <cstddef>
#include <vector>

/** First-order trapezoidal-integrator (topology-preserving) filter with one
    integrator state per channel; the same object gives the high-pass or the
    low-pass output. */
struct OnePoleTptFilter
{
    float invSampleRate = 0.0f;
    float g = 0.0f;
    float norm = 0.0f;
    std::vector<float> state;

    /** Sets the sample period and sizes the state to numChannels, keeping the
        entries that already exist; new ones start at 0. */
    void prepare (double sampleRate, int numChannels)
    {
        invSampleRate = static_cast<float> (1.0 / sampleRate);
        state.resize (static_cast<std::size_t> (numChannels), 0.0f);
    }

    void reset() noexcept { std::fill (state.begin(), state.end(), 0.0f); }

    /** The cutoff is kept below half the sample rate, where the tangent term
        stays finite and positive and the filter stable. */
    void setCutoff (float frequency) noexcept
    {
        const auto limited =
            invSampleRate > 0.0f
                ? zandek::dsp::limitFilterFrequency (frequency, 1.0 / static_cast<double> (invSampleRate))
                : 0.0f;
        g = std::tan (invSampleRate * 3.14159265f * limited);
        norm = 1.0f / (1.0f + g);
    }

    float processHighPass (std::size_t channel, float x) noexcept { return highPassStep (state[channel], x); }
    float processLowPass (std::size_t channel, float x) noexcept { return lowPassStep (state[channel], x); }

    /** The same steps on a state the caller holds. */
    float highPassStep (float& s, float x) const noexcept
    {
        const auto y = (x - s) * norm;
        s = 2.0f * (x - y) - s;
        return y;
    }

    float lowPassStep (float& s, float x) const noexcept
    {
        const auto y = (g * x + s) * norm;
        s = 2.0f * y - s;
        return y;
    }
};
