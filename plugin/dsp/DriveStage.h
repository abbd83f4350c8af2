#pragma once

#include <juce_dsp/juce_dsp.h>

/** The input trim and the drive gain in front of the model, each gliding to a
    new value over rampSeconds. */
class DriveStage
{
public:
    static constexpr double rampSeconds = 0.1;

    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        for (auto* gain : { &inputGain, &driveGain })
        {
            gain->prepare (processSpec);
            gain->setRampDurationSeconds (rampSeconds);
        }
    }

    void setInputTrimDb (float decibels) noexcept
    {
        inputGain.setGainLinear (juce::Decibels::decibelsToGain (decibels));
    }

    void setDrive (float linearGain) noexcept { driveGain.setGainLinear (linearGain); }

    void process (juce::dsp::AudioBlock<float> block) noexcept
    {
        inputGain.process (juce::dsp::ProcessContextReplacing<float> (block));
        driveGain.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    juce::dsp::Gain<float> inputGain, driveGain;
};
