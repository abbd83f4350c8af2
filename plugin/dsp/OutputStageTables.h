#pragma once

#include "ModelTrims.h"

/** The per-model constants of the output stage. */
namespace OutputStageTables
{
/** Correction in dB of the makeup gain for the model that "RatioKnob" and
    "DecayKnob" select; for ratio 0 hammer mode picks the value instead. The
    values come from resources/model_bank.json, which the training side reads
    to set each model's small-signal gain. */
inline float modelTrimDb (float ratio, float decay, bool hammer) noexcept
{
    if (ratio == 0.0f)
        return hammer ? ModelTrims::ratio0HammerDb : ModelTrims::ratio0Db;

    for (int r = 1; r <= 4; ++r)
    {
        if (ratio != static_cast<float> (r))
            continue;

        for (int d = 0; d < 6; ++d)
            if (decay == static_cast<float> (d))
                return ModelTrims::byRatioAndDecayDb[r - 1][d];

        return 0.0f;
    }

    return 0.0f;
}

/** How strongly the slow level tracker's difference enters the makeup gain. */
inline float trackingWeight (float ratio) noexcept
{
    static constexpr float weights[] = { 0.0f, 1.2f, 3.5f, 5.5f, 2.0f };

    for (int r = 0; r <= 4; ++r)
        if (ratio == static_cast<float> (r))
            return weights[r];

    return 1.2f;
}

/** The wet level before the makeup gain, from "outPKnob". */
inline float outputLevel (float outP, bool autoGain, bool hammer) noexcept
{
    if (autoGain)
        return hammer ? outP + 0.5f : outP;

    return hammer ? outP - 0.5f : outP + 0.5f;
}
} // namespace OutputStageTables
