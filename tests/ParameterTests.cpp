/*
 * Pins the processor's parameters to an independent table and to the JSON export that the artwork
 * tools read. The first three tests build a processor of their own and reach its parameters
 * through parameterState or the processor's list, setting values in the host's 0 to 1 scale and
 * reading them back in plain units and as text. The last test needs no processor: it sets
 * parameterTable against resources/parameters.json, and after a mismatch writes a fresh export
 * into the working directory. Both table comparisons go by index, so the order of the entries is
 * part of what is checked.
 */
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    bool isSwitch;
    float minimum, maximum, defaultValue;
    // Equals (defaultValue - minimum) / (maximum - minimum), as the ranges are linear: a default
    // of 100 in 60 to 320 gives 40 / 260.
    float normalisedDefault;
    // Compared as an exact string, so it also fixes how many decimals the parameter shows.
    const char* defaultText;
};

// The published parameter table, written out independently of the code.
const ExpectedParameter expectedTable[] = {
    { "intrimKnob", "Input Adj", false, -12.0f, 12.0f, 0.0f, 0.5f, "0.0" },
    { "outtrimKnob", "Output Adj", false, -12.0f, 12.0f, 0.0f, 0.5f, "0.0" },
    { "drymixKnob", "Dry Mix", false, 0.0f, 100.0f, 100.0f, 1.0f, "100.000" },
    { "driveKnob", "Drive", false, 0.01f, 0.5f, 0.01f, 0.0f, "0.0100" },
    { "outPKnob", "Output", false, 0.0f, 2.0f, 1.0f, 0.5f, "1.0000" },
    { "RatioKnob", "Ratio", false, 0.0f, 4.0f, 1.0f, 0.25f, "1" },
    { "DecayKnob", "Decay Time", false, 0.0f, 5.0f, 2.0f, 0.4f, "2" },
    { "lpKnob", "Low Pass", false, 8000.0f, 20000.0f, 20000.0f, 1.0f, "20000.0" },
    { "hpKnob", "High Pass Filter", false, 20.0f, 110.0f, 20.0f, 0.0f, "20.0" },
    { "LFFreqKnob", "Low Shelf Freq", false, 60.0f, 320.0f, 100.0f, 40.0f / 260.0f, "100" },
    { "HFFreqKnob", "High Shelf Freq", false, 5000.0f, 12000.0f, 10000.0f, 5000.0f / 7000.0f, "10000" },
    { "LFKnob", "Low Shelf Filter", false, -10.0f, 10.0f, 0.0f, 0.5f, "0.000" },
    { "HFKnob", "High Shelf Filter", false, -10.0f, 10.0f, 0.0f, 0.5f, "0.000" },
    { "ultraButton", "Ultra Mode", true, 0.0f, 1.0f, 0.0f, 0.0f, "Off" },
    { "powerButton", "Power Switch", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "HFButton", "HF Switch", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "LFButton", "LF Switch", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "ATKButton", "Attack", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "AGButton", "AUTOGAIN", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "HModeButton", "Hammer Mode", true, 0.0f, 1.0f, 0.0f, 0.0f, "Off" },
    { "PREPOSTButton", "EQ pre post", true, 0.0f, 1.0f, 1.0f, 1.0f, "On" },
};

// The ID has to name an existing parameter, because the result is a reference.
juce::RangedAudioParameter& parameter (VarirodavAudioProcessor& p, const char* id)
{
    auto* param = p.parameterState->getParameter (id);
    EXPECT_NE (param, nullptr) << id;
    return *param;
}
} // namespace

TEST (Parameters, FreshInstanceListsTheTableInOrderWithDefaults)
{
    VarirodavAudioProcessor processor;
    const auto& params = processor.getParameters();
    // This has to end the test on a mismatch: the loop below takes its count from the processor
    // and uses it to index expectedTable.
    ASSERT_EQ (params.size(), static_cast<int> (std::size (expectedTable)));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedTable[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->paramID, expected.id);
        EXPECT_EQ (ranged->getName (100), expected.name);
        // The label carries the parameter's ID, not a unit.
        EXPECT_EQ (ranged->getLabel(), expected.id);
        EXPECT_EQ (ranged->getVersionHint(), 0);
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // The cast gives null for a parameter of another type, so this catches a knob made as a
        // switch as well as the reverse.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, expected.isSwitch);
        EXPECT_TRUE (ranged->isAutomatable());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.minimum);
        EXPECT_FLOAT_EQ (range.end, expected.maximum);
        // A skew of 1 keeps the mapping linear, which the figures in normalisedDefault depend on.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        // These two values are on the 0 to 1 scale, while the raw value checked next is in the
        // parameter's own units.
        EXPECT_NEAR (ranged->getDefaultValue(), expected.normalisedDefault, 1e-6f);
        EXPECT_NEAR (ranged->getValue(), expected.normalisedDefault, 1e-6f);
        EXPECT_FLOAT_EQ (processor.parameterState->getRawParameterValue (expected.id)->load(),
                         expected.defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), expected.defaultText);
    }
}

