// Loads the built plug-ins through JUCE's own plug-in hosting, the way a DAW
// sees them. This program links none of the plug-in's code.

#include "PluginLoading.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace hosting;

struct ExpectedParameter
{
    const char* name;
    float defaultValue; // normalised
};

// Rows pair by index with expectedIds below, so a parameter added here needs its ID at the same
// position there. Values are compared after normalisation: 40 / 260 is about 0.1538 and 5000 /
// 7000 about 0.7143.
const ExpectedParameter expectedParameters[] = {
    { "Input Adj", 0.5f },
    { "Output Adj", 0.5f },
    { "Dry Mix", 1.0f },
    { "Drive", 0.0f },
    { "Output", 0.5f },
    { "Ratio", 0.25f },
    { "Decay Time", 0.4f },
    { "Low Pass", 1.0f },
    { "High Pass Filter", 0.0f },
    { "Low Shelf Freq", 40.0f / 260.0f },
    { "High Shelf Freq", 5000.0f / 7000.0f },
    { "Low Shelf Filter", 0.5f },
    { "High Shelf Filter", 0.5f },
    { "Ultra Mode", 0.0f },
    { "Power Switch", 1.0f },
    { "HF Switch", 1.0f },
    { "LF Switch", 1.0f },
    { "Attack", 1.0f },
    { "AUTOGAIN", 1.0f },
    { "Hammer Mode", 0.0f },
    { "EQ pre post", 1.0f },
};

// Must have as many entries as expectedParameters, since the test indexes both arrays with one
// counter and a shorter list would be read past its end.
const char* const expectedIds[] = { "intrimKnob",   "outtrimKnob", "drymixKnob", "driveKnob",   "outPKnob",
                                    "RatioKnob",    "DecayKnob",   "lpKnob",     "hpKnob",      "LFFreqKnob",
                                    "HFFreqKnob",   "LFKnob",      "HFKnob",     "ultraButton", "powerButton",
                                    "HFButton",     "LFButton",    "ATKButton",  "AGButton",    "HModeButton",
                                    "PREPOSTButton" };

// Holds no plug-in itself: each test loads its own instance for the format in GetParam(), so
// parameter changes in one test cannot reach the next.
class HostedPlugin : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostedPlugin, LoadsWithItsNameBusesAndParameters)
{
    auto plugin = instantiate (GetParam(), 44100.0, 512);
    // ASSERT rather than EXPECT, because it returns from the test before the null pointer is used
    // below.
    ASSERT_NE (plugin, nullptr) << "could not load " << GetParam().identifier;

    EXPECT_EQ (plugin->getName(), "Zandek");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // Both wrappers add a host bypass control of their own; LV2 hosts list
    // controls by symbol, so only the set is compared, not the order.
    const auto& params = plugin->getParameters();
    // The table has 21 rows, so the wrapper must report 22 parameters; an extra one fails here
    // even though the loop below would not look for it.
    EXPECT_EQ (params.size(), static_cast<int> (std::size (expectedParameters)) + 1);

    const auto isLv2 = juce::String (GetParam().name) == "LV2";

    for (size_t i = 0; i < std::size (expectedParameters); ++i)
    {
        SCOPED_TRACE (expectedParameters[i].name);
        // The match is on the whole name, which keeps "Output" apart from "Output Adj".
        auto* param = findByName (*plugin, expectedParameters[i].name);
        ASSERT_NE (param, nullptr);
        EXPECT_NEAR (param->getValue(), expectedParameters[i].defaultValue, 1e-4f);

        // VST3 hosts see hashed numeric IDs; LV2 hosts see the IDs in the port URIs.
        if (isLv2)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                EXPECT_TRUE (hosted->getParameterID().endsWith (juce::String (":") + expectedIds[i]))
                    << hosted->getParameterID();
    }
}

