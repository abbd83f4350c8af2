#pragma once

#include <juce_core/juce_core.h>

/** A hidden file beside an output target that a run writes first and moves
    over the target only once everything it makes has been written, so that a
    failed or interrupted run leaves the target as it was. The file goes away
    with the object, and also when SIGINT or SIGTERM stops the process. */
class ScratchFile
{
public:
    explicit ScratchFile (const juce::File& target);
    ~ScratchFile();

    const juce::File& getFile() const noexcept { return temporary.getFile(); }

    /** Renames the scratch file over the target. Fails, and leaves the target
        alone, if the target is a directory. */
    bool moveIntoPlace() const;

    ScratchFile (const ScratchFile&) = delete;
    ScratchFile& operator= (const ScratchFile&) = delete;

private:
    juce::TemporaryFile temporary;
    int slot = -1;
};
