// State blocks from damaged or foreign projects: whatever a host hands to
// setStateInformation must leave every parameter finite and inside its range,
// and the processor producing finite audio. The cases are the ones the state
// fuzzer (fuzz/StateFuzzer.cpp) reached or was pointed at.

#include "EngineTestSupport.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
/** p's saved state after edit has changed its tree. */
template <typename Edit>
juce::MemoryBlock editedState (VarirodavAudioProcessor& p, Edit&& edit)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    edit (tree);

    juce::MemoryBlock result;
    juce::MemoryOutputStream stream (result, false);
    tree.writeToStream (stream);
    return result;
}

juce::MemoryBlock stateWithValue (VarirodavAudioProcessor& p, const char* id, const juce::var& value)
{
    return editedState (p, [&] (juce::ValueTree& tree)
                        { tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr); });
}

juce::MemoryBlock stateWithExtraNode (VarirodavAudioProcessor& p, const char* type, const char* id,
                                      const juce::var& value)
{
    return editedState (
        p,
        [&] (juce::ValueTree& tree) {
            tree.appendChild (juce::ValueTree (type, { { "id", id }, { "value", value } }), nullptr);
        });
}

/** The framework's stream form, written by hand for blocks its writer cannot
    produce. */
struct RawTree
{
    juce::MemoryOutputStream out;

    RawTree& node (const char* type, int numProperties, int numChildren)
    {
        out.writeString (type);
        out.writeCompressedInt (numProperties);

        if (numProperties == 0)
            out.writeCompressedInt (numChildren);

        return *this;
    }

    juce::MemoryBlock bytes() { return out.getMemoryBlock(); }
};

void expectSaneAfterRestore (VarirodavAudioProcessor& p, const juce::MemoryBlock& block, const char* what)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const auto raw = p.parameterState->getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        EXPECT_TRUE (std::isfinite (raw) && raw >= range.start && raw <= range.end)
            << what << ": " << ranged->getParameterID() << " = " << raw;
    }

    juce::AudioBuffer<float> buffer (2, 256);

    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, static_cast<float> (std::sin (0.05 * i)));

    juce::MidiBuffer midi;

    for (int b = 0; b < 4; ++b)
        p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << what << ": output not finite";
}
} // namespace

TEST (StateRobustness, ParameterValuesThatAreNotNumbersInRangeAreNeverTakenAsTheyAre)
{
    const struct
    {
        const char* what;
        juce::var value;
    } cases[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
        { "+infinity", std::numeric_limits<double>::infinity() },
        { "-infinity", -std::numeric_limits<double>::infinity() },
        { "1e300", 1.0e300 },
        { "-1e300", -1.0e300 },
        { "text", "loud" },
        { "text holding NaN", "nan" },
        { "an empty value", juce::var() },
    };

    // A fresh processor for each case: a bad value that got through would
    // leave the signal chain's state broken for every case after it.
    for (const auto* id : { "driveKnob", "RatioKnob", "lpKnob", "powerButton" })
    {
        for (const auto& c : cases)
        {
            VarirodavAudioProcessor p;
            p.setRateAndBufferSizeDetails (48000.0, 256);
            p.prepareToPlay (48000.0, 256);
            expectSaneAfterRestore (p, stateWithValue (p, id, c.value),
                                    (juce::String (id) + " = " + c.what).toRawUTF8());
        }
    }
}

// The framework applies every child that carries a parameter's id, whatever
// its type, the last one winning; the preset fuzzer found a file whose second
// "LFKnob" node held NaN behind a first one in range.
TEST (StateRobustness, RepeatedParameterNodesAreHeldToTheSameRules)
{
    const std::pair<const char*, juce::var> values[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN() },
        { "-infinity", -std::numeric_limits<double>::infinity() },
        { "1e300", 1.0e300 },
        { "text", "loud" },
    };

    for (const auto* type : { "PARAM", "SOMETHING" })
    {
        for (const auto& [what, value] : values)
        {
            VarirodavAudioProcessor p;
            p.setRateAndBufferSizeDetails (48000.0, 256);
            p.prepareToPlay (48000.0, 256);
            expectSaneAfterRestore (
                p, stateWithExtraNode (p, type, "LFKnob", value),
                (juce::String ("a second ") + type + " node, LFKnob = " + what).toRawUTF8());
        }
    }
}

TEST (StateRobustness, MalformedTreesChangeNothingAndCrashNothing)
{
    VarirodavAudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::MemoryBlock before;
    p.getStateInformation (before);

    RawTree manyChildren;
    manyChildren.node ("ZANDEK", 0, std::numeric_limits<int>::max());

    RawTree deep;
    deep.node ("ZANDEK", 0, 1);

    for (int level = 0; level < 500000; ++level)
        deep.node ("A", 0, 1);

    RawTree negativeCount;
    negativeCount.node ("ZANDEK", -5, 0);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "a child count of 2^31 - 1", manyChildren.bytes() },
        { "500000 nested trees", deep.bytes() },
        { "a negative property count", negativeCount.bytes() },
    };

    for (const auto& [what, block] : cases)
    {
        expectSaneAfterRestore (p, block, what);
        juce::MemoryBlock after;
        p.getStateInformation (after);
        EXPECT_EQ (after, before) << what;
    }

    // What a cut-off block restores is up to the reader; it must only be safe.
    auto truncated = before;
    truncated.setSize (before.getSize() / 2);
    expectSaneAfterRestore (p, truncated, "the first half of a valid state");
}

