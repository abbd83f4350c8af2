/*
 * Checks how the embedded factory presets reach the user's preset folder and whether each one
 * works once it is there. Constructing a processor on a documents folder triggers the
 * installation, and its preset manager then reports the outcome as installed, alreadyThere or
 * failed. Most tests therefore set up the disk first, construct a processor, and compare the files
 * and that outcome. The last test loads each installed file and renders audio through it at three
 * sample rates.
 */
#include "EngineTestSupport.h"
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "PresetFolderSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Installation = FactoryPresets::Installation;
using presettest::bytesOf;
using presettest::namesIn;

// Gives a test its own documents folder and adds the path of the factory sub-folder, built from
// the same folderName constant that FactoryPresets exposes.
struct ScratchDocuments : presettest::TemporaryDocuments
{
    juce::File factoryFolder() const { return presetFolder().getChildFile (FactoryPresets::folderName); }
};

juce::StringArray embeddedNames()
{
    juce::StringArray names;

    for (const auto& preset : FactoryPresets::embedded())
        names.add (preset.fileName);

    // StringArray equality depends on order, so the names are sorted, ignoring case, to compare
    // with a folder listing whatever order embedded() uses.
    names.sort (true);
    return names;
}

/** A loud, busy stereo signal: a chord over noise bursts, so that every model
    has something to compress. */
juce::AudioBuffer<float> testSignal (double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    // The fixed seed makes the noise the same on every run, so a failure can be reproduced.
    juce::Random random (61);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = static_cast<double> (i) / sampleRate;
        // Noise fills the first 50 ms of every 250 ms. At t = 0.27 the remainder is 0.02, so a
        // burst sounds; at t = 0.32 it is 0.07, so only the chord does.
        const auto burst = std::fmod (t, 0.25) < 0.05 ? 0.5f * (random.nextFloat() * 2.0f - 1.0f) : 0.0f;
        // The two sines peak at 0.4 together, and a burst adds at most 0.5, so the signal stays
        // within 0.9 of full scale.
        const auto chord = 0.2 * (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) +
                                  std::sin (2.0 * juce::MathConstants<double>::pi * 277.0 * t));

        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, static_cast<float> (chord) + burst);
    }

    return signal;
}
} // namespace

TEST (FactoryPresets, FirstStartInstallsThemAllIntoTheirSubFolderWhichTheBoxLists)
{
    ScratchDocuments documents;
    VarirodavAudioProcessor processor (documents.folder);
    auto& manager = *processor.presetManager;

    // Stops the test here if the embedded list is short, since the comparisons below would prove
    // little on an empty one.
    ASSERT_GE (FactoryPresets::embedded().size(), 10u);
    EXPECT_EQ (manager.getFactoryPresetInstallation(), Installation::installed);
    EXPECT_EQ (namesIn (documents.factoryFolder()), embeddedNames());
    EXPECT_EQ (namesIn (documents.presetFolder()), juce::StringArray ("Default.rcp", "Factory"));

    for (const auto& preset : FactoryPresets::embedded())
        EXPECT_EQ (bytesOf (documents.factoryFolder().getChildFile (preset.fileName)),
                   juce::MemoryBlock (preset.data, preset.size))
            << preset.fileName;

    PresetBox box (manager);
    juce::PopupMenu::MenuItemIterator it (*box.getRootMenu());
    // The iterator has no current item until next() has been called, so this must come before
    // getItem().
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Factory");
    EXPECT_NE (it.getItem().subMenu, nullptr);
    // The factory entries, then Default.
    EXPECT_EQ (box.getNumItems(), embeddedNames().size() + 1);
    EXPECT_EQ (manager.presetFiles.getLast(), documents.presetFolder().getChildFile ("Default.rcp"));
}

TEST (FactoryPresets, AnExistingSubFolderIsTheUsersUntilItIsDeleted)
{
    ScratchDocuments documents;
    // The processor is constructed for its installation alone and destroyed before the files are
    // edited, so the next one behaves like a second start.
    std::make_unique<VarirodavAudioProcessor> (documents.folder).reset();

    const auto names = embeddedNames();
    const auto changed = documents.factoryFolder().getChildFile (names[0]);
    const auto deleted = documents.factoryFolder().getChildFile (names[1]);
    ASSERT_TRUE (changed.replaceWithText ("the user's own"));
    ASSERT_TRUE (deleted.deleteFile());

    {
        VarirodavAudioProcessor again (documents.folder);
        EXPECT_EQ (again.presetManager->getFactoryPresetInstallation(), Installation::alreadyThere);
        EXPECT_EQ (changed.loadFileAsString(), "the user's own");
        EXPECT_FALSE (deleted.exists());
    }

    // Deleting one preset is respected, but deleting the whole folder brings back the full set,
    // including the changed and deleted files.
    ASSERT_TRUE (documents.factoryFolder().deleteRecursively());
    VarirodavAudioProcessor afterDeletingTheFolder (documents.folder);
    EXPECT_EQ (namesIn (documents.factoryFolder()), names);

    // Anything called "Factory" counts, even a file.
    ScratchDocuments other;
    // No processor has run on these documents yet, so the parent folder has to be made by hand
    // before the file can be placed in it.
    other.presetFolder().createDirectory();
    other.factoryFolder().replaceWithText ("notes");
    VarirodavAudioProcessor withAFile (other.folder);
    EXPECT_EQ (withAFile.presetManager->getFactoryPresetInstallation(), Installation::alreadyThere);
    EXPECT_EQ (other.factoryFolder().loadFileAsString(), "notes");
}

