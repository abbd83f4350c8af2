#pragma once

#include "HalfBandOversampler.h"
#include "LatencyDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <memory>

/** The 2x oversampling around the model, in ultra mode at 44.1 and 48 kHz:
    the wet path is resampled for the models and the dry path the same way,
    so that the two stay aligned. Without it both go through delay lines of
    the oversampler's latency instead, and the latency the host compensates
    for does not change with the mode. At other rates the factor is 1. */
class ModelOversampling
{
public:
    /** Builds the oversamplers for this rate and block size. Allocates. */
    void prepare (double sampleRate, int numChannels, int maximumBlockSize)
    {
        factorExponent = (sampleRate == 44100.0 || sampleRate == 48000.0) ? 1 : 0;

        const auto makeOversampler = [&]
        {
            auto oversampler = std::make_unique<HalfBandOversampler> (static_cast<size_t> (numChannels),
                                                                      static_cast<size_t> (factorExponent));
            oversampler->initProcessing (static_cast<size_t> (maximumBlockSize));
            return oversampler;
        };
        wetOversampler = makeOversampler();
        dryOversampler = makeOversampler();

        latency = static_cast<int> (wetOversampler->getLatencyInSamples());
        wetDelay.prepare (numChannels, latency);
        dryDelay.prepare (numChannels, latency);
    }

    int getLatencySamples() const noexcept { return latency; }

    /** The rate the models run at. */
    double getModelRate (double sampleRate, bool ultra) const noexcept
    {
        return ultra ? sampleRate * (1 << factorExponent) : sampleRate;
    }

    /** A bypassed block keeps the latency of the processed ones. */
    void delayBypassed (juce::AudioBuffer<float>& buffer) noexcept
    {
        dryDelay.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
    }

    /** Brings the first numChannels channels of both paths to the models' rate
        and back, calling processAtModelRate with the wet path in between. */
    template <typename ProcessAtModelRate>
    void process (juce::AudioBuffer<float>& wetBuffer, juce::AudioBuffer<float>& dryBuffer, int numChannels,
                  bool ultra, ProcessAtModelRate&& processAtModelRate) noexcept
    {
        auto wet = firstChannels (wetBuffer, numChannels);
        auto dry = firstChannels (dryBuffer, numChannels);
        const auto wetChannels = static_cast<int> (wet.getNumChannels());
        const auto dryChannels = static_cast<int> (dry.getNumChannels());
        const auto n = wetBuffer.getNumSamples();

        if (ultra)
        {
            // Keep the delay lines' history current, so that a later block
            // without oversampling continues seamlessly from this one.
            wetDelay.write (wetBuffer.getArrayOfReadPointers(), wetChannels, n);
            dryDelay.write (dryBuffer.getArrayOfReadPointers(), dryChannels, n);

            auto upsampled = wetOversampler->processSamplesUp (wet);
            dryOversampler->processSamplesUp (dry);
            processAtModelRate (upsampled);
            wetOversampler->processSamplesDown (wet);
            dryOversampler->processSamplesDown (dry);
        }
        else
        {
            wetDelay.process (wetBuffer.getArrayOfWritePointers(), wetChannels, n);
            dryDelay.process (dryBuffer.getArrayOfWritePointers(), dryChannels, n);
            processAtModelRate (wet);
        }
    }

    static juce::dsp::AudioBlock<float> firstChannels (juce::AudioBuffer<float>& buffer,
                                                       int numChannels) noexcept
    {
        return juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (
            0, static_cast<size_t> (std::min (buffer.getNumChannels(), numChannels)));
    }

private:
    int factorExponent = 1;
    int latency = 0;
    std::unique_ptr<HalfBandOversampler> wetOversampler, dryOversampler;
    LatencyDelayLine wetDelay, dryDelay;
};
