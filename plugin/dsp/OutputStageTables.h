#pragma once

/** The per-model constants of the output stage. */
namespace OutputStageTables
{
/** Correction in dB of the makeup gain for the model that "RatioKnob" and
    "DecayKnob" select; for ratio 0 hammer mode picks the value instead. */
inline float modelTrimDb (float ratio, float decay, bool hammer) noexcept
{
    static constexpr float trims[4][6] = {
        { -8.45466f, -8.12305f, -5.85822f, -4.69506f, -3.09753f, -1.52812f },
        { -8.23201f, -7.99747f, -6.21045f, -4.81384f, -0.821541f, 0.882305f },
        { -8.45466f, -7.6322f, -7.16983f, -5.0277f, -0.276517f, 1.43323f },
        { -10.5308f, -8.30819f, -5.85822f, -5.16085f, -1.81747f, -0.0911326f },
    };

    if (ratio == 0.0f)
        return hammer ? -14.996f : -9.83131f;

    for (int r = 1; r <= 4; ++r)
    {
        if (ratio != static_cast<float> (r))
            continue;

        for (int d = 0; d < 6; ++d)
            if (decay == static_cast<float> (d))
                return trims[r - 1][d];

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
