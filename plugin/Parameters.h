#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <string_view>

/** The parameter vocabulary of the plug-in: one table that the layout, the
    cached raw-value pointers the audio thread reads, the per-block snapshot,
    the editor's bindings and the exported resources/parameters.json derive
    from. */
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

struct ParameterPointers;

/** Every parameter value the chain uses, read once at the start of a block.
    A default-constructed snapshot holds every parameter's default. */
struct BlockSnapshot
{
    BlockSnapshot() noexcept;

    float intrimDb, outtrimDb, drymix, drive, outP, ratio, decay;
    float lowPassHz, highPassHz, lfFreqHz, hfFreqHz, lfGainDb, hfGainDb;
    bool ultra, power, hfOn, lfOn, autoGain, hammer, prePost;

    /** "driveKnob", plus 0.5 in hammer mode: the linear drive gain and the
        model's conditioning value. */
    float driveAmount() const noexcept { return hammer ? drive + 0.5f : drive; }

    static BlockSnapshot read (const ParameterPointers& p) noexcept;
};

/** One parameter: its host-facing definition and the snapshot member its value
    lands in (none for a parameter the chain does not read). A boolean has the
    range 0 to 1 with step 1. */
struct ParameterInfo
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    /** The unit the editor shows after a value; empty where it shows none. */
    const char* unit;
    float BlockSnapshot::*floatSlot;
    bool BlockSnapshot::*boolSlot;

    constexpr bool isBoolean() const noexcept { return floatSlot == nullptr; }
};

namespace detail
{
constexpr ParameterInfo floatParameter (const char* id, const char* name, float minimum, float maximum,
                                        float step, float defaultValue, const char* unit,
                                        float BlockSnapshot::*slot)
{
    return { id, name, minimum, maximum, step, defaultValue, unit, slot, nullptr };
}

constexpr ParameterInfo boolParameter (const char* id, const char* name, bool defaultValue,
                                       bool BlockSnapshot::*slot)
{
    return { id, name, 0.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f, "", nullptr, slot };
}
} // namespace detail

/** The layout, in the order in which hosts list the parameters: the floats,
    then the booleans. */
inline constexpr std::array<ParameterInfo, 21> parameterTable{ {
    // clang-format off
    detail::floatParameter (ParameterIDs::intrim,   "Input Adj",        -12.0f,   12.0f,    0.1f,    0.0f,     "dB", &BlockSnapshot::intrimDb),
    detail::floatParameter (ParameterIDs::outtrim,  "Output Adj",       -12.0f,   12.0f,    0.1f,    0.0f,     "dB", &BlockSnapshot::outtrimDb),
    detail::floatParameter (ParameterIDs::drymix,   "Dry Mix",          0.0f,     100.0f,   0.001f,  100.0f,   "%",  &BlockSnapshot::drymix),
    detail::floatParameter (ParameterIDs::drive,    "Drive",            0.01f,    0.5f,     0.0001f, 0.01f,    "",   &BlockSnapshot::drive),
    detail::floatParameter (ParameterIDs::outP,     "Output",           0.0f,     2.0f,     0.0001f, 1.0f,     "",   &BlockSnapshot::outP),
    detail::floatParameter (ParameterIDs::ratio,    "Ratio",            0.0f,     4.0f,     1.0f,    1.0f,     "",   &BlockSnapshot::ratio),
    detail::floatParameter (ParameterIDs::decay,    "Decay Time",       0.0f,     5.0f,     1.0f,    2.0f,     "",   &BlockSnapshot::decay),
    detail::floatParameter (ParameterIDs::lowPass,  "Low Pass",         8000.0f,  20000.0f, 0.1f,    20000.0f, "Hz", &BlockSnapshot::lowPassHz),
    detail::floatParameter (ParameterIDs::highPass, "High Pass Filter", 20.0f,    110.0f,   0.1f,    20.0f,    "Hz", &BlockSnapshot::highPassHz),
    detail::floatParameter (ParameterIDs::lfFreq,   "Low Shelf Freq",   60.0f,    320.0f,   1.0f,    100.0f,   "Hz", &BlockSnapshot::lfFreqHz),
    detail::floatParameter (ParameterIDs::hfFreq,   "High Shelf Freq",  5000.0f,  12000.0f, 1.0f,    10000.0f, "Hz", &BlockSnapshot::hfFreqHz),
    detail::floatParameter (ParameterIDs::lfGain,   "Low Shelf Filter", -10.0f,   10.0f,    0.001f,  0.0f,     "dB", &BlockSnapshot::lfGainDb),
    detail::floatParameter (ParameterIDs::hfGain,   "High Shelf Filter",-10.0f,   10.0f,    0.001f,  0.0f,     "dB", &BlockSnapshot::hfGainDb),
    detail::boolParameter  (ParameterIDs::ultra,    "Ultra Mode",   false, &BlockSnapshot::ultra),
    detail::boolParameter  (ParameterIDs::power,    "Power Switch", true,  &BlockSnapshot::power),
    detail::boolParameter  (ParameterIDs::hfOn,     "HF Switch",    true,  &BlockSnapshot::hfOn),
    detail::boolParameter  (ParameterIDs::lfOn,     "LF Switch",    true,  &BlockSnapshot::lfOn),
    detail::boolParameter  (ParameterIDs::attack,   "Attack",       true,  nullptr),
    detail::boolParameter  (ParameterIDs::autoGain, "AUTOGAIN",     true,  &BlockSnapshot::autoGain),
    detail::boolParameter  (ParameterIDs::hammer,   "Hammer Mode",  false, &BlockSnapshot::hammer),
    detail::boolParameter  (ParameterIDs::prePost,  "EQ pre post",  true,  &BlockSnapshot::prePost),
    // clang-format on
} };

/** The table entry of an ID; jasserts that there is one. */
const ParameterInfo& parameterInfo (std::string_view id) noexcept;

/** Pointers to the raw (denormalised) values of all parameters, in table
    order, fetched once at construction; the audio thread reads parameters
    only through these. */
struct ParameterPointers
{
    std::array<std::atomic<float>*, parameterTable.size()> values{};

    /** Looks every pointer up by ID; jasserts that each one exists. */
    void fetch (juce::AudioProcessorValueTreeState& state);
};
