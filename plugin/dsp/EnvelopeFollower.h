#pragma once

#include <cmath>

/** Peak envelope with instant attack and an exponential release. */
struct EnvelopeFollower
{
    explicit EnvelopeFollower (float rate) noexcept { reset (rate); }

    float sampleRate = 0.0f;
    float input = 0.0f;
    float envelope = 0.0f;
    float attackCoeff = 1.0f;
    float releaseCoeff = 0.0f;
    float coeff = 0.0f;
    float decay = 0.0f;
    float releaseTime = 0.1f;

    /** New sample rate; the envelope restarts from 0 and the release keeps its
        time constant. */
    void reset (float rate) noexcept
    {
        sampleRate = rate;
        envelope = 0.0f;
        attackCoeff = 1.0f;
        decay = std::exp (-1.0f / (releaseTime * sampleRate));
        releaseCoeff = 1.0f - decay;
    }

    float process (float x) noexcept
    {
        input = std::abs (x);
        coeff = input > envelope ? attackCoeff : releaseCoeff;
        envelope += (input - envelope) * coeff;
        return envelope;
    }
};