TEST_P (HostedPlugin, StateSavedByOneInstanceRestoresInAnother)
{
    auto first = instantiate (GetParam(), 48000.0, 256);
    ASSERT_NE (first, nullptr);

    // Each value differs from its default (0, 0.25 and 0), so a restore that did nothing would be
    // caught.
    const std::pair<const char*, float> changes[] = { { "Drive", 0.5f },
                                                      { "Ratio", 0.75f },
                                                      { "Ultra Mode", 1.0f } };

    for (const auto& [name, value] : changes)
    {
        auto* param = findByName (*first, name);
        ASSERT_NE (param, nullptr) << name;
        param->setValueNotifyingHost (value);
    }

    // LV2 delivers parameter changes through control ports when a block runs.
    first->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    // JUCE leaves a new buffer's samples uninitialised, so silence has to be written before the
    // block runs.
    buffer.clear();
    juce::MidiBuffer midi;
    first->processBlock (buffer, midi);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = instantiate (GetParam(), 48000.0, 256);
    ASSERT_NE (second, nullptr);
    // The saved bytes are all that passes from the first instance to the second. They go in before
    // the block runs, so the values read afterwards have also survived processing.
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    second->prepareToPlay (48000.0, 256);
    second->processBlock (buffer, midi);

    for (const auto& [name, value] : changes)
        EXPECT_NEAR (findByName (*second, name)->getValue(), value, 1e-3f) << name;

    // Decay Time was never changed, so it must still read its default after the restore.
    EXPECT_NEAR (findByName (*second, "Decay Time")->getValue(), 0.4f, 1e-4f);
}

TEST_P (HostedPlugin, ProcessesABlock)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    auto plugin = instantiate (GetParam(), rate, block);
    ASSERT_NE (plugin, nullptr);

    plugin->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    // Twenty blocks of 512 samples are 10240 samples, about 0.23 s. Counting pass * block + i
    // keeps the sine continuous: the second pass starts at sample 512, not at 0.
    for (int pass = 0; pass < 20; ++pass)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i,
                                  0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f *
                                                   static_cast<float> (pass * block + i) /
                                                   static_cast<float> (rate)));

        // Processing is in place, so the input is overwritten and has to be generated again on
        // each pass.
        plugin->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }

    // Looks at the left channel of the last block only; finite but silent output would pass the
    // loop and fail here.
    EXPECT_GT (buffer.getRMSLevel (0, 0, block), 0.0f);
    plugin->releaseResources();
}

// The lambda supplies the suffix of each test name. GoogleTest needs these to be unique and free
// of spaces and punctuation, which a new format's name must respect.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::ValuesIn (formats()),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
/** The values a hosted plug-in reported for its parameters, by index. */
struct ReportedValues : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float value) override { values[index] = value; }
    void parameterGestureChanged (int, bool) override {}

    std::map<int, float> values;
};

hosting::Format lv2Format()
{
    for (auto& format : hosting::formats())
        if (juce::String (format.name) == "LV2")
            return format;

    return {};
}
} // namespace

// Hosts such as Ardour and jalv ask an LV2 plug-in for its parameter values
// (patch:Get) and show 0 until they hear them; JUCE's LV2 wrapper leaves the
// request unanswered and reports a value only when it changes. The plug-in
// reports every value in its first run instead.
TEST (HostedLv2, ReportsEveryParameterValueInItsFirstRun)
{
    auto plugin = instantiate (lv2Format(), 48000.0, 256);
    ASSERT_NE (plugin, nullptr);

    ReportedValues reported;
    const auto& params = plugin->getParameters();

    for (auto* param : params)
        param->addListener (&reported);

    plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);

    for (auto* param : params)
    {
        param->removeListener (&reported);

        if (param == plugin->getBypassParameter())
            continue;

        SCOPED_TRACE (param->getName (100).toStdString());
        const auto found = reported.values.find (param->getParameterIndex());
        ASSERT_NE (found, reported.values.end()) << "no value reported";
        EXPECT_FLOAT_EQ (found->second, param->getValue());
    }
}

// The generated description names the maker with a mail address; an empty
// one reads as a file path in hosts.
TEST (HostedLv2, TheDescriptionNamesTheMakersMailAddress)
{
    const auto description = juce::File (ZANDEK_LV2_DIR).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (description.contains ("foaf:mbox")) << "no dsp.ttl in " << ZANDEK_LV2_DIR;

    const auto mbox = description.fromFirstOccurrenceOf ("foaf:mbox <", false, false)
                          .upToFirstOccurrenceOf (">", false, false);
    EXPECT_TRUE (mbox.startsWith ("mailto:") && mbox.length() > 7 && mbox.containsChar ('@'))
        << "foaf:mbox <" << mbox << ">";
}
