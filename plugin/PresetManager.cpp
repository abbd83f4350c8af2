/*
 * Turns the processor's state into preset files and back. Saving and the constructor's default
 * preset both end in writePreset, which updates two properties on the shared state tree, takes a
 * snapshot from the processor and swaps it into place on disk. Loading runs the other way: file
 * type, size and content are checked in turn, and only then does the processor see the bytes. File
 * choices go through a replaceable dialog function whose answer may come at once or much later, so
 * saving reports its result through a callback.
 */
#include "PresetManager.h"
#include "StateBytes.h"

#include <utility>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
#include <sys/stat.h>
#endif

namespace
{
/** Writes beside the target and moves the result into place only once it is
    complete, so that a failed save never costs the user the old file. */
bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& content)
{
    // An empty snapshot is refused before a temporary file exists, so it can never replace a good
    // preset with an empty one.
    if (content.isEmpty())
        return false;

    // A name that does not end in the preset extension, so that a leftover
    // from a crash never shows up in the preset menu.
    const juce::TemporaryFile temporary (
        target, target.getSiblingFile ("." + target.getFileName() + ".saving").getNonexistentSibling (false));

    {
        // The enclosing block closes the stream before the move below, since Windows will not
        // rename a file that is still open for writing.
        juce::FileOutputStream stream (temporary.getFile(), 16384);

        if (stream.failedToOpen() || !stream.write (content.getData(), content.getSize()))
            return false;

        // The last bytes may still sit in the 16384-byte buffer after write() succeeds, so a full
        // disk may show in the status only after this flush.
        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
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
{
    parameterState.state.setProperty (currentPresetProperty, "Default", nullptr);
    parameterState.state.setProperty (modifiedProperty, false, nullptr);

    // Without a documents folder there is no preset folder, and nothing to write.
    if (presetFolder == juce::File())
        return;

    if (!presetFolder.isDirectory())
        presetFolder.createDirectory();

    const auto factoryPreset = presetFolder.getChildFile ("Default" + extension);

    // With a target given, this runs to its end without a dialog. It already calls
    // getStateInformation, so the processor must be able to deliver its state before the manager
    // is constructed.
    if (!factoryPreset.existsAsFile())
        savePresetInternal (nullptr, factoryPreset);

    factoryPresetInstallation = FactoryPresets::install (presetFolder, FactoryPresets::embedded());
}

ProcessorPresetManager::~ProcessorPresetManager() = default;

juce::File ProcessorPresetManager::presetFolderIn (const juce::File& documentsFolder)
{
    // An empty folder stays empty here, which the constructor takes as the sign to write nothing.
    return documentsFolder != juce::File() ? documentsFolder.getChildFile ("FernCastle/Presets/ZANDEK")
                                           : juce::File();
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
                                                 const juce::File& target,
                                                 std::function<void (bool)> onFinished)
{
    // Holds its own copy of the callback, because the dialog's answer can arrive after this method
    // has returned.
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

    askForFile (request,
                [weakThis = juce::WeakReference<ProcessorPresetManager> (this), listenerToExclude,
                 finish] (const juce::File& chosen)
                {
                    // If the manager is gone by the time the answer comes, onFinished is not
                    // called at all.
                    if (weakThis == nullptr)
                        return;

                    // A cancelled dialog stops at the first test and reports false without
                    // touching the state tree.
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

    // Keeps "not there" apart from "there with an empty value", so that a failed save can remove a
    // property it added itself.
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

    // Both properties must be set before the snapshot, so that the saved state carries the new
    // name: "Warm.rcp" is stored as "Warm".
    state.setPropertyExcludingListener (listenerToExclude, currentPresetProperty,
                                        target.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, modifiedProperty, false, nullptr);

    juce::MemoryBlock snapshot;
    processor.getStateInformation (snapshot);

    if (replaceFileContent (target, snapshot))
        return true;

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

bool ProcessorPresetManager::isRegularFile (const juce::File& file)
{
#if JUCE_MAC || JUCE_LINUX || JUCE_BSD
    // stat() follows links, so a link to a regular file counts as one, while a broken link fails
    // the call and gives false.
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#else
    return file.existsAsFile();
#endif
}

bool ProcessorPresetManager::loadPresetFile (const juce::File& file)
{
    if (!isRegularFile (file))
        return false;

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return false;

    const auto size = stream.getTotalLength();

    // The upper limit, 1,048,576 bytes, bounds the memory read below and keeps the casts to
    // ssize_t and int lossless.
    if (size <= 0 || size > maxPresetFileBytes)
        return false;

    juce::MemoryBlock data;

    // A short read, such as from a file that shrank after its length was taken, is rejected like
    // malformed content, before the processor is touched.
    if (stream.readIntoMemoryBlock (data, static_cast<ssize_t> (size)) != static_cast<size_t> (size) ||
        !isPresetData (data.getData(), data.getSize()))
        return false;

    processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    return true;
}

bool ProcessorPresetManager::isPresetData (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > static_cast<size_t> (maxPresetFileBytes))
        return false;

    return StateBytes::isWellFormedTree (data, numBytes, "ZANDEK", true);
}

void ProcessorPresetManager::askForFile (const FileRequest& request, FileAnswer answer)
{
    // Here the answer runs before this method returns, so callers must have everything it uses
    // ready before they ask.
    if (fileDialog == nullptr)
    {
        answer (juce::File());
        return;
    }

    fileDialog (request, std::move (answer));
}

void ProcessorPresetManager::setFileDialog (FileDialog dialog)
{
    // The assertion acts only in debug builds; in a release build a null dialog makes each later
    // request count as cancelled.
    jassert (dialog != nullptr);
    fileDialog = std::move (dialog);
}