TEST (StateRobustness, AStateTheProcessorAcceptedRestoresAgainAfterBeingSaved)
{
    // Found by the state fuzzer: a damaged block with mangled names that the
    // restore takes. Whatever it takes, it saves, and a host reopening the
    // project hands exactly that back; refusing it then loses the settings.
    juce::MemoryBlock damaged;
    ASSERT_TRUE (juce::File (juce::String (ZANDEK_SOURCE_DIR) + "/tests/data/state-accepted-then-refused.bin")
                     .loadFileAsData (damaged));

    VarirodavAudioProcessor first;
    first.setStateInformation (damaged.getData(), static_cast<int> (damaged.getSize()));
    juce::MemoryBlock saved;
    first.getStateInformation (saved);

    VarirodavAudioProcessor second;
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock savedAgain;
    second.getStateInformation (savedAgain);

    EXPECT_EQ (savedAgain, saved);
}

// The rule for values that are not finite holds for every value that is not
// a number: it keeps the parameter where it is. Read as 0, a binary
// "outPKnob" silenced the output. Numbers of every stored type still count,
// and so does text that is wholly a number, as a state passed through XML
// holds its values.
TEST (StateRobustness, AValueThatIsNotANumberKeepsTheParameterWhereItIs)
{
    const juce::MemoryBlock bytes ("\x01\x02\x03\x04", 4);
    juce::Array<juce::var> list;
    list.add (0.5);

    const struct
    {
        const char* what;
        juce::var value;
        bool taken;
        float expected;
    } cases[] = {
        { "text", "loud", false, 0.0f },
        { "text after a number", "0.5 dB", false, 0.0f },
        { "empty text", "", false, 0.0f },
        { "binary", bytes, false, 0.0f },
        { "an array", list, false, 0.0f },
        { "a double", 0.25, true, 0.25f },
        { "an int", 0, true, 0.0f },
        { "an int64", static_cast<juce::int64> (0), true, 0.0f },
        { "text holding a number", " 0.25 ", true, 0.25f },
    };

    for (const auto& c : cases)
    {
        VarirodavAudioProcessor p;
        enginetest::setParameter (p, "outPKnob", 0.8f);
        enginetest::setParameter (p, "driveKnob", 0.3f);

        for (const auto* id : { "outPKnob", "driveKnob" })
        {
            const auto block = stateWithValue (p, id, c.value);
            const auto before = enginetest::parameterValue (p, id);
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            const auto& range = p.parameterState->getParameter (id)->getNormalisableRange();
            EXPECT_FLOAT_EQ (enginetest::parameterValue (p, id),
                             c.taken ? range.snapToLegalValue (c.expected) : before)
                << id << " = " << c.what;
        }
    }
}

// A host may hand over a tree of another type, and the restore takes it; the
// state saved afterwards must still be this plug-in's own, or its preset
// loader refuses what the plug-in wrote.
TEST (StateRobustness, EveryStateTheProcessorSavesItsPresetLoaderTakes)
{
    juce::MemoryBlock damaged;
    ASSERT_TRUE (juce::File (juce::String (ZANDEK_SOURCE_DIR) + "/tests/data/state-accepted-then-refused.bin")
                     .loadFileAsData (damaged));

    VarirodavAudioProcessor source;
    const auto foreign =
        editedState (source,
                     [] (juce::ValueTree& tree)
                     {
                         juce::ValueTree other ("SOMETHING");
                         other.copyPropertiesAndChildrenFrom (tree, nullptr);
                         other.getChildWithProperty ("id", "driveKnob").setProperty ("value", 0.4, nullptr);
                         tree = other;
                     });

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "a tree of another type", foreign },
        { "the damaged block the state fuzzer found", damaged },
    };

    for (const auto& [what, block] : cases)
    {
        VarirodavAudioProcessor p;
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        juce::MemoryBlock saved;
        p.getStateInformation (saved);

        EXPECT_EQ (juce::ValueTree::readFromData (saved.getData(), saved.getSize())
                       .getType()
                       .toString()
                       .toStdString(),
                   "ZANDEK")
            << what;
        EXPECT_TRUE (ProcessorPresetManager::isPresetData (saved.getData(), saved.getSize())) << what;
    }

    VarirodavAudioProcessor p;
    p.setStateInformation (foreign.getData(), static_cast<int> (foreign.getSize()));
    EXPECT_FLOAT_EQ (enginetest::parameterValue (p, "driveKnob"), 0.4f)
        << "the foreign tree's values are taken";
}
