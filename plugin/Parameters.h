#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The parameter vocabulary of the plug-in: IDs, the layout table, the cached
    raw-value pointers the audio thread reads, and the per-block snapshot. */
namespace ParameterIDs
{
inline constexpr const char* intrim = "intrimKnob";
inline constexpr const char* outtrim = "outtrimKnob";
inline constexpr const char* drymix = "drymixKnob";
inline constexpr const char* drive = "driveKnob";
inline constexpr const char* outP = "outPKnob";
inline constexpr const char* ratio = "RatioKnob";
inline constexpr const char* decay = "DecayKnob";
inline constexpr const char* lowPass = "lpKnob";
inline constexpr const char* highPass = "hpKnob";
inline constexpr const char* lfFreq = "LFFreqKnob";
inline constexpr const char* hfFreq = "HFFreqKnob";
inline constexpr const char* lfGain = "LFKnob";
inline constexpr const char* hfGain = "HFKnob";
inline constexpr const char* ultra = "ultraButton";
inline constexpr const char* power = "powerButton";
inline constexpr const char* hfOn = "HFButton";
inline constexpr const char* lfOn = "LFButton";
inline constexpr const char* attack = "ATKButton";
inline constexpr const char* autoGain = "AGButton";
inline constexpr const char* hammer = "HModeButton";
inline constexpr const char* prePost = "PREPOSTButton";

/** The editor has a button bound to this ID, but no such parameter exists. */
inline constexpr const char* type = "TYPEButton";
} // namespace ParameterIDs

struct FloatParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
};

struct BoolParameterInfo
{
    const char* id;
    const char* name;
    bool defaultValue;
};

/** The layout, in the order in which hosts list the parameters. */
inline constexpr std::array<FloatParameterInfo, 13> floatParameterTable{ {
    { ParameterIDs::intrim, "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f },
    { ParameterIDs::outtrim, "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f },
    { ParameterIDs::drymix, "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f },
    { ParameterIDs::drive, "Drive", 0.01f, 0.5f, 0.0001f, 0.01f },
    { ParameterIDs::outP, "Output", 0.0f, 2.0f, 0.0001f, 1.0f },
    { ParameterIDs::ratio, "Ratio", 0.0f, 4.0f, 1.0f, 1.0f },
    { ParameterIDs::decay, "Decay Time", 0.0f, 5.0f, 1.0f, 2.0f },
    { ParameterIDs::lowPass, "Low Pass", 8000.0f, 20000.0f, 0.1f, 20000.0f },
    { ParameterIDs::highPass, "High Pass Filter", 20.0f, 110.0f, 0.1f, 20.0f },
    { ParameterIDs::lfFreq, "Low Shelf Freq", 60.0f, 320.0f, 1.0f, 100.0f },
    { ParameterIDs::hfFreq, "High Shelf Freq", 5000.0f, 12000.0f, 1.0f, 10000.0f },
    { ParameterIDs::lfGain, "Low Shelf Filter", -10.0f, 10.0f, 0.001f, 0.0f },
    { ParameterIDs::hfGain, "High Shelf Filter", -10.0f, 10.0f, 0.001f, 0.0f },
} };

inline constexpr std::array<BoolParameterInfo, 8> boolParameterTable{ {
    { ParameterIDs::ultra, "Ultra Mode", false },
    { ParameterIDs::power, "Power Switch", true },
    { ParameterIDs::hfOn, "HF Switch", true },
    { ParameterIDs::lfOn, "LF Switch", true },
    { ParameterIDs::attack, "Attack", true },
    { ParameterIDs::autoGain, "AUTOGAIN", true },
    { ParameterIDs::hammer, "Hammer Mode", false },
    { ParameterIDs::prePost, "EQ pre post", true },
} };

/** Pointers to the raw (denormalised) values of all 21 parameters, fetched once
    at construction; the audio thread reads parameters only through these. */
struct ParameterPointers
{
    std::atomic<float>* intrim = nullptr;
    std::atomic<float>* outtrim = nullptr;
    std::atomic<float>* drymix = nullptr;
    std::atomic<float>* drive = nullptr;
    std::atomic<float>* outP = nullptr;
    std::atomic<float>* ratio = nullptr;
    std::atomic<float>* decay = nullptr;
    std::atomic<float>* lowPass = nullptr;
    std::atomic<float>* highPass = nullptr;
    std::atomic<float>* lfFreq = nullptr;
    std::atomic<float>* hfFreq = nullptr;
    std::atomic<float>* lfGain = nullptr;
    std::atomic<float>* hfGain = nullptr;
    std::atomic<float>* ultra = nullptr;
    std::atomic<float>* power = nullptr;
    std::atomic<float>* hfOn = nullptr;
    std::atomic<float>* lfOn = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* autoGain = nullptr;
    std::atomic<float>* hammer = nullptr;
    std::atomic<float>* prePost = nullptr;

    /** Looks every pointer up by ID; jasserts that each one exists. */
    void fetch (juce::AudioProcessorValueTreeState& state);
};

/** Every parameter value the chain uses, read once at the start of a block. */
struct BlockSnapshot
{
    float intrimDb = 0.0f;
    float outtrimDb = 0.0f;
    float drymix = 100.0f;
    float drive = 0.01f;
    float outP = 1.0f;
    float ratio = 1.0f;
    float decay = 2.0f;
    float lowPassHz = 20000.0f;
    float highPassHz = 20.0f;
    float lfFreqHz = 100.0f;
    float hfFreqHz = 10000.0f;
    float lfGainDb = 0.0f;
    float hfGainDb = 0.0f;
    bool ultra = false;
    bool power = true;
    bool hfOn = true;
    bool lfOn = true;
    bool autoGain = true;
    bool hammer = false;
    bool prePost = true;

    /** "driveKnob", plus 0.5 in hammer mode: the linear drive gain and the
        model's conditioning value. */
    float driveAmount() const noexcept { return hammer ? drive + 0.5f : drive; }

    static BlockSnapshot read (const ParameterPointers& p) noexcept;
};
