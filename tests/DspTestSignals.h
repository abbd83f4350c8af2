/*
 * Generates test signals and measures levels for the DSP tests. sineGainDb ties the helpers
 * together: it makes a sine, runs it through a process sample by sample and compares the RMS of
 * output and input over the same stretch. The noise source is deterministic, so a given seed
 * repeats its sequence.
 */
#pragma once

#include <cmath>
#include <functional>
#include <vector>

namespace testsignals
{
inline std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 1.0f)
{
    std::vector<float> x (static_cast<std::size_t> (numSamples));

    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude *
               static_cast<float> (std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate));

    return x;
}

inline double rms (const float* x, std::size_t count)
{
    double sum = 0.0;

    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);

    // An empty range reads 0 rather than dividing by zero.
    return count > 0 ? std::sqrt (sum / static_cast<double> (count)) : 0.0;
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

/** Gain in dB of a per-sample process on a sine, measured over the last
    quarter once the filter has settled. */
inline double sineGainDb (const std::function<float (float)>& process, double frequency, double sampleRate,
                          double seconds = 2.0)
{
    const auto n = static_cast<int> (seconds * sampleRate);
    auto x = sine (frequency, sampleRate, n);
    std::vector<float> y (x.size());

    // Samples go through in order from the first, so a process with memory should start from a
    // fresh state.
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = process (x[i]);

    // A whole number of periods keeps the estimate free of ripple.
    const auto period = sampleRate / frequency;
    // For 25 Hz at 48000 Hz, n is 96000 and a period 1920 samples; the last quarter holds 12.5
    // periods, so 12 are used and tail is 23040. The lower bound of 1 keeps the range from being
    // empty.
    const auto periods = std::floor (static_cast<double> (n) / 4.0 / period);
    const auto tail = static_cast<std::size_t> (std::max (1.0, std::round (periods * period)));
    const auto start = x.size() - tail;
    return toDb (rms (y.data() + start, tail) / rms (x.data() + start, tail));
}

/** Pink noise by Paul Kellet's filter over a fixed-seed white source. */
class PinkNoise
{
public:
    explicit PinkNoise (unsigned seed)
        : state (seed)
    {
    }

    float next() noexcept
    {
        // Unsigned arithmetic wraps by definition, which this generator depends on. The shift
        // drops the low bits, the least random ones, and the remaining 24 bits are centred and
        // scaled to -1 up to just under 1.
        state = state * 1664525u + 1013904223u;
        const auto white =
            static_cast<float> (static_cast<int> (state >> 8) - (1 << 23)) / static_cast<float> (1 << 23);
        b0 = 0.99886f * b0 + white * 0.0555179f;
        b1 = 0.99332f * b1 + white * 0.0750759f;
        b2 = 0.96900f * b2 + white * 0.1538520f;
        b3 = 0.86650f * b3 + white * 0.3104856f;
        b4 = 0.55000f * b4 + white * 0.5329522f;
        b5 = -0.7616f * b5 - white * 0.0168980f;
        const auto pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362f;
        // Set after the sum, so b6 adds the previous sample's white value to the next output.
        b6 = white * 0.115926f;
        return pink;
    }

private:
    unsigned state;
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
};
} // namespace testsignals
