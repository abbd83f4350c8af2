#pragma once

// What the state and preset fuzzers share: one prepared processor kept for
// the whole run (construction loads every model, far too slow per input), put
// back to its default state before each input so that every input runs alone
// and a crash reproduces from its file, plus the checks that every input must
// pass afterwards.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzzing
{
[[noreturn]] inline void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "fuzz check failed: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

class Harness
{
public:
    static Harness& get()
    {
        static Harness harness;
        return harness;
    }

    VarirodavAudioProcessor& processor() { return *instance; }

    void restoreDefaults()
    {
        instance->setStateInformation (defaults.getData(), static_cast<int> (defaults.getSize()));
    }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        return block;
    }

    /** Every parameter holds a finite value inside its range, a block of
        processing gives finite output, and the state survives a save and a
        restore into a fresh copy of the defaults unchanged. */
    void checkInvariants()
    {
        for (auto* p : instance->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (ranged == nullptr)
                continue;

            const auto normalised = ranged->getValue();
            const auto raw =
                instance->parameterState->getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();

            if (!std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f ||
                !std::isfinite (raw) || raw < range.start || raw > range.end)
                fail ("parameter out of range:", ranged->getParameterID() + " = " + juce::String (raw));
        }

        juce::AudioBuffer<float> buffer (2, blockSize);

        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, -x);
        }

        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (buffer.getSample (ch, i)))
                    fail ("non-finite output after the restore");

        const auto saved = state();
        restoreDefaults();
        instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

        if (state() != saved)
            fail ("the saved state does not restore to itself");
    }

private:
    static constexpr int blockSize = 64;

    Harness()
    {
        // Presets go to a folder of their own, never to the user's documents.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("zandek-fuzz-" + juce::String (juce::Time::currentTimeMillis()));
        home.createDirectory();
        instance = std::make_unique<VarirodavAudioProcessor> (home);
        instance->setRateAndBufferSizeDetails (48000.0, blockSize);
        instance->prepareToPlay (48000.0, blockSize);
        defaults = state();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<VarirodavAudioProcessor> instance;
    juce::MemoryBlock defaults;
};
} // namespace fuzzing
