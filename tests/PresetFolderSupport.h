#pragma once

#include "PresetManager.h"

#include <juce_core/juce_core.h>

namespace presettest
{
/** A documents folder of its own for each test, removed afterwards. */
struct TemporaryDocuments
{
    TemporaryDocuments()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("zandek-documents", {}, false))
    {
        folder.createDirectory();
    }

    ~TemporaryDocuments()
    {
        // Tests make folders read-only; deleting needs them writable again.
        for (const auto& entry : juce::RangedDirectoryIterator (
                 folder, true, "*", juce::File::findDirectories, juce::File::FollowSymlinks::no))
            entry.getFile().setReadOnly (false);

        folder.setReadOnly (false);
        folder.deleteRecursively();
    }

    juce::File presetFolder() const { return ProcessorPresetManager::presetFolderIn (folder); }

    const juce::File folder;
};

/** The names in a folder, sub-folders included, sorted. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (true);
    return names;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** True when this user cannot create files in a read-only folder; root can. */
inline bool readOnlyFoldersAreEnforced (const juce::File& scratch)
{
    auto probe = scratch.getChildFile ("read-only-probe");
    probe.createDirectory();
    probe.setReadOnly (true);
    const auto enforced = !probe.getChildFile ("x").create().wasOk();
    probe.setReadOnly (false);
    probe.deleteRecursively();
    return enforced;
}
} // namespace presettest
