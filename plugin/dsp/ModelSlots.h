#pragma once

#include <optional>

/** Where the 75 embedded models live in each 100-slot bank, and which slot a
    sample rate and the model controls select. */
namespace ModelSlots
{
inline constexpr int bankSize = 100;
inline constexpr int numModels = 75;
inline constexpr int modelsPerGroup = 25;

inline constexpr int group44k = 0;
inline constexpr int groupHighRate = 40;
inline constexpr int group48k = 70;

/** Bank slot of embedded model n: 0-24 the 44.1 kHz group, 25-49 the 48 kHz
    group, 50-74 the high-rate group. */
constexpr int slotForModel (int model) noexcept
{
    if (model < modelsPerGroup)
        return group44k + model;

    if (model < 2 * modelsPerGroup)
        return group48k + model - modelsPerGroup;

    return groupHighRate + model - 2 * modelsPerGroup;
}

/** First slot of the group that serves this rate; none between the groups'
    rates (below 48 kHz other than exactly 44.1 kHz) unless ultra is on. */
inline std::optional<int> groupFor (double sampleRate, bool ultra) noexcept
{
    if (ultra)
        return groupHighRate;
    if (sampleRate == 44100.0)
        return group44k;
    if (sampleRate == 48000.0)
        return group48k;
    if (sampleRate > 48000.0)
        return groupHighRate;
    return std::nullopt;
}

/** Offset within a group: 0 for "RatioKnob" 0 whatever the decay, otherwise
    1 + 6 (ratio - 1) + decay. Positions outside the controls' ranges select
    nothing. */
inline std::optional<int> offsetFor (float ratio, float decay) noexcept
{
    static constexpr int ratioBase[] = { 1, 7, 13, 19 };

    if (ratio == 0.0f)
        return 0;

    for (int r = 1; r <= 4; ++r)
    {
        if (ratio == static_cast<float> (r))
        {
            const auto base = ratioBase[r - 1];
            const auto offset = static_cast<int> (decay + static_cast<float> (base));

            if (offset < base || offset >= base + 6)
                return std::nullopt;

            return offset;
        }
    }

    return std::nullopt;
}

inline std::optional<int> select (double sampleRate, bool ultra, float ratio, float decay) noexcept
{
    const auto group = groupFor (sampleRate, ultra);
    const auto offset = offsetFor (ratio, decay);

    if (!group || !offset)
        return std::nullopt;

    return *group + *offset;
}
} // namespace ModelSlots
