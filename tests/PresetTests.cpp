/*
 * Runs saving, loading, listing, stepping and deleting of presets against real files in a
 * temporary documents folder. Actions enter through a PresetBox or straight through the manager,
 * file choices come from ScriptedDialog, and results are read from the folder, the raw parameter
 * values and two properties on the root of the state tree: the current preset's name and its
 * modified flag. No message loop runs, so a change of selection takes effect after
 * deliverPendingSelection, and a parameter change reaches the box after flushToTree. Tests that
 * leave out one of these steps do so to look at the state in between.
 */
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "PresetFolderSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Request = ProcessorPresetManager::FileRequest;
using presettest::bytesOf;
using presettest::namesIn;
using presettest::readOnlyFoldersAreEnforced;
using presettest::TemporaryDocuments;

/** Stands in for the native dialogs: records each request and answers it at
    once from a script (juce::File() meaning "cancelled"), or holds the answer
    back until the test releases it. */
struct ScriptedDialog
{
    // The handler keeps a plain pointer to this object, so the manager must not ask for a file
    // after the object is gone.
    void install (ProcessorPresetManager& manager)
    {
        manager.setFileDialog (
            [this] (const Request& request, ProcessorPresetManager::FileAnswer answer)
            {
                // Recorded before the answer is given, so a cancelled or held request can be
                // inspected too.
                requests.push_back (request);

                if (holdAnswers)
                {
                    // Moving the answer out lets a test call it later, even after the box or the
                    // processor that asked has been destroyed.
                    held.push_back (std::move (answer));
                    return;
                }

                // With nothing queued this stays an empty file, so a test that scripts no answer
                // gets a cancel.
                juce::File chosen;

                if (!answers.empty())
                {
                    // Taken off the queue before answering, so a request made from inside the
                    // answer would get the next entry and not this one again.
                    chosen = answers.front();
                    answers.pop_front();
                }

                answer (chosen);
            });
    }

    std::vector<Request> requests;
    std::deque<juce::File> answers;
    bool holdAnswers = false;
    std::vector<ProcessorPresetManager::FileAnswer> held;
};

