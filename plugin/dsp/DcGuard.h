#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstddef>
#include <vector>

/** The high-pass in front of the neural model: a second-order Butterworth
    section at 5 Hz, as a coupling capacitor at a tube stage's input would be.
    Some trained networks answer a constant offset of a few millivolts, or a
    slow sub-sonic swing, with bursts of tens of hertz near full scale; they
    never learned such input, so it must not reach them. At 20 Hz the section
    costs 0.017 dB, where a one-pole would need its corner below 3 Hz for
    the same 0.1 dB budget and would pass eight times as much of a 1 Hz swing.

    The state runs in double precision: at 192 kHz the poles sit within 2e-4
    of the unit circle, too close for single-precision rounding. */
class DcGuard
{
public:
    static constexpr double cornerHz = 5.0;

    /** Sizes the state for numChannels and clears it. Allocates. */
    void prepare (double sampleRate, int numChannels)
    {
        states.assign (static_cast<std::size_t> (juce::jmax (numChannels, 0)), State{});
        rate = 0.0;
        setSampleRate (sampleRate);
    }

    /** The rate of the samples that process() will see, which changes when
        the oversampling around the model is switched. Keeps the state. */
    void setSampleRate (double sampleRate) noexcept
    {
        jassert (sampleRate > 2.0 * cornerHz);

        if (sampleRate == rate)
            return;

        rate = sampleRate;
        // The bilinear transform with the corner prewarped, Q = 1/sqrt(2).
        const auto n = std::tan (juce::MathConstants<double>::pi * cornerHz / sampleRate);
        const auto invQ = juce::MathConstants<double>::sqrt2;
        const auto c = 1.0 / (1.0 + invQ * n + n * n);
        b0 = c;
        a1 = 2.0 * c * (n * n - 1.0);
        a2 = c * (1.0 - invQ * n + n * n);
    }

    void reset() noexcept { std::fill (states.begin(), states.end(), State{}); }

    /** Filters the block's channels in place, up to the number prepared. */
    void process (juce::dsp::AudioBlock<float> block) noexcept
    {
        const auto numChannels = juce::jmin (block.getNumChannels(), states.size());
        const auto n = block.getNumSamples();

        for (std::size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = block.getChannelPointer (ch);
            auto s = states[ch];

            for (std::size_t i = 0; i < n; ++i)
            {
                // Transposed direct form II; the numerator is b0 (1, -2, 1).
                const auto x = static_cast<double> (samples[i]);
                const auto y = b0 * x + s.s1;
                s.s1 = -2.0 * b0 * x - a1 * y + s.s2;
                s.s2 = b0 * x - a2 * y;
                samples[i] = static_cast<float> (y);
            }

            states[ch] = s;
        }
    }

private:
    struct State
    {
        double s1 = 0.0, s2 = 0.0;
    };

    std::vector<State> states;
    double rate = 0.0;
    double b0 = 1.0, a1 = 0.0, a2 = 0.0;
};
