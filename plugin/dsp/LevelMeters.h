#pragma once

#include "EnvelopeFollower.h"
#include "RMSLevelDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The meter values of one output channel, linear amplitudes written by the
    audio thread and read by the editor. */
struct MeterLevel
{
    std::atomic<float> peak{ 0.0f };
    std::atomic<float> rms{ 0.0f };
};

/** RMS of one channel of a block; 0 for a channel or block that is not there. */
inline float channelRms (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (channel >= buffer.getNumChannels() || buffer.getNumSamples() <= 0)
        return 0.0f;

    return buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
}

/** The output meters: per channel an RMS over the last 300 ms of blocks and a
    peak envelope published sample by sample. */
class LevelMeters
{
public:
    LevelMeters (MeterLevel& leftLevel, MeterLevel& rightLevel) noexcept
        : left (leftLevel)
        , right (rightLevel)
    {
    }

    /** Restarts the detectors and the envelopes. Allocates. */
    void prepare (double sampleRate, int blockSize)
    {
        rmsLeft.initialize (static_cast<float> (sampleRate), static_cast<float> (blockSize));
        rmsRight.initialize (static_cast<float> (sampleRate), static_cast<float> (blockSize));
        followerLeft.reset (static_cast<float> (sampleRate));
        followerRight.reset (static_cast<float> (sampleRate));
    }

    /** Meters channel 0 on the left and rightChannel (0 for a mono output) on the right. */
    void process (const juce::AudioBuffer<float>& buffer, int rightChannel) noexcept
    {
        const auto leftRms = channelRms (buffer, 0);
        const auto rightRms = rightChannel == 0 ? leftRms : channelRms (buffer, rightChannel);

        left.rms.store (rmsLeft.addBlock (leftRms));
        right.rms.store (rmsRight.addBlock (rightRms));

        const auto n = buffer.getNumSamples();
        const auto* l = buffer.getNumChannels() > 0 ? buffer.getReadPointer (0) : nullptr;
        const auto* r =
            buffer.getNumChannels() > rightChannel ? buffer.getReadPointer (rightChannel) : nullptr;

        // The followers run on local copies: the compiler must assume that every
        // atomic store could change them, and would reload them for each sample.
        auto envelopeLeft = followerLeft;
        auto envelopeRight = followerRight;

        for (int i = 0; i < n; ++i)
        {
            left.peak.store (envelopeLeft.process (l != nullptr ? l[i] : 0.0f), std::memory_order_relaxed);
            right.peak.store (envelopeRight.process (r != nullptr ? r[i] : 0.0f), std::memory_order_relaxed);
        }

        followerLeft = envelopeLeft;
        followerRight = envelopeRight;
    }

    /** Zero on all four values, as while bypassed; the detectors keep their state. */
    void publishSilence() noexcept
    {
        for (auto* level : { &left, &right })
        {
            level->rms.store (0.0f);
            level->peak.store (0.0f);
        }
    }

private:
    MeterLevel& left;
    MeterLevel& right;
    RMSLevelDetector rmsLeft, rmsRight;
    EnvelopeFollower followerLeft{ 0.0f }, followerRight{ 0.0f };
};