// Returns the bytes a host would store. Tests compare them before and after an action to show that
// neither the parameters nor the preset properties moved.
juce::MemoryBlock stateOf (VarirodavAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Bytes that cannot be read give an invalid tree, whose properties come back as the fallback
// value.
juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// Takes a value in the parameter's own units and converts it for the host interface: -3.5 on a
// range of -10 to 10 is sent as 6.5 / 20 = 0.325. The tree does not have the new value yet when
// this returns.
void setRaw (VarirodavAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameterState->getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the parameter itself and not the tree, which may lag behind it.
float raw (VarirodavAudioProcessor& p, const char* id)
{
    return p.parameterState->getRawParameterValue (id)->load();
}

/** What the state object's timer would do: move parameter values into the
    tree, which is where the preset box notices changes. */
void flushToTree (VarirodavAudioProcessor& p)
{
    (void) p.parameterState->copyState();
}

/** The framework delivers a combo box's change notification from the message
    loop. The tests have no loop running, so they deliver it by hand; this also
    fails to load anything if no notification was actually posted. */
void deliverPendingSelection (PresetBox& box)
{
    // The combo box inherits its updater privately; a C-style cast is the one
    // conversion the language allows to an inaccessible base.
    ((juce::AsyncUpdater&) box).handleUpdateNowIfNeeded();
}

// Selects an entry as a user's click would. The combo box posts no notification when it already
// shows that entry, so a test that wants to pick the same one twice has to clear the selection in
// between.
void pick (PresetBox& box, int index)
{
    box.setSelectedItemIndex (index, juce::sendNotificationAsync);
    deliverPendingSelection (box);
}

// A property that is not set reads as an empty string, the same as one that was cleared.
juce::String property (VarirodavAudioProcessor& p, const char* name)
{
    return p.parameterState->state.getProperty (name).toString();
}

bool modified (VarirodavAudioProcessor& p)
{
    return static_cast<bool> (p.parameterState->state.getProperty ("Preset_Has_Been_Modified"));
}

// Writes straight into the tree, past the manager, to put a test into a given situation without
// loading or saving a file.
void setPresetProperties (VarirodavAudioProcessor& p, const juce::String& name, bool isModified)
{
    p.parameterState->state.setProperty ("Current_Selected_Preset", name, nullptr);
    p.parameterState->state.setProperty ("Preset_Has_Been_Modified", isModified, nullptr);
}

// Gives each test a processor whose documents folder is a temporary one, so start-up creates its
// presets there and no test sees the files of another.
struct PresetTest : ::testing::Test
{
    PresetTest()
        : processor (std::make_unique<VarirodavAudioProcessor> (documents.folder))
    {
        // These cases build their own folders; the factory presets have tests of their own.
        presetFolder().getChildFile (FactoryPresets::folderName).deleteRecursively();
        // This covers the fixture's processor alone. A test that builds a second one has to
        // install a dialog there before it causes a file request.
        dialog.install (manager());
    }

    // Looked up through the processor on each call, so it must not be used once a test has reset
    // the processor.
    ProcessorPresetManager& manager() { return *processor->presetManager; }
    juce::File presetFolder() const { return documents.presetFolder(); }
    juce::File preset (const juce::String& relativePath) const
    {
        return presetFolder().getChildFile (relativePath);
    }

    /** Writes a preset holding the current state under its own name. */
    void saveAs (const juce::String& relativePath)
    {
        bool saved = false;
        preset (relativePath).getParentDirectory().createDirectory();
        // With a target given there is no dialog, and the callback has run by the time the call
        // returns. Capturing a local by reference relies on that.
        manager().savePresetInternal (nullptr, preset (relativePath), [&saved] (bool ok) { saved = ok; });
        ASSERT_TRUE (saved) << relativePath;
    }

    /** Presets a, b and c, each with its own drive setting. */
    void makeThreePresets()
    {
        // Without the default preset the menu holds exactly these three, so a, b and c have the
        // indexes 0, 1 and 2 that the tests pick by.
        preset ("Default.rcp").deleteFile();
        const std::pair<const char*, float> presets[] = { { "a.rcp", 0.1f },
                                                          { "b.rcp", 0.2f },
                                                          { "c.rcp", 0.3f } };

        for (const auto& [name, drive] : presets)
        {
            setRaw (*processor, "driveKnob", drive);
            saveAs (name);
        }

        // Drive now matches none of the three files and no preset is current, so a later load
        // shows in the value as well as in the name.
        setRaw (*processor, "driveKnob", 0.01f);
        setPresetProperties (*processor, "", false);
    }

    // The order of these members matters: the folder has to exist before the processor that is
    // given it, and being declared first it is removed last, after the processor is gone.
    TemporaryDocuments documents;
    std::unique_ptr<VarirodavAudioProcessor> processor;
    ScriptedDialog dialog;
};
} // namespace

//==============================================================================
TEST_F (PresetTest, FirstStartCreatesTheFolderAndTheFactoryPreset)
{
    ASSERT_TRUE (presetFolder().isDirectory());
    const auto factory = preset ("Default.rcp");
    ASSERT_TRUE (factory.existsAsFile());

    const auto tree = treeOf (bytesOf (factory));
    EXPECT_TRUE (tree.hasType ("ZANDEK"));
    EXPECT_EQ (tree.getProperty ("Current_Selected_Preset").toString(), "Default");
    // The fallback of true makes a missing property fail this check, where a plain read would turn
    // it into false.
    EXPECT_FALSE (static_cast<bool> (tree.getProperty ("Preset_Has_Been_Modified", true)));

    for (auto* param : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const auto node = tree.getChildWithProperty ("id", ranged->getParameterID());
        ASSERT_TRUE (node.isValid()) << ranged->getParameterID();
        // The tree stores values in the parameter's units, while getDefaultValue is on the 0 to 1
        // scale, hence the conversion.
        EXPECT_FLOAT_EQ (static_cast<float> (node.getProperty ("value")),
                         ranged->convertFrom0to1 (ranged->getDefaultValue()))
            << ranged->getParameterID();
    }

    // The factory preset is what a fresh instance would tell its host.
    EXPECT_EQ (bytesOf (factory), stateOf (*processor));
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Default");
    EXPECT_FALSE (modified (*processor));
    // The fixture has already removed the folder of factory presets, which leaves this one file.
    EXPECT_EQ (namesIn (presetFolder()), juce::StringArray ("Default.rcp"));
}

TEST_F (PresetTest, LaterStartsNeverOverwriteTheDefaultPreset)
{
    // The user's own Default.rcp, and a folder of that name.
    setRaw (*processor, "driveKnob", 0.42f);
    saveAs ("Default.rcp");
    const auto usersDefault = bytesOf (preset ("Default.rcp"));

    VarirodavAudioProcessor second (documents.folder);
    EXPECT_EQ (bytesOf (preset ("Default.rcp")), usersDefault);
    // The new instance starts from the parameter's default of 0.01, although the Default.rcp
    // beside it holds 0.42.
    EXPECT_FLOAT_EQ (raw (second, "driveKnob"), 0.01f);

    TemporaryDocuments other;
    const auto blocked = ProcessorPresetManager::presetFolderIn (other.folder).getChildFile ("Default.rcp");
    // Creating the file also creates its parent folders, so Default.rcp is a folder with something
    // in it before the third processor starts.
    blocked.getChildFile ("keep.txt").create();

    VarirodavAudioProcessor third (other.folder);
    EXPECT_TRUE (blocked.getChildFile ("keep.txt").existsAsFile());
    // A fresh instance calls itself Default even where the file of that name could not be written.
    EXPECT_EQ (property (third, "Current_Selected_Preset"), "Default");
    EXPECT_FALSE (modified (third));
}

TEST_F (PresetTest, SaveDialogProposesTheFirstFreeNewPresetName)
{
    const struct
    {
        // A null entry means that there is no file for this slot.
        const char* existing[2];
        const char* proposed;
    } cases[] = {
        { { nullptr, nullptr }, "New Preset.rcp" },
        { { "New Preset.rcp", nullptr }, "New Preset(2).rcp" },
        { { "New Preset.rcp", "New Preset(2).rcp" }, "New Preset(3).rcp" },
    };

    // Files from earlier cases stay in place, so the cases have to be listed with a growing set of
    // existing names.
    for (const auto& c : cases)
    {
        for (const auto* name : c.existing)
            if (name != nullptr)
                preset (name).create();

        dialog.requests.clear();
        // No answer is queued, so the request ends as a cancel and leaves no file that would shift
        // the proposal of the next case.
        manager().savePresetInternal (nullptr, {});

        ASSERT_EQ (dialog.requests.size(), 1u);
        const auto& request = dialog.requests.front();
        EXPECT_EQ (request.mode, Request::Mode::save);
        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.initialFileOrFolder, preset (c.proposed));
        EXPECT_EQ (request.filePatterns, "*.rcp");
    }
}

