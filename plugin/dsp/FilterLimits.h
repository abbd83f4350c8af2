#pragma once

#include <algorithm>

namespace zandek::dsp
{
/** The highest frequency any of the chain's filters is designed or tuned at, as
    a fraction of the sample rate. Bilinear designs blow up at half the rate; this
    keeps a margin there while leaving every control range untouched at 44.1 kHz
    and above (20 kHz is 0.454 of 44.1 kHz). */
inline constexpr double maximumFrequencyRatio = 0.49;

/** A filter frequency limited to [0, maximumFrequencyRatio * sampleRate]. */
inline float limitFilterFrequency (float frequency, double sampleRate) noexcept
{
    const auto limit = static_cast<float> (maximumFrequencyRatio * sampleRate);
    return std::clamp (frequency, 0.0f, std::max (limit, 0.0f));
}
} // namespace zandek::dsp
