/*
 * Stores plug-in states as preset files and offers them in a drop-down menu. The manager reads and
 * writes the files and owns the file dialog; the box builds the menu, and a selection runs through
 * onChange to the manager's load. Both meet in the state tree, whose two preset properties carry
 * the current name and the modified flag, and in the manager's file list, where position n must
 * belong to menu entry n. Dialog answers arrive later, so the callbacks waiting for them hold weak
 * pointers and do nothing once their owner is gone. The manager must outlive the box, which keeps
 * a reference to it.
 */
#include "PresetBox.h"
#include "StateBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
/** Writes beside the target and moves the result into place only once it is
    complete, so that a failed save never costs the user the old file. */
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& content)
{
    // An empty snapshot counts as a failed save, so it cannot replace an existing preset with a
    // zero-length file.
    if (content.isEmpty())
        return false;

    // A name that does not end in the preset extension, so that a leftover
    // from a crash never shows up in the preset menu.
    const juce::TemporaryFile temporary (
        target, target.getSiblingFile ("." + target.getFileName() + ".saving").getNonexistentSibling (false));

    {
        // The inner scope closes the stream before the move below, because some platforms refuse
        // to rename a file that is still open.
        juce::FileOutputStream stream (temporary.getFile(), 16384);

        if (stream.failedToOpen() || !stream.write (content.getData(), content.getSize()))
            return false;

        // Small content can sit in the 16384-byte buffer after write() has succeeded, so a full
        // disk may show up first in this flush. The status is therefore checked again before the
        // target is touched.
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

/** The folder a path really is, with every symbolic link resolved. */
juce::String realFolderPath (const juce::File& folder)
{
#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    // Given a null buffer, realpath allocates the result itself, so it must be copied into the
    // String before free() releases it. If it fails, the unresolved full path is returned instead.
    if (auto* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto path = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return path;
    }
#endif

    return folder.getFullPathName();
}

bool nameIsOnlyDots (const juce::String& name)
{
    // containsOnly() is also true for an empty string, hence the extra test. Besides "." and ".."
    // this matches longer runs such as "...".
    return name.isNotEmpty() && name.containsOnly (".");
}
} // namespace

//==============================================================================
ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& stateToUse,
                                                const juce::File& folder, const juce::String& presetExtension)
    : processor (processorToUse)
    , parameterState (stateToUse)
    , presetFolder (folder)
    , extension (presetExtension)
    , fileDialog ([this] (const FileRequest& request, FileAnswer answer)
                  { showNativeDialog (request, std::move (answer)); })
{
    if (!presetFolder.isDirectory())
        presetFolder.createDirectory();

    // Both properties are set before the factory preset is written, so they exist when its
    // snapshot is taken.
    parameterState.state.setProperty (currentPresetProperty, "Default", nullptr);
    parameterState.state.setProperty (modifiedProperty, false, nullptr);

    const auto factoryPreset = presetFolder.getChildFile ("Default" + extension);

    // With a target given, the save runs right here and calls processor.getStateInformation(). The
    // processor must therefore be able to deliver its state before it constructs this manager.
    if (!factoryPreset.existsAsFile())
        savePresetInternal (nullptr, factoryPreset);
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

juce::File ProcessorPresetManager::presetFolderIn (const juce::File& documentsFolder)
{
    return documentsFolder.getChildFile ("FernCastle/Presets/ZANDEK");
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
                                                 const juce::File& target,
                                                 std::function<void (bool)> onFinished)
{
    // Copies the callback, so that it can still be called from the dialog's answer after this
    // method has returned.
    const auto finish = [onFinished] (bool saved)
    {
        if (onFinished != nullptr)
            onFinished (saved);
    };

    if (target != juce::File())
    {
        finish (writePreset (listenerToExclude, target));
        return;
    }

    FileRequest request;
    request.mode = FileRequest::Mode::save;
    request.title = "Choose output file location...";
    request.initialFileOrFolder = presetFolder.getNonexistentChildFile ("New Preset", extension, true);
    request.filePatterns = "*" + extension;

    // If the manager has gone by the time the answer comes, onFinished is not called at all. A
    // cancelled dialog delivers juce::File() and reports false without reaching writePreset().
    askForFile (request,
                [weakThis = juce::WeakReference<ProcessorPresetManager> (this), listenerToExclude,
                 finish] (const juce::File& chosen)
                {
                    if (weakThis == nullptr)
                        return;

                    finish (chosen != juce::File() && weakThis->writePreset (listenerToExclude, chosen));
                });
}

bool ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude,
                                          const juce::File& target)
{
    if (target.isDirectory())
        return false;

    // Parameter changes reach the tree on the state object's timer. Flushing
    // them now keeps them from arriving after the flag below is cleared, where
    // they would mark the very preset being saved as modified.
    (void) parameterState.copyState();

    auto& state = parameterState.state;

    // Keeps "property missing" apart from "property holds an empty value", so that a rollback can
    // remove what was not there before.
    struct Saved
    {
        bool present;
        juce::var value;
    };

    const auto remember = [&state] (const juce::Identifier& id) {
        return Saved{ state.hasProperty (id), state.getProperty (id) };
    };

    const auto previousName = remember (currentPresetProperty);
    const auto previousFlag = remember (modifiedProperty);

    // The name must be in the tree before the snapshot, since the file carries it. It has neither
    // folder nor extension: saving "Bass/Deep.rcp" stores "Deep".
    state.setPropertyExcludingListener (listenerToExclude, currentPresetProperty,
                                        target.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, modifiedProperty, false, nullptr);

    juce::MemoryBlock snapshot;
    processor.getStateInformation (snapshot);

    if (replaceFileContent (target, snapshot))
        return true;

    // The write failed, so the tree goes back to the remembered name and flag; otherwise it would
    // name a preset that was never saved.
    for (const auto& [id, saved] :
         { std::pair (currentPresetProperty, previousName), std::pair (modifiedProperty, previousFlag) })
    {
        if (saved.present)
            state.setPropertyExcludingListener (listenerToExclude, id, saved.value, nullptr);
        else
            state.removeProperty (id, nullptr);
    }

    return false;
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& file)
{
    if (!file.existsAsFile())
        return false;

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return false;

    const auto size = stream.getTotalLength();

    // The limit is checked before memory is allocated for the content. Exactly 1048576 bytes still
    // pass, one more is refused, and the cast to int further down cannot overflow.
    if (size <= 0 || size > maxPresetFileBytes)
        return false;

    juce::MemoryBlock data;

    // A short read fails the size comparison, so a truncated block never reaches the processor.
    if (stream.readIntoMemoryBlock (data, static_cast<ssize_t> (size)) != static_cast<size_t> (size) ||
        !isPresetData (data.getData(), data.getSize()))
        return false;

    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    return true;
}