TEST_F (PresetTest, CancelledSaveChangesNothing)
{
    setPresetProperties (*processor, "Warm", true);
    const auto before = namesIn (presetFolder());
    PresetBox box (manager());

    // An optional tells a callback that reported false from one that was not called.
    std::optional<bool> result;
    manager().savePresetInternal (&box, {}, [&result] (bool saved) { result = saved; });
    ASSERT_TRUE (result.has_value());
    EXPECT_FALSE (*result);

    // The box's own button takes the same route through the dialog, which makes this the second
    // request.
    box.saveClicked();
    EXPECT_EQ (dialog.requests.size(), 2u);
    EXPECT_EQ (namesIn (presetFolder()), before);
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Warm");
    EXPECT_TRUE (modified (*processor));
}

TEST_F (PresetTest, SavingOverAFileLeavesExactlyTheNewSnapshot)
{
    const auto target = preset ("Warm.rcp");
    // The old content is large and unlike a preset. A save that wrote over its beginning without
    // cutting off the rest would leave a tail, and the byte comparison below would fail.
    juce::MemoryBlock old;
    old.setSize (65536);
    old.fillWith (0x5a);
    target.replaceWithData (old.getData(), old.getSize());

    setRaw (*processor, "HFKnob", -3.5f);
    // Starts with another name and the flag set, so the values checked afterwards can only come
    // from the save.
    setPresetProperties (*processor, "Something", true);
    dialog.answers.push_back (target);

    std::optional<bool> result;
    manager().savePresetInternal (nullptr, {}, [&result] (bool saved) { result = saved; });

    // Fails both when the save reports false and when it does not report by the time the call
    // returns.
    ASSERT_TRUE (result.value_or (false));
    // For these bytes to match, the file and the live state need the same new name and a cleared
    // flag.
    EXPECT_EQ (bytesOf (target), stateOf (*processor));
    EXPECT_EQ (treeOf (bytesOf (target)).getProperty ("Current_Selected_Preset").toString(), "Warm");
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Warm");
    EXPECT_FALSE (modified (*processor));
    // Nothing is left behind beside the preset.
    EXPECT_EQ (namesIn (presetFolder()), juce::StringArray ("Default.rcp", "Warm.rcp"));
}

TEST_F (PresetTest, AFailedWriteKeepsTheOldFileAndTheOldProperties)
{
    // A plain file stands where the target would need a folder, so this case fails for root as
    // well.
    const auto blocker = presetFolder().getChildFile ("not a folder");
    blocker.create();

    struct Case
    {
        const char* what;
        juce::File target;
        bool needsReadOnlyFolder;
    };

    const auto readOnly = presetFolder().getChildFile ("Locked");
    readOnly.createDirectory();
    const auto lockedPreset = readOnly.getChildFile ("Warm.rcp");
    // The preset is saved and its bytes are recorded while the folder is still writable; the lock
    // follows.
    saveAs ("Locked/Warm.rcp");
    const auto oldBytes = bytesOf (lockedPreset);
    readOnly.setReadOnly (true);

    const Case cases[] = {
        { "inside a file", blocker.getChildFile ("x.rcp"), false },
        { "over a preset in a read-only folder", lockedPreset, true },
    };

    for (const auto& c : cases)
    {
        // The probe works in the documents folder, outside the preset folder, so it adds nothing
        // to the listings checked here.
        if (c.needsReadOnlyFolder && !readOnlyFoldersAreEnforced (documents.folder))
        {
            // Running as root: no folder is read-only. Checked by the same test
            // run under an ordinary account.
            std::cout << "[  SKIPPED ] " << c.what << ": this user can write into read-only folders\n";
            continue;
        }

        setRaw (*processor, "driveKnob", 0.33f);
        // Bright matches neither target name, so a name changed before the write had succeeded
        // would show.
        setPresetProperties (*processor, "Bright", true);
        PresetBox box (manager());
        dialog.answers.push_back (c.target);

        std::optional<bool> result;
        manager().savePresetInternal (&box, {}, [&result] (bool saved) { result = saved; });

        ASSERT_TRUE (result.has_value()) << c.what;
        EXPECT_FALSE (*result) << c.what;
        EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Bright") << c.what;
        EXPECT_TRUE (modified (*processor)) << c.what;
        // Covers both cases: there is no file at the first target, and the file at the second
        // still has its old bytes.
        EXPECT_FALSE (c.target.existsAsFile() && bytesOf (c.target) != oldBytes) << c.what;
    }

    EXPECT_EQ (bytesOf (lockedPreset), oldBytes);
    // Also shows that no temporary file stayed behind in the locked folder.
    EXPECT_EQ (namesIn (readOnly), juce::StringArray ("Warm.rcp"));
}