// Sends values the way a host does. For example, 0.625 on a range of -10 to 10 is -10 + 0.625 * 20
// = 2.5, shown with three decimals, and a switch reads 0.7 as On and 0.2 as Off.
TEST (Parameters, HostValuesSnapToStepsAndFormatByStep)
{
    VarirodavAudioProcessor processor;

    struct Case
    {
        const char* id;
        float normalised;
        float raw;
        const char* text;
    };

    const Case cases[] = {
        { "RatioKnob", 0.37f, 1.0f, "1" },     // 1.48 snaps to 1
        { "DecayKnob", 0.37f, 2.0f, "2" },     // 1.85 snaps to 2
        { "intrimKnob", 1.0f, 12.0f, "12.0" }, //
        { "intrimKnob", 0.0f, -12.0f, "-12.0" },
        { "outtrimKnob", 0.5025f, 0.1f, "0.1" }, // 0.06 dB snaps to the 0.1 step
        { "driveKnob", 1.0f, 0.5f, "0.5000" },
        { "lpKnob", 0.5f, 14000.0f, "14000.0" },
        { "LFFreqKnob", 0.5f, 190.0f, "190" },
        { "LFKnob", 0.625f, 2.5f, "2.500" },
        { "ultraButton", 0.7f, 1.0f, "On" },
        { "powerButton", 0.2f, 0.0f, "Off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.normalised));
        auto& param = parameter (processor, c.id);
        // The raw value is updated within this call, so it can be read on the next line without a
        // message loop.
        param.setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (processor.parameterState->getRawParameterValue (c.id)->load(), c.raw, 1e-4f);
        EXPECT_EQ (param.getCurrentValueAsText(), c.text);
    }
}

TEST (Parameters, UnknownIdsIncludingTheEditorsTypeButtonFindNothing)
{
    VarirodavAudioProcessor processor;

    // "driveknob" differs from a real ID in the case of one letter, so the lookup has to be
    // case-sensitive.
    for (const auto* id : { "TYPEButton", "", "driveknob", "bypass" })
    {
        EXPECT_EQ (processor.parameterState->getParameter (id), nullptr) << id;
        EXPECT_EQ (processor.parameterState->getRawParameterValue (id), nullptr) << id;
    }
}

namespace
{
/** resources/parameters.json as the table gives it. */
juce::String exportOfTheTable()
{
    juce::StringArray lines;

    for (const auto& entry : parameterTable)
    {
        // Turning a string var into JSON adds the quotes and escapes special characters, so a
        // quote mark inside a name or unit cannot break the file.
        const auto quoted = [] (const char* text) { return juce::JSON::toString (juce::var (text)); };
        auto line = "    { \"id\": " + quoted (entry.id) + ", \"name\": " + quoted (entry.name);

        // A switch gets just a default, written as true or false. The comparison below skips
        // range, step and unit for it in the same way.
        if (entry.isBoolean())
            line << ", \"type\": \"bool\", \"default\": " << (entry.defaultValue != 0.0f ? "true" : "false");
        else
            line << ", \"type\": \"float\", \"minimum\": " << juce::String (entry.minimum)
                 << ", \"maximum\": " << juce::String (entry.maximum)
                 << ", \"step\": " << juce::String (entry.step)
                 << ", \"default\": " << juce::String (entry.defaultValue)
                 << ", \"unit\": " << quoted (entry.unit);

        lines.add (line + " }");
    }

    // The separator goes between entries, as JSON allows no comma after the last one.
    return "{\n  \"parameters\": [\n" + lines.joinIntoString (",\n") + "\n  ]\n}\n";
}
} // namespace

TEST (Parameters, TheExportForTheArtworkMatchesTheTable)
{
    // tools/artwork reads ranges, defaults and units from this file; a table
    // change that is not exported would draw scales for other values.
    const auto file = juce::File (ZANDEK_SOURCE_DIR).getChildFile ("resources/parameters.json");
    // A file that is absent or does not parse gives a void value here, which the isArray check
    // then reports with the path.
    const auto exported = juce::JSON::parse (file)["parameters"];
    ASSERT_TRUE (exported.isArray()) << file.getFullPathName();
    ASSERT_EQ (static_cast<std::size_t> (exported.size()), parameterTable.size());

    for (std::size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& entry = parameterTable[i];
        const auto& e = exported[static_cast<int> (i)];
        SCOPED_TRACE (entry.id);

        EXPECT_EQ (e["id"].toString(), entry.id);
        EXPECT_EQ (e["name"].toString(), entry.name);
        EXPECT_EQ (e["type"].toString(), entry.isBoolean() ? "bool" : "float");

        if (entry.isBoolean())
        {
            EXPECT_EQ (static_cast<bool> (e["default"]), entry.defaultValue != 0.0f);
            continue;
        }

        // Exact comparison works because a decimal such as 0.01, read as a double and narrowed,
        // gives the same float as the literal 0.01f. A rounded figure in the file counts as a
        // mismatch.
        EXPECT_EQ (static_cast<float> (e["minimum"]), entry.minimum);
        EXPECT_EQ (static_cast<float> (e["maximum"]), entry.maximum);
        EXPECT_EQ (static_cast<float> (e["step"]), entry.step);
        EXPECT_EQ (static_cast<float> (e["default"]), entry.defaultValue);
        EXPECT_EQ (e["unit"].toString(), entry.unit);
    }

    // The EXPECT checks above let the loop run on, so the differences of the entries are reported
    // together before the export is written.
    if (::testing::Test::HasFailure())
    {
        const auto update = juce::File::getCurrentWorkingDirectory().getChildFile ("parameters.json");
        // The source tree is left alone. The two false arguments give UTF-8 without a byte order
        // mark, and the last one fixes the line ending.
        update.replaceWithText (exportOfTheTable(), false, false, "\n");
        ADD_FAILURE() << "the table's export is in " << update.getFullPathName()
                      << "; copy it to resources/parameters.json";
    }
}
