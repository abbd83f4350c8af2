#pragma once

#include "../Parameters.h"
#include "OnePoleTptFilter.h"
#include "SvfEqSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

/** The tone section: a one-pole high-pass, a low shelf, a high peaking section
    and a one-pole low-pass in series, run sample by sample on up to two
    channels. Shelf and peak frequencies and gains glide over 0.5 s; the
    one-pole cutoffs change at the start of a block. */
class ToneFilterStage
{
public:
    static constexpr int maxChannels = 2;

    void prepare (double sampleRate, int numChannels)
    {
        toneLowPass.prepare (sampleRate, numChannels);
        toneHighPass.prepare (sampleRate, numChannels);
        lowShelf.prepare (sampleRate, numChannels);
        highPeak.prepare (sampleRate, numChannels);

        for (auto* smoother : smoothers())
            smoother->reset (sampleRate, 0.5);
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

    void process (float* const* channels, int numChannels, int numSamples,
                  const BlockSnapshot& settings) noexcept
    {
        const auto toGain = [] (float db) { return std::pow (10.0f, db / 20.0f); };
        lfFreqSmoothed.setTargetValue (settings.lfFreqHz);
        lfGainSmoothed.setTargetValue (toGain (settings.lfGainDb));
        hfFreqSmoothed.setTargetValue (settings.hfFreqHz);
        hfGainSmoothed.setTargetValue (toGain (settings.hfGainDb));

        // The sections are heard only in blocks where their switch is on, and
        // from the first such block on they run at this width.
        if (settings.lfOn || settings.hfOn)
            lowShelfQ = highPeakQ = 0.3f;

        toneHighPass.setCutoff (settings.highPassHz);
        toneLowPass.setCutoff (settings.lowPassHz);

        const auto count = static_cast<std::size_t> (std::clamp (numChannels, 0, maxChannels));

        for (int i = 0; i < numSamples; ++i)
        {
            const auto hfGain = hfGainSmoothed.getNextValue();
            const auto lfGain = lfGainSmoothed.getNextValue();
            const auto hfFreq = hfFreqSmoothed.getNextValue();
            const auto lfFreq = lfFreqSmoothed.getNextValue();
            lowShelf.setParameters (lfFreq, lowShelfQ, lfGain);
            highPeak.setParameters (hfFreq, highPeakQ, hfGain);

            for (std::size_t ch = 0; ch < count; ++ch)
            {
                auto x = toneHighPass.processHighPass (ch, channels[ch][i]);

                if (settings.lfOn)
                    x = lowShelf.processSample (ch, x);

                if (settings.hfOn)
                    x = highPeak.processSample (ch, x);

                channels[ch][i] = toneLowPass.processLowPass (ch, x);
            }
        }
    }

    OnePoleTptFilter toneLowPass, toneHighPass;
    SvfEqSection lowShelf{ SvfEqSection::Shape::lowShelf };
    SvfEqSection highPeak{ SvfEqSection::Shape::peak };
    juce::SmoothedValue<float> hfGainSmoothed, lfGainSmoothed, hfFreqSmoothed, lfFreqSmoothed;
    float lowShelfQ = 0.1f, highPeakQ = 0.1f;

private:
    std::array<juce::SmoothedValue<float>*, 4> smoothers() noexcept
    {
        return { &hfGainSmoothed, &lfGainSmoothed, &hfFreqSmoothed, &lfFreqSmoothed };
    }
};