bool ProcessorPresetManager::isPresetData (const void* data, size_t numBytes)
{
    // Repeats the size limit because this method is public and may receive bytes that did not come
    // through loadPresetFile().
    if (data == nullptr || numBytes == 0 || numBytes > static_cast<size_t> (maxPresetFileBytes))
        return false;

    return StateBytes::isWellFormedTree (data, numBytes, "ZANDEK", true);
}

void ProcessorPresetManager::askForFile (const FileRequest& request, FileAnswer answer)
{
    fileDialog (request, std::move (answer));
}

void ProcessorPresetManager::setFileDialog (FileDialog dialog)
{
    jassert (dialog != nullptr);
    fileDialog = std::move (dialog);
}

void ProcessorPresetManager::showNativeDialog (const FileRequest& request, FileAnswer answer)
{
    // Plug-in hosts give us no modal loop, so the dialog reports back later.
    // The chooser belongs to this manager: closing the plug-in closes it too,
    // and then the answer never arrives.
    activeChooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrFolder,
                                                         request.filePatterns);

    // The overwrite question is asked by the dialog alone; writePreset() replaces an existing file
    // without asking.
    const auto flags =
        request.mode == FileRequest::Mode::save
            ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                  juce::FileBrowserComponent::warnAboutOverwriting
            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    activeChooser->launchAsync (flags, [answer = std::move (answer)] (const juce::FileChooser& chooser)
                                { answer (chooser.getResult()); });
}

