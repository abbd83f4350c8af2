#pragma once

// The renderer's soak mode: long runs of generated, deliberately varied
// material through the processor, optionally with random automation, with
// every output sample checked on the way. Nothing is held in memory beyond
// one block, so a run can last hours.

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <random>

namespace Soak
{
/** Endless full-scale test material that changes character every few seconds:
    music (the demo clip, normalised to 0 dBFS, from random points), silence,
    square waves, impulses, sine sweeps, noise, very quiet tones and
    full-scale DC steps. The peak never exceeds 1.0. */
class Material
{
public:
    enum Kind
    {
        music,
        silence,
        square,
        impulses,
        sweep,
        noise,
        quietTone,
        dcSteps,
        numKinds
    };

    static const char* name (Kind kind) noexcept;

    Material (double sampleRate, int numChannels, std::uint32_t seed);

    /** Writes the next `numSamples` samples into the start of every channel. */
    void fill (juce::AudioBuffer<float>& block, int numSamples);

    /** Samples generated so far of each kind. */
    const std::array<juce::int64, numKinds>& samplesPerKind() const noexcept { return counts; }

private:
    void startSegment();
    float next (int channel);

    double rate;
    int channels;
    std::mt19937 rng;
    juce::AudioBuffer<float> song;

    Kind kind = silence;
    juce::int64 remaining = 0, position = 0;
    int songPosition = 0;
    double frequency = 0.0, frequencyEnd = 0.0, phase = 0.0;
    int impulseInterval = 1;
    float sign = 1.0f;
    std::array<juce::int64, numKinds> counts{};
};

/** A host that automates: before each 32-sample sub-block one random
    parameter, among those not held fixed, gets a random value. The gain
    controls (both trims, the output level and the shelf and peak gains) stay
    at or below unity, so that the output of 0 dBFS material has a fixed
    bound; every other control roams its whole range. */
class RandomAutomation
{
public:
    RandomAutomation (VarirodavAudioProcessor& processor, std::uint32_t seed,
                      const juce::StringArray& heldFixed);

    static constexpr int subBlock = 32;

    void step();

    juce::int64 events() const noexcept { return count; }

private:
    struct Target
    {
        juce::RangedAudioParameter* parameter;
        float maximumRaw;
    };

    std::vector<Target> targets;
    std::mt19937 rng;
    juce::int64 count = 0;
};

struct Settings
{
    double seconds = 60.0;
    double sampleRate = 48000.0;
    int channels = 2;
    int blockSize = 512;
    std::uint32_t materialSeed = 1;
    std::optional<std::uint32_t> automationSeed;
    juce::StringArray heldFixed; ///< parameter IDs the automation leaves alone
    bool showProgress = false;
};

struct Result
{
    juce::String fault; ///< empty when every sample was finite, normal and bounded
    juce::int64 samples = 0, blocks = 0, automationEvents = 0;
    float outputPeak = 0.0f;
    double wallSeconds = 0.0;
    int latency = 0;
    std::array<juce::int64, Material::numKinds> samplesPerKind{};
};

/** No output sample may exceed this for material that peaks at 0 dBFS. */
inline const float outputBound = juce::Decibels::decibelsToGain (24.0f);

/** Runs the soak; `write`, when given, receives every processed block. */
Result run (VarirodavAudioProcessor& processor, const Settings& settings,
            const std::function<void (const juce::AudioBuffer<float>&, int)>& write = {});
} // namespace Soak
