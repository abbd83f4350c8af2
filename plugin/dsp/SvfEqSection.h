#pragma once

#include "FilterLimits.h"

#include <cmath>
#include <cstddef>
#include <vector>

/** Second-order equaliser section on a trapezoidal state-variable core: a low
    shelf (gain A at 0 Hz, 1 at high frequencies) or a peaking section (gain A at
    the centre frequency, 1 far from it). Both pass the signal unchanged at A = 1. */
struct SvfEqSection
{
    enum class Shape
    {
        lowShelf,
        peak
    };

    explicit SvfEqSection (Shape sectionShape) noexcept
        : shape (sectionShape)
    {
        updateCoefficients();
    }

    Shape shape;
    std::vector<float> state1, state2;
    float cutoff = 1000.0f;
    float q = 0.70710677f;
    float gain = 1.0f;
    float g = 0.0f, k = 0.0f;
    float sqrtGain = 1.0f, rootGain4 = 1.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f;
    float m1 = 0.0f, m2 = 0.0f;
    float invSampleRate = 1.0f / 44100.0f;

    /** Sets the sample period, sizes both state vectors to numChannels with
        every entry 0, and recomputes the coefficients for the new rate. */
    void prepare (double sampleRate, int numChannels)
    {
        invSampleRate = static_cast<float> (1.0 / sampleRate);
        state1.assign (static_cast<std::size_t> (numChannels), 0.0f);
        state2.assign (static_cast<std::size_t> (numChannels), 0.0f);
        updateCoefficients();
    }

    void reset() noexcept
    {
        std::fill (state1.begin(), state1.end(), 0.0f);
        std::fill (state2.begin(), state2.end(), 0.0f);
    }

    /** Frequency in Hz (kept below half the sample rate), quality factor and
        linear gain. */
    void setParameters (float frequency, float quality, float linearGain) noexcept
    {
        cutoff = frequency;
        q = quality;
        gain = linearGain;
        updateCoefficients();
    }

    float processSample (std::size_t channel, float x) noexcept
    {
        return step (state1[channel], state2[channel], x);
    }

    /** The same step on states the caller holds. */
    float step (float& s1, float& s2, float x) const noexcept
    {
        const auto d = x - s2;
        const auto bp = a1 * s1 + a2 * d;
        const auto lp = s2 + a2 * s1 + a3 * d;
        const auto hp = a1 * d - a4 * s1;
        s1 = 2.0f * bp - s1;
        s2 = 2.0f * lp - s2;
        return hp + m1 * bp + m2 * lp;
    }

    void updateCoefficients() noexcept
    {
        const auto frequency =
            zandek::dsp::limitFilterFrequency (cutoff, 1.0 / static_cast<double> (invSampleRate));
        const auto warped = std::tan (frequency * 3.14159265f * invSampleRate);
        sqrtGain = std::sqrt (gain);
        rootGain4 = std::sqrt (sqrtGain);

        if (shape == Shape::lowShelf)
        {
            g = warped / rootGain4;
            k = 1.0f / q;
            m1 = k * sqrtGain;
            m2 = gain;
        }
        else
        {
            g = warped;
            k = (1.0f / q) / sqrtGain;
            m1 = (1.0f / q) * sqrtGain;
            m2 = 1.0f;
        }

        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        a4 = a1 * (g + k);
    }
};
