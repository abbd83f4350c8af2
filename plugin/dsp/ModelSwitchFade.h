#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The fade that hides a change of model: the wet signal fades out over four
    blocks, stays silent for four while the models are swapped at the first
    of them, and fades in over four. The position is a counter of blocks left,
    shared with the editor, whose toggles restart the sequence; 0 or less is
    idle. */
class ModelSwitchFade
{
public:
    static constexpr int lengthBlocks = 12;
    /** Where preparation starts the sequence: its last blocks, fading in. */
    static constexpr int fadeInBlocks = 3;

    enum class Step
    {
        idle,
        fading,
        swapModels
    };

    explicit ModelSwitchFade (std::atomic<int>& blocksLeft)
        : counter (blocksLeft)
    {
    }

    void start() noexcept { counter.store (lengthBlocks); }
    void startFadeIn() noexcept { counter.store (fadeInBlocks); }

    /** Applies this block's step to the buffer and counts it; at swapModels the
        caller installs the new models, the block itself is silent. */
    Step process (juce::AudioBuffer<float>& buffer) noexcept
    {
        auto blocksLeft = counter.load();

        if (blocksLeft <= 0)
            return Step::idle;

        const auto n = buffer.getNumSamples();
        const auto ramp = [&buffer, n] (float from, float to) { buffer.applyGainRamp (0, n, from, to); };
        auto step = Step::fading;

        switch (blocksLeft)
        {
            case 12:
                ramp (1.0f, 0.75f);
                break;
            case 11:
                ramp (0.75f, 0.5f);
                break;
            case 10:
                ramp (0.5f, 0.25f);
                break;
            case 9:
                ramp (0.25f, 0.0f);
                break;
            case 8:
                step = Step::swapModels;
                buffer.clear();
                break;
            case 7:
            case 6:
            case 5:
                buffer.clear();
                break;
            case 4:
                ramp (0.0f, 0.25f);
                break;
            case 3:
                ramp (0.25f, 0.5f);
                break;
            case 2:
                ramp (0.5f, 0.75f);
                break;
            case 1:
                ramp (0.75f, 1.0f);
                break;
            default:
                break;
        }

        // An editor click that restarted the sequence during this block wins.
        counter.compare_exchange_strong (blocksLeft, blocksLeft - 1);
        return step;
    }

private:
    std::atomic<int>& counter;
};