TEST_F (PresetTest, SaveStoresAParameterChangeTheTreeHasNotSeenYet)
{
    PresetBox box (manager());
    setRaw (*processor, "LFKnob", 4.0f); // not yet flushed into the tree
    dialog.answers.push_back (preset ("Fresh.rcp"));
    box.saveClicked();

    // The file has to hold 4.0 although nobody called flushToTree, so the save itself has to
    // collect parameter values that are still pending.
    const auto saved = treeOf (bytesOf (preset ("Fresh.rcp")));
    EXPECT_FLOAT_EQ (static_cast<float> (saved.getChildWithProperty ("id", "LFKnob").getProperty ("value")),
                     4.0f);
    EXPECT_FALSE (static_cast<bool> (saved.getProperty ("Preset_Has_Been_Modified", true)));
    // The box treats tree changes as modifications, so collecting the pending LFKnob value during
    // the save must not leave the flag set.
    EXPECT_FALSE (modified (*processor));
    EXPECT_EQ (box.getText(), "Fresh");
    // Items in the box and files in presetFiles share their order, so an index in one is valid in
    // the other.
    EXPECT_EQ (box.getSelectedItemIndex(), manager().presetFiles.indexOf (preset ("Fresh.rcp")));
}

TEST_F (PresetTest, SaveButtonShowsWhereThePresetWent)
{
    preset ("Sub").createDirectory();
    TemporaryDocuments elsewhere;

    PresetBox box (manager());
    dialog.answers.push_back (preset ("Sub/Deep.rcp"));
    box.saveClicked();
    EXPECT_EQ (box.getText(), "Deep");
    // The name alone does not say which folder the file is in; the selected index leads to the
    // right path.
    EXPECT_EQ (manager().presetFiles[box.getSelectedItemIndex()], preset ("Sub/Deep.rcp"));

    dialog.answers.push_back (elsewhere.folder.getChildFile ("Outside.rcp"));
    box.saveClicked();
    EXPECT_TRUE (elsewhere.folder.getChildFile ("Outside.rcp").existsAsFile());
    EXPECT_EQ (box.getText(), "Outside");
    // A file outside the preset folder has no menu entry. The box shows its name as plain text,
    // and the ID 0 means that nothing is selected.
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (PresetTest, ADialogAnsweredAfterItsOwnerIsGoneIsHarmless)
{
    dialog.holdAnswers = true;
    {
        PresetBox box (manager());
        box.saveClicked();
    }
    ASSERT_EQ (dialog.held.size(), 1u);
    dialog.held.front() (preset ("Late.rcp"));
    // The manager is still there, so the save goes through even though the box that asked for it
    // is not.
    EXPECT_TRUE (preset ("Late.rcp").existsAsFile());

    manager().savePresetInternal (nullptr, {});
    // This time the processor goes before the answer comes, and the late answer must not write a
    // file.
    processor.reset();
    // The first answer stays in the vector after being called, so the count is two and the new one
    // is at the back.
    ASSERT_EQ (dialog.held.size(), 2u);
    dialog.held.back() (preset ("Later.rcp"));
    EXPECT_FALSE (preset ("Later.rcp").exists());
}

TEST_F (PresetTest, ThePresetNameComesFromTheFileNotItsName)
{
    preset ("Default.rcp").deleteFile();
    saveAs ("Warm.rcp");
    // Renaming the file leaves the name stored inside it as Warm.
    ASSERT_TRUE (preset ("Warm.rcp").moveFileTo (preset ("Bright.rcp")));
    setPresetProperties (*processor, "", false);

    PresetBox box (manager());
    ASSERT_EQ (box.getNumItems(), 1);
    EXPECT_EQ (box.getItemText (0), "Bright");
    pick (box, 0);

    // Two names are in play: the property takes the one stored in the file, while the box shows
    // the file's own.
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Warm");
    EXPECT_EQ (box.getText(), "Bright");
}

TEST_F (PresetTest, HostStateCarriesThePresetProperties)
{
    setPresetProperties (*processor, "Host Mix", true);
    const auto blob = stateOf (*processor);

    // This instance shares the folder, but no file there is called Host Mix, so the name can only
    // have travelled in the state.
    VarirodavAudioProcessor other (documents.folder);
    other.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    EXPECT_EQ (property (other, "Current_Selected_Preset"), "Host Mix");
    EXPECT_TRUE (modified (other));
}

TEST_F (PresetTest, FilesThatAreNotPresetsChangeNothing)
{
    setRaw (*processor, "outPKnob", 1.7f);
    // A valid state with 1.7 is kept for later, and the current state then moves to 0.5. A bad
    // file that was applied even in part would make the state differ from the one in before.
    const auto good = stateOf (*processor);
    setRaw (*processor, "outPKnob", 0.5f);
    setPresetProperties (*processor, "Current", false);
    const auto before = stateOf (*processor);

    const auto bytes = [] (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;

        // Copies one byte of the int, which is its low byte on a little-endian machine.
        for (auto v : values)
            block.append (&v, 1);

        return block;
    };

    juce::MemoryBlock noise (4096);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (6);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char> (random.nextInt (256));

    juce::MemoryOutputStream foreign;
    // This is a well-formed tree, and its root type is what tells it from a preset.
    juce::ValueTree ("OTHERPLUGIN", { { "x", 1 } }).writeToStream (foreign);

    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    // Reading a tree stops at its end and would ignore these four extra bytes, so refusing the
    // file takes a check that the whole block was used.
    juce::MemoryBlock trailing (good);
    trailing.append ("junk", 4);

    // "ZANDEK", no properties, then a claim of two billion children.
    auto hugeCount = bytes ({ 'Z', 'A', 'N', 'D', 'E', 'K', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f });
    // A property whose value claims to be longer than the file.
    auto longValue =
        bytes ({ 'Z', 'A', 'N', 'D', 'E', 'K', 0, 1, 'p', 0, 4, 0xff, 0xff, 0, 0, 5, 'x', 0, 0 });

    const std::pair<const char*, juce::MemoryBlock> files[] = {
        { "empty", {} },
        { "text", juce::MemoryBlock ("just some words\n", 16) },
        { "noise", noise },
        { "another plug-in's state", juce::MemoryBlock (foreign.getData(), foreign.getDataSize()) },
        { "truncated", truncated },
        { "trailing junk", trailing },
        { "huge child count", hugeCount },
        { "value longer than the file", longValue },
    };

    // Leaves bad.rcp as the only menu entry, which the pick of index 0 below relies on.
    preset ("Default.rcp").deleteFile();

    for (const auto& [what, content] : files)
    {
        // replaceWithData would delete the file rather than leave it empty.
        preset ("bad.rcp").deleteFile();
        preset ("bad.rcp").create();
        preset ("bad.rcp").appendData (content.getData(), content.getSize());
        // Each content is tried in three ways: as bytes, as a file given to the manager, and as an
        // entry picked in the box.
        EXPECT_FALSE (ProcessorPresetManager::isPresetData (content.getData(), content.getSize())) << what;
        EXPECT_FALSE (manager().loadPresetFile (preset ("bad.rcp"))) << what;

        PresetBox box (manager());
        ASSERT_EQ (box.getNumItems(), 1);
        pick (box, 0);
        EXPECT_EQ (stateOf (*processor), before) << what;
    }

    EXPECT_FALSE (manager().loadPresetFile (preset ("missing.rcp")));
    EXPECT_FALSE (manager().loadPresetFile (presetFolder()));

    // And the real thing loads.
    preset ("good.rcp").replaceWithData (good.getData(), good.getSize());
    // Shows that the refusals above came from the contents and not from a load that fails for
    // everything.
    EXPECT_TRUE (manager().loadPresetFile (preset ("good.rcp")));
    EXPECT_FLOAT_EQ (raw (*processor, "outPKnob"), 1.7f);
}

TEST_F (PresetTest, NamedPipesAreNeitherListedNorOpened)
{
    preset ("Default.rcp").deleteFile();
    saveAs ("real.rcp");
    const auto pipe = preset ("pipe.rcp");
    // The mode 0600 lets this user open the pipe for reading and writing, so permissions are not
    // what keeps it out of the list.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    PresetBox box (manager());
    EXPECT_EQ (manager().presetFiles, juce::Array<juce::File> (preset ("real.rcp")));

    // Opening a pipe for reading waits for a writer. If the load hangs, a
    // writer that comes and goes releases it, so the test reports instead.
    auto load = std::async (std::launch::async, [this, pipe] { return manager().loadPresetFile (pipe); });
    // The wait ends as soon as the load returns; the two seconds are spent only if it hangs.
    const auto returned = load.wait_for (std::chrono::seconds (2)) == std::future_status::ready;

    // With O_NONBLOCK the open fails at once when no reader is waiting, so this thread cannot hang
    // in turn. If there is a reader, opening and closing the pipe gives it an end of file.
    if (!returned)
        if (const auto writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            writer >= 0)
            ::close (writer);

    EXPECT_TRUE (returned) << "the load waited on the pipe";
    // Fetching the result waits for the task to end, so it has to come after the release above.
    EXPECT_FALSE (load.get());
}

//==============================================================================
TEST_F (PresetTest, MenuListsSubFoldersFirstAndNumbersEntriesInMenuOrder)
{
    preset ("Default.rcp").deleteFile();
    // The names are chosen for order and filtering: B.rcp has to follow a.rcp, which plain byte
    // order would reverse, and the text files must not be listed.
    for (const auto* name : { "a.rcp", "B.rcp", "c.txt", "X/y.rcp", "Notes/readme.txt" })
    {
        preset (name).getParentDirectory().createDirectory();
        preset (name).create();
    }
    preset ("Empty").createDirectory();

    PresetBox box (manager());

    struct Entry
    {
        juce::String text;
        int id;
        bool enabled;
        bool isSubMenu;
    };

    const auto entriesOf = [] (const juce::PopupMenu& menu)
    {
        std::vector<Entry> entries;

        // The iterator stays on one level, so the contents of X are read separately further down.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            entries.push_back ({ item.text, item.itemID, item.isEnabled, item.subMenu != nullptr });
        }

        return entries;
    };

    const auto root = entriesOf (*box.getRootMenu());
    ASSERT_EQ (root.size(), 5u);

    // Numbering goes into sub-folders before the files beside them: y inside X takes 1, so a gets
    // 2 and B gets 3. Sub-menus carry the ID 0, and those without a preset are disabled.
    const Entry expected[] = {
        { "Empty", 0, false, true }, { "Notes", 0, false, true }, { "X", 0, true, true },
        { "a", 2, true, false },     { "B", 3, true, false },
    };

    for (size_t i = 0; i < root.size(); ++i)
    {
        EXPECT_EQ (root[i].text, expected[i].text) << i;
        EXPECT_EQ (root[i].id, expected[i].id) << i;
        EXPECT_EQ (root[i].enabled, expected[i].enabled) << i;
        EXPECT_EQ (root[i].isSubMenu, expected[i].isSubMenu) << i;
    }

    // Three steps reach X, the third entry of the root menu.
    juce::PopupMenu::MenuItemIterator it (*box.getRootMenu());
    for (int i = 0; i < 3; ++i)
        it.next();
    const auto inX = entriesOf (*it.getItem().subMenu);
    ASSERT_EQ (inX.size(), 1u);
    EXPECT_EQ (inX[0].text, "y");
    EXPECT_EQ (inX[0].id, 1);

    // An entry's ID is its index in this list plus one: y has ID 1 and index 0.
    EXPECT_EQ (manager().presetFiles,
               juce::Array<juce::File> (preset ("X/y.rcp"), preset ("a.rcp"), preset ("B.rcp")));
    // The entry inside the sub-menu counts as an item, while the three sub-menus themselves do
    // not.
    EXPECT_EQ (box.getNumItems(), 3);

    // A second refresh numbers from 1 again and does not grow the list.
    box.refreshMenu();
    EXPECT_EQ (manager().presetFiles.size(), 3);
    EXPECT_EQ (box.getItemId (0), 1);

    EXPECT_EQ (box.getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No Presets In Directory");
}

TEST_F (PresetTest, SubMenuEntriesLoadTheirOwnFile)
{
    preset ("Default.rcp").deleteFile();
    // The two files share the name a, and the cutoffs of 50 and 90 tell them apart. The value of
    // 20 set afterwards is in neither.
    setRaw (*processor, "hpKnob", 50.0f);
    saveAs ("X/a.rcp");
    setRaw (*processor, "hpKnob", 90.0f);
    saveAs ("a.rcp");
    setRaw (*processor, "hpKnob", 20.0f);

    // Both files are named a: showing that name selects the first in the menu.
    PresetBox box (manager());
    EXPECT_EQ (box.getSelectedItemIndex(), 0);

    // Loading goes by the entry's index, so the second a can be reached although its name matches
    // the first as well.
    pick (box, 1);
    EXPECT_FLOAT_EQ (raw (*processor, "hpKnob"), 90.0f);
    pick (box, 0);
    EXPECT_FLOAT_EQ (raw (*processor, "hpKnob"), 50.0f);
}

TEST_F (PresetTest, ModifiedPresetShowsTheMarkerAndCountsAsUnselected)
{
    makeThreePresets();
    PresetBox box (manager());
    pick (box, 0);
    ASSERT_EQ (property (*processor, "Current_Selected_Preset"), "a");

    setRaw (*processor, "LFKnob", 2.0f);
    flushToTree (*processor);
    ASSERT_TRUE (modified (*processor));
    EXPECT_EQ (box.getText(), "a"); // the marker waits for the next refresh

    box.refreshMenu();
    EXPECT_EQ (box.getText(), "a*");
    // The index is -1 because the text with the marker is not that of a menu entry.
    EXPECT_EQ (box.getSelectedItemIndex(), -1);

    // Delete acts on the selected entry, and there is none now, so the file of the modified preset
    // stays.
    box.deleteClicked();
    EXPECT_TRUE (preset ("a.rcp").existsAsFile());

    box.previousClicked();
    // From no selection, Previous goes to the last of the three entries, not to the neighbour of
    // a.
    EXPECT_EQ (box.getSelectedItemIndex(), 2);

    // The selection made by previousClicked is not delivered in this test, so no file was loaded.
    // Setting the properties and refreshing brings back the unselected state for the Next button.
    setPresetProperties (*processor, "a", true);
    box.refreshMenu();
    box.nextClicked();
    EXPECT_EQ (box.getSelectedItemIndex(), 0);

    // With no entry of the current name, the marker stands alone.
    setPresetProperties (*processor, "Gone", true);
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "*");
}

