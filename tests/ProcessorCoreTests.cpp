/*
 * Checks what the plugin processor promises a host: its fixed answers about itself, the channel
 * layouts it takes, and how it saves and restores its state. Every test builds its own processor,
 * so nothing carries over and the tests can run in any order. saveState() doubles as a
 * fingerprint: the rejection tests take it before a bad restore and compare bytes afterwards, so a
 * change to anything that is saved shows up. The last test calls processBlock without preparing
 * the processor first.
 */
#include "EngineTestSupport.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with one bus in each direction, the processor's own bus count. JUCE turns down a
// layout with a different count before it asks the plugin, which would hide the answer under test.
juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

juce::MemoryBlock saveState (VarirodavAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

using enginetest::parameterValue;
using enginetest::setParameter;
} // namespace

TEST (ProcessorCore, ReportsItsIdentityToHosts)
{
    VarirodavAudioProcessor p;
    EXPECT_EQ (p.getName(), "Zandek");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    // Index 7 lies beyond the single program reported above; the name must still come back empty.
    EXPECT_EQ (p.getProgramName (7), "");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    // These stop the test on failure because getBus() returns null for a missing bus and the lines
    // below dereference its result.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
}

TEST (ProcessorCore, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    VarirodavAudioProcessor p;

    struct Case
    {
        Set in, out;
        bool accepted;
    };

    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    // The query does not apply the layout, so one processor can serve all the rows and no row
    // depends on the one before it.
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (ProcessorCore, StateRoundTripsThroughTheBinaryTreeFormat)
{
    VarirodavAudioProcessor source;
    const auto fresh = saveState (source);

    // A framework stream string: the bytes of the type name and a terminator.
    ASSERT_GE (fresh.getSize(), 7u);
    // The seven bytes compared include the terminator, so a longer type name that merely starts
    // with the same six letters would fail.
    EXPECT_EQ (std::memcmp (fresh.getData(), "ZANDEK\0", 7), 0);

    VarirodavAudioProcessor restored;
    // Moves one parameter first, so that the comparison with the defaults below depends on the
    // restore and not on the processor being new.
    setParameter (restored, "driveKnob", 0.3f);
    restored.setStateInformation (fresh.getData(), static_cast<int> (fresh.getSize()));

    for (auto* param : restored.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        // Both sides are normalised to 0..1, so one comparison fits every parameter whatever its
        // own range is.
        EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->getParameterID();
    }

    setParameter (source, "ultraButton", 1.0f);
    setParameter (source, "RatioKnob", 3.0f);
    setParameter (source, "lpKnob", 9000.5f);
    const auto changed = saveState (source);

    VarirodavAudioProcessor other;
    other.setStateInformation (changed.getData(), static_cast<int> (changed.getSize()));
    EXPECT_EQ (parameterValue (other, "ultraButton"), 1.0f);
    EXPECT_EQ (parameterValue (other, "RatioKnob"), 3.0f);
    EXPECT_FLOAT_EQ (parameterValue (other, "lpKnob"), 9000.5f);
    // DecayKnob was never set on the source, so this pins the value an untouched parameter carries
    // through a save.
    EXPECT_EQ (parameterValue (other, "DecayKnob"), 2.0f);

    // Saving again gives the same bytes: nothing is lost or added on the way.
    EXPECT_EQ (saveState (other), changed);
}

TEST (ProcessorCore, SavingReplacesTheHostBlockInsteadOfAppending)
{
    VarirodavAudioProcessor p;
    juce::MemoryBlock block;
    block.append ("stale bytes from an earlier save that are much longer than needed", 66);
    // Growing the block to 100000 bytes makes a leftover length visible: a save that only
    // overwrote the start would keep this size and fail both checks below.
    block.setSize (100000, true);
    p.getStateInformation (block);
    EXPECT_EQ (block, saveState (p));
    EXPECT_LT (block.getSize(), 100000u);
}

TEST (ProcessorCore, RestoreIgnoresBlobsThatAreNotATree)
{
    VarirodavAudioProcessor p;
    setParameter (p, "driveKnob", 0.25f);
    const auto before = saveState (p);

    const std::vector<std::vector<char>> blobs = {
        {},
        { '\0' },
        { '\0', 'x', 'y', 'z' },
    };

    for (const auto& blob : blobs)
    {
        // For the empty blob the size is 0 and data() may be null, so the call must cope with
        // both.
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (saveState (p), before);
    }

    p.setStateInformation (nullptr, 0);
    // The pointer is valid here and only the size is negative, so a null check alone would not
    // stop it.
    p.setStateInformation (before.getData(), -5);
    EXPECT_EQ (saveState (p), before);
    EXPECT_FLOAT_EQ (parameterValue (p, "driveKnob"), 0.25f);
}

TEST (ProcessorCore, RestoreIgnoresDamagedBlocksWithoutTouchingTheState)
{
    VarirodavAudioProcessor p;
    setParameter (p, "driveKnob", 0.25f);
    const auto before = saveState (p);

    // A child count far beyond the data, as a damaged project file might hold:
    // the framework's reader would try to reserve memory for all of them.
    const char hugeChildCount[] = { 'Z', 'A', 'N', 'D', 'E', 'K', '\0', 0, 4, '\xff', '\xff', '\xff', 0x7f };
    // sizeof counts the whole array, including the terminator inside it; strlen would stop after
    // the type name.
    p.setStateInformation (hugeChildCount, static_cast<int> (sizeof (hugeChildCount)));
    EXPECT_EQ (saveState (p), before);

    // The first half of a real state block.
    p.setStateInformation (before.getData(), static_cast<int> (before.getSize() / 2));
    EXPECT_EQ (saveState (p), before);

    // A block with bytes after a complete tree still restores: hosts may pad.
    juce::MemoryBlock padded (before);
    padded.append ("\0\0\0\0", 4);
    // Moves the knob away from the saved 0.25, so a refused block would leave 0.4 and be noticed.
    setParameter (p, "driveKnob", 0.4f);
    p.setStateInformation (padded.getData(), static_cast<int> (padded.getSize()));
    EXPECT_FLOAT_EQ (parameterValue (p, "driveKnob"), 0.25f);
}

TEST (ProcessorCore, RestoreKeepsParametersMissingFromTheTreeAndAddsTheirNodes)
{
    VarirodavAudioProcessor p;
    setParameter (p, "HFKnob", -4.0f);
    setParameter (p, "outPKnob", 1.5f);

    // copyState() returns a separate copy, so the edits below reach the processor only through
    // setStateInformation.
    auto tree = p.parameterState->copyState();
    tree.removeChild (tree.getChildWithProperty ("id", "HFKnob"), nullptr);
    // A ValueTree is a handle to shared data, so setting the property on the returned child
    // changes the tree itself.
    tree.getChildWithProperty ("id", "outPKnob").setProperty ("value", 0.25f, nullptr);
    tree.setProperty ("Current_Selected_Preset", "Warm", nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    p.setStateInformation (stream.getData(), static_cast<int> (stream.getDataSize()));

    // The node for HFKnob was removed, so its live value of -4 must survive, while outPKnob must
    // follow the tree from 1.5 to 0.25.
    EXPECT_FLOAT_EQ (parameterValue (p, "HFKnob"), -4.0f);
    EXPECT_FLOAT_EQ (parameterValue (p, "outPKnob"), 0.25f);
    EXPECT_EQ (p.parameterState->state.getProperty ("Current_Selected_Preset").toString(), "Warm");
    EXPECT_TRUE (p.parameterState->state.getChildWithProperty ("id", "HFKnob").isValid());
}

TEST (ProcessorCore, RestoreAcceptsAValidTreeOfAnotherType)
{
    VarirodavAudioProcessor p;
    juce::ValueTree other ("SOMETHING");
    // Only the root's type differs from a real state; the child keeps the PARAM form with id and
    // value that the parameter state reads.
    other.appendChild (juce::ValueTree ("PARAM", { { "id", "driveKnob" }, { "value", 0.4 } }), nullptr);

    juce::MemoryOutputStream stream;
    other.writeToStream (stream);
    p.setStateInformation (stream.getData(), static_cast<int> (stream.getDataSize()));
    EXPECT_FLOAT_EQ (parameterValue (p, "driveKnob"), 0.4f);
}

TEST (ProcessorCore, UnpreparedProcessorLeavesTheBufferUntouched)
{
    VarirodavAudioProcessor p;
    juce::AudioBuffer<float> buffer (2, 64);

    // The channels carry the same sine 7 samples apart, so swapped or merged channels would differ
    // from the original too.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, std::sin (0.1f * static_cast<float> (i + ch * 7)));

    // Copying a buffer that owns its samples duplicates them, so processBlock cannot alter this
    // reference.
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}
