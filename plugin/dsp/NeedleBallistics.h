#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>

/** The needle: a value from 0 to 1 (1 is its rest) that follows how the model
    bends the level, moved one smoother step per update and published to an
    atomic the editor reads.

    The level figure is the model's output RMS against its input RMS raised to
    inputPower, in dB; the needle aims at (figure / fullScaleDb)^e, with the
    exponent e = (drive * driveWeight + input trim gain) * exponentScale.
*/
class NeedleBallistics
{
public:
    static constexpr double inputPower = 3.12;
    static constexpr double fullScaleDb = 194.0;
    static constexpr double driveWeight = 5.5;
    static constexpr double exponentScale = 0.2;

    /** A move ramps over this time plus a share of the extra time as large as
        the share of the scale it crosses. */
    static constexpr float shortestRampSeconds = 0.0003f;
    static constexpr float longestRampSeconds = 0.01f;

    /** Preparation's ramp toward the rest position: a few samples, so the
        needle starts from rest however it was left. */
    static constexpr double restRampSeconds = 0.0001;

    /** What an update computed, for the extra step of the post order. */
    struct Reading
    {
        double levelDb = 0.0;
        float target = 1.0f;
    };

    explicit NeedleBallistics (std::atomic<float>& valueToPublish)
        : published (valueToPublish)
    {
    }

    void prepare (double sampleRate)
    {
        smoother.reset (static_cast<int> (std::floor (restRampSeconds * sampleRate)));
        smoother.setTargetValue (1.0f);
        publishStep();
        lastTarget = 1.0f;
    }

    /** Puts the needle at rest at once. */
    void release() noexcept
    {
        smoother.setTargetValue (1.0f);
        published.store (1.0f);
    }

    void setCurve (float drive, float inputTrimGain) noexcept
    {
        exponent =
            static_cast<float> ((static_cast<double> (drive) * driveWeight + inputTrimGain) * exponentScale);
    }

    /** One step toward rest, as while bypassed. */
    void stepTowardRest() noexcept
    {
        smoother.setTargetValue (1.0f);
        publishStep();
    }

    /** One step toward the reading of these levels; with `atRest` (ratio 0) the
        needle heads for rest whatever they are. */
    Reading update (float modelInputRms, float modelOutputRms, bool atRest, double sampleRate) noexcept
    {
        Reading reading;
        const auto in = static_cast<double> (modelInputRms);
        const auto out = static_cast<double> (modelOutputRms);
        reading.levelDb = in == 0.0 ? 0.0 : juce::Decibels::gainToDecibels (out / std::pow (in, inputPower));

        // For a negative level the power has no real value; the NaN is kept
        // only as the stored target, which makes the next ramp length 0.
        reading.target = juce::jlimit (
            0.0f, 1.0f,
            static_cast<float> (std::pow (reading.levelDb / fullScaleDb, static_cast<double> (exponent))));

        if (atRest)
        {
            smoother.setTargetValue (1.0f);
            publishStep();
            return reading;
        }

        if (reading.levelDb > 0.0)
        {
            const auto rampSeconds =
                std::isnan (lastTarget)
                    ? 0.0f
                    : shortestRampSeconds +
                          std::abs (reading.target - lastTarget) * (longestRampSeconds - shortestRampSeconds);
            const auto shown = published.load();
            smoother.reset (static_cast<int> (std::floor (static_cast<double> (rampSeconds) * sampleRate)));
            smoother.setCurrentAndTargetValue (shown);
            smoother.setTargetValue (reading.target);
        }
        else
        {
            smoother.setTargetValue (1.0f);
        }

        publishStep();
        lastTarget = reading.target;
        return reading;
    }

    /** The second step of a block in which the model runs after the tone section. */
    void stepAgain (const Reading& reading) noexcept
    {
        smoother.setTargetValue (reading.levelDb > 0.0 ? reading.target : 1.0f);
        publishStep();
        lastTarget = reading.target;
    }

private:
    void publishStep() noexcept { published.store (smoother.getNextValue()); }

    std::atomic<float>& published;
    juce::SmoothedValue<float> smoother;
    float lastTarget = 1.0f;
    float exponent = 2.0f;
};