TEST_F (PresetTest, PreviousAndNextWrapAroundAndLoad)
{
    makeThreePresets();
    PresetBox box (manager());
    ASSERT_EQ (box.getSelectedItemIndex(), -1);

    // Next goes from -1 to 0, and after index 2 back to 0. Previous goes from 0 to 2 and then down
    // again.
    const struct
    {
        const char* action;
        const char* loaded;
    } steps[] = {
        { "next", "a" },     { "next", "b" },     { "next", "c" },     { "next", "a" },
        { "previous", "c" }, { "previous", "b" }, { "previous", "a" }, { "previous", "c" },
    };

    for (const auto& step : steps)
    {
        if (juce::String (step.action) == "next")
            box.nextClicked();
        else
            box.previousClicked();

        // The buttons only move the selection and post a notification; the file is loaded when
        // that is delivered.
        deliverPendingSelection (box);
        EXPECT_EQ (property (*processor, "Current_Selected_Preset"), step.loaded) << step.action;
        EXPECT_EQ (box.getText(), step.loaded);
    }

    // From no selection, Previous goes to the last entry.
    setPresetProperties (*processor, "", false);
    // Clears the box without a notification, so this step itself loads nothing.
    box.setSelectedItemIndex (-1, juce::dontSendNotification);
    box.previousClicked();
    deliverPendingSelection (box);
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "c");
}

