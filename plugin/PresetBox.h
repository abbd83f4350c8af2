#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Knows the preset folder and the two preset properties of the state tree,
    writes preset files and holds the list of files the preset box shows.

    Preset files hold exactly the processor's state block, so a preset and the
    state a host stores in its project are interchangeable.
*/
class ProcessorPresetManager
{
public:
    /** What the manager asks the user for: a file to save to or one to open. */
    struct FileRequest
    {
        enum class Mode
        {
            save,
            open
        };

        Mode mode = Mode::open;
        juce::String title;
        juce::File initialFileOrFolder;
        juce::String filePatterns;
    };

    /** Receives the chosen file, or juce::File() when the user cancelled. */
    using FileAnswer = std::function<void (const juce::File&)>;

    /** Shows a file dialog for the request and later calls the answer exactly
        once, unless the manager is destroyed first. */
    using FileDialog = std::function<void (const FileRequest&, FileAnswer)>;

    /** Makes sure the preset folder exists, marks "Default" as the current
        preset and writes the factory preset if the folder has none. */
    ProcessorPresetManager (juce::AudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& parameterState,
                            const juce::File& presetFolder, const juce::String& extension);
    ~ProcessorPresetManager();

    /** The preset folder inside a documents folder. */
    static juce::File presetFolderIn (const juce::File& documentsFolder);

    /** Saves the current state as a preset file.

        With juce::File() as the target the user is asked for one first. The
        preset properties are set to the new name and "not modified" before the
        snapshot is taken, with the given listener left out of the
        notifications. The file is replaced only once the new content has been
        written completely; if anything fails, or the user cancels, the old
        file and both properties stay as they were.

        onFinished (if given) is called with true once the file holds the new
        preset, or with false. For a given target it runs before this returns.
    */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, const juce::File& target,
                             std::function<void (bool saved)> onFinished = nullptr);

    /** Restores the processor's state from a preset file. Files that cannot be
        read, or whose bytes are not a well-formed preset, change nothing.
        @returns true if the state was replaced. */
    bool loadPresetFile (const juce::File& file);

    /** True if the bytes are exactly one well-formed state tree of this
        plug-in, safe to hand to the processor's state restore. */
    static bool isPresetData (const void* data, size_t numBytes);

    /** Asks the user for a file through the current file dialog. */
    void askForFile (const FileRequest& request, FileAnswer answer);

    /** Replaces the native file dialog, so that tests can answer it. */
    void setFileDialog (FileDialog dialog);

    /** Preset files are never read beyond this size; real ones are a few KB. */
    static constexpr juce::int64 maxPresetFileBytes = 1 << 20;

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::Identifier modifiedProperty{ "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetProperty{ "Current_Selected_Preset" };

    /** The files behind the preset box's menu entries, in menu order. */
    juce::Array<juce::File> presetFiles;

    const juce::File presetFolder;
    const juce::String extension;

private:
    bool writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& target);
    void showNativeDialog (const FileRequest& request, FileAnswer answer);

    FileDialog fileDialog;
    std::unique_ptr<juce::FileChooser> activeChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProcessorPresetManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

//==============================================================================
/** The preset bar's drop-down: lists the preset folder as a menu (sub-folders
    as sub-menus), loads the picked file, and marks the current preset as
    modified when anything else in the state changes while it exists.

    The preset bar's four buttons call saveClicked(), deleteClicked(),
    previousClicked() and nextClicked().
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    /** Rebuilds the menu from disk and shows the current preset's name. */
    void refreshMenu();

    /** Fills the menu with the presets and sub-folders of the folder, and
        appends the listed files to the manager's list. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Binds the two property views to the current state tree. */
    void updateValueRefs();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Saves to a file the user picks, then rebuilds the menu. */
    void saveClicked();

    /** Deletes the selected preset's file without asking. */
    void deleteClicked();

    /** Selects and loads the previous entry, wrapping to the last. */
    void previousClicked();

    /** Selects and loads the next entry, wrapping to the first. */
    void nextClicked();

    static constexpr const char* textWhenNothingSelected = "No Preset Selected";
    static constexpr const char* textWhenNoPresets = "No Presets In Directory";
    static constexpr const char* modifiedMarker = "*";

private:
    void loadSelectedPreset();
    void loadFile (const juce::File& file);
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder, juce::StringArray& foldersOnPath);

    ProcessorPresetManager& manager;
    bool loading = false;
    int nextItemId = 1;
    const juce::File presetFolder;
    const juce::String extension;
    juce::Value modifiedView, currentView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