//==============================================================================
PresetBox::PresetBox (ProcessorPresetManager& managerToUse)
    : juce::ComboBox (juce::String())
    , manager (managerToUse)
    , presetFolder (managerToUse.presetFolder)
    , extension (managerToUse.extension)
{
    setTextWhenNothingSelected (textWhenNothingSelected);
    setTextWhenNoChoicesAvailable (textWhenNoPresets);

    onChange = [this] { loadSelectedPreset(); };

    // The views must be bound before refreshMenu(), which reads the name and the modified flag
    // through them.
    updateValueRefs();
    manager.parameterState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    manager.parameterState.state.removeListener (this);
}

void PresetBox::updateValueRefs()
{
    auto& state = manager.parameterState.state;
    // A Value stays tied to the tree it was taken from, so this has to run again whenever the
    // state tree is replaced.
    modifiedView.referTo (state.getPropertyAsValue (manager.modifiedProperty, nullptr, true));
    currentView.referTo (state.getPropertyAsValue (manager.currentPresetProperty, nullptr, true));
}

void PresetBox::refreshMenu()
{
    // The file list and the menu are emptied together, since a selected index is used directly to
    // look up its file.
    manager.presetFiles.clear();
    clear (juce::dontSendNotification);
    populateMenu (*getRootMenu(), presetFolder);
    nextItemId = 1;

    // When the text equals an entry's name, ComboBox also selects that entry. The code below
    // relies on this, and has to read the index before the marker changes the text.
    setText (currentView.getValue().toString(), juce::dontSendNotification);

    if (static_cast<bool> (modifiedView.getValue()))
    {
        const auto selected = getSelectedItemIndex();
        const auto name = selected >= 0 ? getItemText (selected) : juce::String();
        setText (name + modifiedMarker, juce::dontSendNotification);
    }
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    juce::StringArray foldersOnPath;
    populateMenu (menu, folder, foldersOnPath);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder,
                              juce::StringArray& foldersOnPath)
{
    if (!folder.isDirectory())
        return;

    // Links are followed, but a folder that is already open further up this
    // branch is left out, so a link back to a parent cannot recurse forever.
    const auto realPath = realFolderPath (folder);

    if (foldersOnPath.contains (realPath))
        return;

    // Holds just the folders between the root and this one, not every folder visited. Two links to
    // the same folder in different branches are therefore both listed.
    foldersOnPath.add (realPath);

    std::vector<juce::File> presets, subFolders;

    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::yes))
    {
        const auto child = entry.getFile();
        const auto name = child.getFileName();

        if (nameIsOnlyDots (name))
            continue;

        if (child.hasFileExtension (extension))
        {
            // A file called just ".rcp" would give an entry without a name,
            // which the box could neither show nor find again.
            if (child.getFileNameWithoutExtension().isNotEmpty())
                presets.push_back (child);
        }
        else if (entry.isDirectory())
        {
            subFolders.push_back (child);
        }
    }

    const auto byPathIgnoringCase = [] (const juce::File& a, const juce::File& b)
    { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; };

    // The file system delivers sub-folders in no particular order; sorting
    // keeps the menu the same from one opening to the next.
    std::sort (subFolders.begin(), subFolders.end(), byPathIgnoringCase);
    std::sort (presets.begin(), presets.end(), byPathIgnoringCase);

    for (const auto& subFolder : subFolders)
    {
        // The recursive call would stop at such a folder too, but an empty sub-menu would already
        // be on its way into the menu.
        if (foldersOnPath.contains (realFolderPath (subFolder)))
            continue;

        juce::PopupMenu subMenu;
        populateMenu (subMenu, subFolder, foldersOnPath);
        // Counted before the menu is moved from. A folder without entries still appears, but
        // disabled.
        const auto hasContent = subMenu.getNumItems() > 0;
        menu.addSubMenu (subFolder.getFileNameWithoutExtension(), std::move (subMenu), hasContent);
    }

    for (const auto& preset : presets)
    {
        // The id counter is shared by all recursion levels, so ids stay unique and start at 1, as
        // ComboBox reserves 0 for no selection. With "Bass/Deep" and a top-level "Default", Deep
        // gets id 1 and list index 0, Default id 2 and index 1.
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        manager.presetFiles.add (preset);
    }

    foldersOnPath.removeString (realPath);
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Restoring a preset changes parameters as well, and loading keeps that from counting as an
    // edit. Skipping the two preset properties also ends the nested call caused by setting the
    // flag below.
    if (loading || property == manager.modifiedProperty || property == manager.currentPresetProperty)
        return;

    auto& state = manager.parameterState.state;

    if (!static_cast<bool> (state.getProperty (manager.modifiedProperty)))
        state.setProperty (manager.modifiedProperty, true, nullptr);
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // A host restore swaps in a new state tree; the views must follow it, or
    // the modified flag and Delete's writes would land in the discarded one.
    updateValueRefs();
}

