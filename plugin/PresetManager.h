#pragma once

#include "FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
        once, unless the manager is destroyed first. The manager owns it, so a
        dialog that holds a window closes with the manager. */
    using FileDialog = std::function<void (const FileRequest&, FileAnswer)>;

    /** Makes sure the preset folder exists, marks "Default" as the current
        preset, writes the default preset if the folder has none and installs
        the factory presets if their sub-folder is missing. Without a folder
        (juce::File()) it writes nothing. */
    ProcessorPresetManager (juce::AudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& parameterState,
                            const juce::File& presetFolder, const juce::String& extension);
    ~ProcessorPresetManager();

    /** What became of the factory presets at construction. */
    FactoryPresets::Installation getFactoryPresetInstallation() const noexcept
    {
        return factoryPresetInstallation;
    }

    /** The preset folder inside a documents folder; none without one. */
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

    /** True for a regular file, or a link to one. Anything else that can sit
        in a folder (a named pipe, a device, a socket) is never listed or
        opened: opening a pipe waits for a writer that may never come. */
    static bool isRegularFile (const juce::File& file);

    /** True if the bytes are exactly one well-formed state tree of this
        plug-in, safe to hand to the processor's state restore. */
    static bool isPresetData (const void* data, size_t numBytes);

    /** Asks the user for a file through the current file dialog; without one
        the request is answered at once as cancelled. */
    void askForFile (const FileRequest& request, FileAnswer answer);

    /** Sets the dialog that answers file requests: the editor installs the
        native one, tests their own. */
    void setFileDialog (FileDialog dialog);
    bool hasFileDialog() const noexcept { return fileDialog != nullptr; }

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

    FileDialog fileDialog;
    FactoryPresets::Installation factoryPresetInstallation = FactoryPresets::Installation::failed;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ProcessorPresetManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};