TEST_F (PresetTest, PreviousAndNextDoNothingWithoutPresets)
{
    preset ("Default.rcp").deleteFile();
    // The current name points to a file that is gone, so the buttons cannot lean on it either.
    setPresetProperties (*processor, "Default", false);
    const auto before = stateOf (*processor);

    PresetBox box (manager());
    EXPECT_EQ (box.getNumItems(), 0);
    box.previousClicked();
    deliverPendingSelection (box);
    box.nextClicked();
    deliverPendingSelection (box);
    box.deleteClicked();

    EXPECT_EQ (box.getSelectedItemIndex(), -1);
    // An empty menu must not lead to the dialog that asks for a missing file.
    EXPECT_TRUE (dialog.requests.empty());
    EXPECT_EQ (stateOf (*processor), before);
}

TEST_F (PresetTest, DeleteRemovesTheSelectedFileAndClearsTheCurrentPreset)
{
    makeThreePresets();
    PresetBox box (manager());
    pick (box, 1);
    ASSERT_EQ (property (*processor, "Current_Selected_Preset"), "b");
    // Deleting takes away the file but not the sound: the drive loaded from b has to stay as it
    // is.
    const auto drive = raw (*processor, "driveKnob");

    box.deleteClicked();

    EXPECT_FALSE (preset ("b.rcp").exists());
    EXPECT_TRUE (preset ("a.rcp").existsAsFile());
    EXPECT_TRUE (preset ("c.rcp").existsAsFile());
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "");
    EXPECT_FALSE (modified (*processor));
    EXPECT_EQ (box.getText(), "");
    EXPECT_EQ (box.getSelectedId(), 0);
    // The list closes up after the deletion, so c moves from index 2 to index 1.
    EXPECT_EQ (manager().presetFiles, juce::Array<juce::File> (preset ("a.rcp"), preset ("c.rcp")));
    EXPECT_FLOAT_EQ (raw (*processor, "driveKnob"), drive);
    EXPECT_TRUE (dialog.requests.empty());

    // Nothing selected: nothing to delete.
    box.deleteClicked();
    EXPECT_EQ (namesIn (presetFolder()), juce::StringArray ("a.rcp", "c.rcp"));
}