void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> busy (loading, true);
    const auto index = getSelectedItemIndex();

    if (index < 0)
        return;

    // An index outside the list gives an empty File, which does not exist and so leads to the
    // dialog, as does a preset removed from disk since the menu was built.
    const auto file = juce::isPositiveAndBelow (index, manager.presetFiles.size())
                          ? manager.presetFiles.getReference (index)
                          : juce::File();

    if (file.exists())
    {
        loadFile (file);
        return;
    }

    ProcessorPresetManager::FileRequest request;
    request.mode = ProcessorPresetManager::FileRequest::Mode::open;
    request.title = "Choose preset...";
    request.initialFileOrFolder = presetFolder;
    request.filePatterns = "*" + extension;

    manager.askForFile (request,
                        [safeThis = juce::Component::SafePointer<PresetBox> (this)] (const juce::File& chosen)
                        {
                            if (safeThis != nullptr && chosen != juce::File())
                                safeThis->loadFile (chosen);
                        });
}

void PresetBox::loadFile (const juce::File& file)
{
    // Needed although loadSelectedPreset() sets the flag too: a dialog answer can arrive after
    // that guard has ended. When nested, the setter restores true and leaves the outer guard in
    // force.
    const juce::ScopedValueSetter<bool> busy (loading, true);
    manager.loadPresetFile (file);
    updateValueRefs();
}

void PresetBox::saveClicked()
{
    // Passing this box as the excluded listener spares it the notifications for the new name and
    // flag. The menu is rebuilt whether or not the save succeeded.
    manager.savePresetInternal (this, {},
                                [safeThis = juce::Component::SafePointer<PresetBox> (this)] (bool)
                                {
                                    if (safeThis != nullptr)
                                        safeThis->refreshMenu();
                                });
}

void PresetBox::deleteClicked()
{
    const auto index = getSelectedItemIndex();

    if (!juce::isPositiveAndBelow (index, manager.presetFiles.size()))
        return;

    const auto file = manager.presetFiles.getReference (index);

    // A file that refuses to go stays the current preset: clearing the name
    // would tell the user it was deleted.
    if (!file.existsAsFile() || !file.deleteFile())
        return;

    // Assigning to the views writes through to the state tree. The flag is cleared before
    // refreshMenu(), which would otherwise add the modified marker.
    modifiedView = false;
    currentView = juce::String();
    refreshMenu();
    setSelectedItemIndex (-1, juce::sendNotificationSync);
}

void PresetBox::previousClicked()
{
    auto index = getSelectedItemIndex();

    // Covers both the first entry and no selection (-1). With three entries, index 0 or -1 becomes
    // 3 and selects 2; an empty menu gives 0 and selects nothing.
    if (index < 1)
        index = getNumItems();

    if (index > 0)
        setSelectedItemIndex (index - 1, juce::sendNotificationAsync);
}

void PresetBox::nextClicked()
{
    const auto count = getNumItems();

    // Guards the modulo below against zero. With three entries, index 2 wraps to 0, and no
    // selection (-1) also leads to 0.
    if (count == 0)
        return;

    setSelectedItemIndex ((getSelectedItemIndex() + 1) % count, juce::sendNotificationAsync);
}
