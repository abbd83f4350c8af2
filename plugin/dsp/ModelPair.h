#pragma once

#include "../RTNeuralLSTM.h"
#include "DcGuard.h"

#include <juce_dsp/juce_dsp.h>

/** The running model pair: the left model on channel 0 and the right one on
    channel 1, behind the DC guard, sample by sample in place. The models
    belong to the bank; this only points at the pair in use. */
class ModelPair
{
public:
    void prepare (double sampleRate, int numChannels) { guard.prepare (sampleRate, numChannels); }
    void reset() noexcept { guard.reset(); }

    /** The rate of the samples process() sees, which doubles with the oversampling. */
    void setSampleRate (double sampleRate) noexcept { guard.setSampleRate (sampleRate); }

    /** A model that takes two inputs is conditioned on the drive amount. */
    void setModels (RT_LSTM* left, RT_LSTM* right) noexcept
    {
        leftModel = left;
        rightModel = right;
        conditioned = leftModel != nullptr && leftModel->input_size >= 2;
    }

    const RT_LSTM* getLeftModel() const noexcept { return leftModel; }

    /** Clears the recurrent state of both models. */
    void resetModels() noexcept
    {
        if (leftModel != nullptr)
        {
            leftModel->reset();
            rightModel->reset();
        }
    }

    void process (juce::dsp::AudioBlock<float> block, float driveAmount) noexcept
    {
        const auto n = static_cast<int> (block.getNumSamples());

        if (leftModel == nullptr || n <= 0 || block.getNumChannels() == 0)
            return;

        guard.process (block);

        auto* left = block.getChannelPointer (0);
        auto* right =
            block.getNumChannels() >= 2 && rightModel != nullptr ? block.getChannelPointer (1) : nullptr;

        if (conditioned)
        {
            leftModel->process (left, driveAmount, left, n);

            if (right != nullptr)
                rightModel->process (right, driveAmount, right, n);

            return;
        }

        if (right != nullptr && leftModel->hasSameWeights (*rightModel))
        {
            RT_LSTM::processStereo (*leftModel, *rightModel, left, left, right, right, n);
            return;
        }

        leftModel->process (left, left, n);

        if (right != nullptr)
            rightModel->process (right, right, n);
    }

private:
    DcGuard guard;
    RT_LSTM* leftModel = nullptr;
    RT_LSTM* rightModel = nullptr;
    bool conditioned = false;
};