TEST_F (PresetTest, ADeleteThatFailsKeepsTheCurrentPreset)
{
    // The test depends on a deletion that fails, which a read-only folder cannot bring about for
    // root.
    if (!readOnlyFoldersAreEnforced (documents.folder))
        GTEST_SKIP() << "this user can delete from read-only folders";

    makeThreePresets();
    PresetBox box (manager());
    pick (box, 0);
    // Removing a file needs write permission on its folder, so locking the folder is enough and
    // a.rcp itself stays writable.
    presetFolder().setReadOnly (true);
    box.deleteClicked();
    // Lifted right after the click, as the deletion is the one step that has to meet the locked
    // folder.
    presetFolder().setReadOnly (false);

    EXPECT_TRUE (preset ("a.rcp").existsAsFile());
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "a");
    EXPECT_EQ (box.getText(), "a");
}

TEST_F (PresetTest, LoadingIsNotAModificationButAKnobChangeIs)
{
    preset ("Default.rcp").deleteFile();
    // The values 0.75 here and 0.25 below differ for each parameter after snapping, and they put a
    // switch on and then off, so the load has to change all of them.
    for (auto* param : processor->getParameters())
        param->setValueNotifyingHost (0.75f);
    saveAs ("Everything.rcp");
    for (auto* param : processor->getParameters())
        param->setValueNotifyingHost (0.25f);
    setPresetProperties (*processor, "", false);
    flushToTree (*processor);

    // With the editor closed, nobody keeps the flag.
    setRaw (*processor, "drymixKnob", 50.0f);
    flushToTree (*processor);
    EXPECT_FALSE (modified (*processor));

    PresetBox box (manager());
    pick (box, 0);
    // Moves what the load set into the tree while the box is listening, so a flag raised late
    // would be seen.
    flushToTree (*processor);
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Everything");
    EXPECT_FALSE (modified (*processor));
    // The first parameter runs from -12 to 12, where 0.75 is 6.0. That lies on its 0.1 step, so
    // the value comes back unrounded.
    EXPECT_FLOAT_EQ (processor->getParameters()[0]->getValue(), 0.75f);

    // A file from elsewhere may hold values off the parameters' grid; the
    // parameters snap them and write the snapped values back into the tree
    // while the file loads, which is still not a change by the user.
    auto offGrid = processor->parameterState->copyState();
    offGrid.getChildWithProperty ("id", "driveKnob").setProperty ("value", 0.123456, nullptr);
    offGrid.getChildWithProperty ("id", "LFFreqKnob").setProperty ("value", 101.7, nullptr);
    offGrid.setProperty ("Current_Selected_Preset", "Off Grid", nullptr);
    juce::MemoryOutputStream stream;
    offGrid.writeToStream (stream);
    preset ("Off Grid.rcp").replaceWithData (stream.getData(), stream.getDataSize());
    box.refreshMenu();
    // In menu order Everything is at 0 and Off Grid at 1.
    pick (box, 1);
    flushToTree (*processor);
    ASSERT_EQ (property (*processor, "Current_Selected_Preset"), "Off Grid");
    // This parameter moves in whole numbers, so 101.7 from the file becomes 102.
    EXPECT_FLOAT_EQ (raw (*processor, "LFFreqKnob"), 102.0f);
    EXPECT_FALSE (modified (*processor));

    // A change made after the load has to count again, so ignoring changes must end with the load.
    setRaw (*processor, "driveKnob", 0.2f);
    flushToTree (*processor);
    EXPECT_TRUE (modified (*processor));
}

