#include "PresetBox.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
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
    return name.isNotEmpty() && name.containsOnly (".");
}

/** The platform's open and save dialogs. Plug-in hosts give us no modal loop,
    so the dialog reports back later. The chooser lives inside the manager's
    dialog function: closing the plug-in closes it too, and then the answer
    never arrives. */
class NativeFileDialog
{
public:
    void operator() (const ProcessorPresetManager::FileRequest& request,
                     ProcessorPresetManager::FileAnswer answer) const
    {
        using Mode = ProcessorPresetManager::FileRequest::Mode;

        *activeChooser = std::make_unique<juce::FileChooser> (request.title, request.initialFileOrFolder,
                                                              request.filePatterns);

        const auto flags =
            request.mode == Mode::save
                ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::warnAboutOverwriting
                : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        (*activeChooser)
            ->launchAsync (flags, [answer = std::move (answer)] (const juce::FileChooser& chooser)
                           { answer (chooser.getResult()); });
    }

private:
    std::shared_ptr<std::unique_ptr<juce::FileChooser>> activeChooser =
        std::make_shared<std::unique_ptr<juce::FileChooser>>();
};
} // namespace

//==============================================================================
PresetBox::PresetBox (ProcessorPresetManager& managerToUse)
    : juce::ComboBox (juce::String())
    , manager (managerToUse)
{
    setTextWhenNothingSelected (textWhenNothingSelected);
    setTextWhenNoChoicesAvailable (textWhenNoPresets);

    if (!manager.hasFileDialog())
        manager.setFileDialog (NativeFileDialog());

    onChange = [this] { loadSelectedPreset(); };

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
    manager.presetFiles.clear();
    clear (juce::dontSendNotification);
    populateMenu (*getRootMenu(), manager.presetFolder);
    nextItemId = 1;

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

    foldersOnPath.add (realPath);

    std::vector<juce::File> presets, subFolders;

    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::yes))
    {
        const auto child = entry.getFile();
        const auto name = child.getFileName();

        if (nameIsOnlyDots (name))
            continue;

        if (child.hasFileExtension (manager.extension))
        {
            // A file called just ".rcp" would give an entry without a name,
            // which the box could neither show nor find again. A named pipe
            // or device would block the message thread when picked.
            const auto openable = entry.isDirectory() || ProcessorPresetManager::isRegularFile (child);

            if (child.getFileNameWithoutExtension().isNotEmpty() && openable)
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
        if (foldersOnPath.contains (realFolderPath (subFolder)))
            continue;

        juce::PopupMenu subMenu;
        populateMenu (subMenu, subFolder, foldersOnPath);
        const auto hasContent = subMenu.getNumItems() > 0;
        menu.addSubMenu (subFolder.getFileNameWithoutExtension(), std::move (subMenu), hasContent);
    }

    for (const auto& preset : presets)
    {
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
    request.initialFileOrFolder = manager.presetFolder;
    request.filePatterns = "*" + manager.extension;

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
