#pragma once

#include "OnePoleTptFilter.h"
#include "SvfEqSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

/** The tone section: a one-pole high-pass, a low shelf, a high peaking section
    and a one-pole low-pass in series, run sample by sample on up to two
    channels. Shelf and peak frequencies and gains glide over glideSeconds;
    the one-pole cutoffs change at the start of a block. */
class ToneFilterStage
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double glideSeconds = 0.5;

    void prepare (double sampleRate, int numChannels)
    {
        toneLowPass.prepare (sampleRate, numChannels);
        toneHighPass.prepare (sampleRate, numChannels);
        lowShelf.prepare (sampleRate, numChannels);
        highPeak.prepare (sampleRate, numChannels);

        for (auto* smoother : smoothers())
            smoother->reset (sampleRate, glideSeconds);
    }

    /** Clears the filter memories and aims the smoothers at 1, from where the
        next preparation starts them. */
    void release() noexcept
    {
        toneLowPass.reset();
        toneHighPass.reset();
        lowShelf.reset();
        highPeak.reset();

        for (auto* smoother : smoothers())
        {
            smoother->reset (1);
            smoother->setTargetValue (1.0f);
        }
    }

    void setHighPassCutoff (float frequencyHz) noexcept { toneHighPass.setCutoff (frequencyHz); }
    void setLowPassCutoff (float frequencyHz) noexcept { toneLowPass.setCutoff (frequencyHz); }

    /** The low shelf glides to these values; while switched off it is bypassed
        and keeps its state. */
    void setLowShelf (float frequencyHz, float gainDb, bool enabled) noexcept
    {
        lfFreqSmoothed.setTargetValue (frequencyHz);
        lfGainSmoothed.setTargetValue (decibelsToGain (gainDb));
        lowShelfOn = enabled;
        widenOnceEnabled (enabled);
    }

    /** The high peaking section, as the low shelf. */
    void setHighPeak (float frequencyHz, float gainDb, bool enabled) noexcept
    {
        hfFreqSmoothed.setTargetValue (frequencyHz);
        hfGainSmoothed.setTargetValue (decibelsToGain (gainDb));
        highPeakOn = enabled;
        widenOnceEnabled (enabled);
    }

    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        const auto count = static_cast<std::size_t> (std::clamp (numChannels, 0, maxChannels));
        int i = 0;

        // While a glide runs, the shelf and peak follow it sample by sample.
        for (; i < numSamples && isGliding(); ++i)
        {
            const auto hfGain = hfGainSmoothed.getNextValue();
            const auto lfGain = lfGainSmoothed.getNextValue();
            const auto hfFreq = hfFreqSmoothed.getNextValue();
            const auto lfFreq = lfFreqSmoothed.getNextValue();
            retune (lowShelf, lfFreq, lowShelfQ, lfGain);
            retune (highPeak, hfFreq, highPeakQ, hfGain);

            for (std::size_t ch = 0; ch < count; ++ch)
                channels[ch][i] = processSample (ch, channels[ch][i]);
        }

        if (i == numSamples)
            return;

        // Past the glides every smoother yields its target, so the coefficients
        // are those of the targets for the rest of the block.
        retune (lowShelf, lfFreqSmoothed.getTargetValue(), lowShelfQ, lfGainSmoothed.getTargetValue());
        retune (highPeak, hfFreqSmoothed.getTargetValue(), highPeakQ, hfGainSmoothed.getTargetValue());

        for (std::size_t ch = 0; ch < count; ++ch)
            processSteady (ch, channels[ch] + i, numSamples - i);
    }

    OnePoleTptFilter toneLowPass, toneHighPass;
    SvfEqSection lowShelf{ SvfEqSection::Shape::lowShelf };
    SvfEqSection highPeak{ SvfEqSection::Shape::peak };
    juce::SmoothedValue<float> hfGainSmoothed, lfGainSmoothed, hfFreqSmoothed, lfFreqSmoothed;
    float lowShelfQ = 0.1f, highPeakQ = 0.1f;
    bool lowShelfOn = false, highPeakOn = false;

private:
    bool isGliding() const noexcept
    {
        return hfGainSmoothed.isSmoothing() || lfGainSmoothed.isSmoothing() || hfFreqSmoothed.isSmoothing() ||
               lfFreqSmoothed.isSmoothing();
    }

    /** Recomputes a section's coefficients unless its settings are bitwise the
        ones it already has, which would give bitwise the same coefficients. */
    static void retune (SvfEqSection& section, float frequency, float quality, float linearGain) noexcept
    {
        const float wanted[] = { frequency, quality, linearGain };
        const float current[] = { section.cutoff, section.q, section.gain };

        if (std::memcmp (wanted, current, sizeof (wanted)) != 0)
            section.setParameters (frequency, quality, linearGain);
    }

    static float decibelsToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

    /** The sections are heard only while their switch is on, and from the
        first time either is on they run at this width. */
    void widenOnceEnabled (bool enabled) noexcept
    {
        if (enabled)
            lowShelfQ = highPeakQ = 0.3f;
    }

    float processSample (std::size_t ch, float x) noexcept
    {
        x = toneHighPass.processHighPass (ch, x);

        if (lowShelfOn)
            x = lowShelf.processSample (ch, x);

        if (highPeakOn)
            x = highPeak.processSample (ch, x);

        return toneLowPass.processLowPass (ch, x);
    }

    /** One channel with fixed coefficients: the same arithmetic as
        processSample, with the filter states held in locals, which the
        compiler cannot do itself while the audio might alias them. */
    void processSteady (std::size_t ch, float* x, int n) noexcept
    {
        auto highPassState = toneHighPass.state[ch];
        auto lowPassState = toneLowPass.state[ch];
        auto shelf1 = lowShelf.state1[ch], shelf2 = lowShelf.state2[ch];
        auto peak1 = highPeak.state1[ch], peak2 = highPeak.state2[ch];
        const auto lfOn = lowShelfOn, hfOn = highPeakOn;

        for (int i = 0; i < n; ++i)
        {
            auto y = toneHighPass.highPassStep (highPassState, x[i]);

            if (lfOn)
                y = lowShelf.step (shelf1, shelf2, y);

            if (hfOn)
                y = highPeak.step (peak1, peak2, y);

            x[i] = toneLowPass.lowPassStep (lowPassState, y);
        }

        toneHighPass.state[ch] = highPassState;
        toneLowPass.state[ch] = lowPassState;
        lowShelf.state1[ch] = shelf1;
        lowShelf.state2[ch] = shelf2;
        highPeak.state1[ch] = peak1;
        highPeak.state2[ch] = peak2;
    }

    std::array<juce::SmoothedValue<float>*, 4> smoothers() noexcept
    {
        return { &hfGainSmoothed, &lfGainSmoothed, &hfFreqSmoothed, &lfFreqSmoothed };
    }
};