TEST_F (PresetTest, MenuFollowsLinksButNotInCircles)
{
    preset ("Default.rcp").deleteFile();
    TemporaryDocuments outside;
    outside.folder.getChildFile ("z.rcp").create();
    preset ("Loop/y.rcp").getParentDirectory().createDirectory();
    preset ("Loop/y.rcp").create();
    preset ("top.rcp").create();

    // The first link leads to a folder outside and has to be followed. The next two lead back to
    // the preset folder and to Loop itself, where following them would not end. The last one
    // points to a file and is listed as an entry of its own.
    ASSERT_TRUE (outside.folder.createSymbolicLink (preset ("Linked"), true));
    ASSERT_TRUE (presetFolder().createSymbolicLink (preset ("Loop/back"), true));
    ASSERT_TRUE (preset ("Loop").createSymbolicLink (preset ("Loop/self"), true));
    ASSERT_TRUE (preset ("top.rcp").createSymbolicLink (preset ("Loop/alias.rcp"), true));

    PresetBox box (manager());

    // Folders come before files at the top level, and alias.rcp comes before y.rcp inside Loop.
    // The alias and top.rcp both appear, although they are the same file underneath.
    EXPECT_EQ (manager().presetFiles,
               juce::Array<juce::File> (preset ("Linked/z.rcp"), preset ("Loop/alias.rcp"),
                                        preset ("Loop/y.rcp"), preset ("top.rcp")));
    EXPECT_EQ (box.getNumItems(), 4);
}

TEST_F (PresetTest, AMissingFileIsAskedForAndACancelLoadsNothing)
{
    makeThreePresets();
    TemporaryDocuments elsewhere;
    setRaw (*processor, "driveKnob", 0.45f);
    saveAs ("Elsewhere.rcp");
    // The preset is saved in the usual folder and then moved out, so it is a valid file that the
    // menu does not list.
    ASSERT_TRUE (preset ("Elsewhere.rcp").moveFileTo (elsewhere.folder.getChildFile ("Elsewhere.rcp")));
    setRaw (*processor, "driveKnob", 0.01f);
    setPresetProperties (*processor, "", false);

    PresetBox box (manager());
    // Deleted after the box has built its list, so entry 1 still stands for b.rcp when it is
    // picked.
    ASSERT_TRUE (preset ("b.rcp").deleteFile());

    const auto before = stateOf (*processor);
    // No answer is queued, so the request for a replacement ends as a cancel.
    pick (box, 1);
    ASSERT_EQ (dialog.requests.size(), 1u);
    EXPECT_EQ (dialog.requests[0].mode, Request::Mode::open);
    EXPECT_EQ (dialog.requests[0].title, "Choose preset...");
    EXPECT_EQ (dialog.requests[0].initialFileOrFolder, presetFolder());
    EXPECT_EQ (dialog.requests[0].filePatterns, "*.rcp");
    EXPECT_EQ (stateOf (*processor), before);

    // Clearing the selection makes the second pick of entry 1 count as a change, which posts a
    // notification again.
    box.setSelectedItemIndex (-1, juce::dontSendNotification);
    dialog.answers.push_back (elsewhere.folder.getChildFile ("Elsewhere.rcp"));
    pick (box, 1);
    // The current preset is the file chosen in the dialog, not the b that was picked in the menu.
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "Elsewhere");
    EXPECT_FLOAT_EQ (raw (*processor, "driveKnob"), 0.45f);
    flushToTree (*processor);
    EXPECT_FALSE (modified (*processor));
}

TEST_F (PresetTest, TheBoxFollowsAStateTheHostSwapsIn)
{
    makeThreePresets();
    setPresetProperties (*processor, "From Host", false);
    // This state carries a name that belongs to no file, so the text the box shows later has to
    // come from the state.
    const auto hostState = stateOf (*processor);
    setPresetProperties (*processor, "", false);

    PresetBox box (manager());
    pick (box, 0);
    processor->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));

    box.refreshMenu();
    EXPECT_EQ (box.getText(), "From Host");

    // A box still listening to the tree from before the swap would miss this change, and the flag
    // would stay false.
    setRaw (*processor, "driveKnob", 0.4f);
    flushToTree (*processor);
    EXPECT_TRUE (modified (*processor));

    pick (box, 2);
    ASSERT_EQ (property (*processor, "Current_Selected_Preset"), "c");
    processor->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    // Names c in the state that has just been swapped in, so the refresh selects its entry and
    // Delete has a file to remove.
    setPresetProperties (*processor, "c", false);
    box.refreshMenu();
    box.deleteClicked();
    EXPECT_FALSE (preset ("c.rcp").exists());
    // The name has to be cleared in the state now in use, not in the one the box saw when c was
    // picked.
    EXPECT_EQ (property (*processor, "Current_Selected_Preset"), "");
}