TEST (FactoryPresets, AFolderThatCannotBeMadeOrFilledGetsNothingAndLosesNothing)
{
    // The documents "folder" is a file, so no preset folder can be made.
    ScratchDocuments documents;
    const auto blocked = documents.folder.getChildFile ("FernCastle");
    ASSERT_TRUE (blocked.replaceWithText ("in the way"));
    {
        VarirodavAudioProcessor processor (documents.folder);
        EXPECT_EQ (processor.presetManager->getFactoryPresetInstallation(), Installation::failed);
    }
    EXPECT_EQ (blocked.loadFileAsString(), "in the way");

    // A write that fails half-way leaves no sub-folder, so the next start
    // tries again. A name inside a missing folder cannot be written.
    ScratchDocuments partial;
    partial.presetFolder().createDirectory();
    auto presets = FactoryPresets::embedded();
    // The unwritable entry goes last in a local copy of the list, behind presets that can be
    // written. Its data is borrowed from the first preset, so only the name can make it fail.
    presets.push_back ({ "missing/folder.rcp", presets.front().data, presets.front().size });
    EXPECT_EQ (FactoryPresets::install (partial.presetFolder(), presets), Installation::failed);
    EXPECT_EQ (namesIn (partial.presetFolder()), juce::StringArray());
    EXPECT_EQ (FactoryPresets::install (partial.presetFolder(), FactoryPresets::embedded()),
               Installation::installed);
}

TEST (FactoryPresets, AReadOnlyPresetFolderGetsNothingAndLosesNothing)
{
    ScratchDocuments readOnly;

    // This has to be checked first: where permissions are not enforced, as for root on many
    // systems, the installation could succeed and the expectations below would not apply.
    if (!presettest::readOnlyFoldersAreEnforced (readOnly.folder))
        GTEST_SKIP() << "this user can write into read-only folders";

    readOnly.presetFolder().createDirectory();
    const auto userPreset = readOnly.presetFolder().getChildFile ("Mine.rcp");
    userPreset.replaceWithText ("mine");
    // The user's preset must be written before the folder is locked.
    readOnly.presetFolder().setReadOnly (true);

    {
        VarirodavAudioProcessor processor (readOnly.folder);
        EXPECT_EQ (processor.presetManager->getFactoryPresetInstallation(), Installation::failed);
    }
    // The listing also shows that no Default.rcp was added.
    EXPECT_EQ (namesIn (readOnly.presetFolder()), juce::StringArray ("Mine.rcp"));
    EXPECT_EQ (userPreset.loadFileAsString(), "mine");
}

TEST (FactoryPresets, EachLoadsAsAnyPresetAndRendersFiniteAudioAtEveryRate)
{
    ScratchDocuments documents;
    VarirodavAudioProcessor processor (documents.folder);
    auto& manager = *processor.presetManager;
    constexpr int blockSize = 512;

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = testSignal (sampleRate, static_cast<int> (0.5 * sampleRate));

        for (const auto& name : embeddedNames())
        {
            const auto file = documents.factoryFolder().getChildFile (name);
            ASSERT_TRUE (manager.loadPresetFile (file)) << name;
            EXPECT_EQ (processor.parameterState->state.getProperty ("Current_Selected_Preset").toString(),
                       file.getFileNameWithoutExtension());

            enginetest::prepare (processor, sampleRate, blockSize);
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            double energy = 0.0;
            auto finite = true;

            // Only whole blocks are rendered. At 44100 Hz the input has 22050 samples, which gives
            // 43 blocks and leaves out the last 34 samples.
            for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
            {
                // processBlock overwrites the block with its output, so the input is copied in
                // afresh and stays intact for the next preset.
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, start, blockSize);

                processor.processBlock (block, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto sample = block.getSample (ch, i);
                        // Once false, this stays false, so a bad sample is reported once per
                        // preset and rate.
                        finite = finite && std::isfinite (sample);
                        energy += static_cast<double> (sample) * sample;
                    }
            }

            processor.releaseResources();
            EXPECT_TRUE (finite) << name << " at " << sampleRate;
            // Energy is a sum of squares over both channels, not an average. At 44100 Hz it covers
            // 44032 samples, so the limit of 1.0 corresponds to an RMS level of about 0.005.
            EXPECT_GT (energy, 1.0) << name << " at " << sampleRate << " is close to silent";
        }
    }
}
