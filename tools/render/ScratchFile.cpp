#include "ScratchFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
// What the signal handler may touch: plain arrays and sig_atomic_t flags,
// filled before a slot is marked as in use.
constexpr int maxScratchFiles = 4;
constexpr std::size_t maxPathBytes = 4096;
char scratchPaths[maxScratchFiles][maxPathBytes];
volatile std::sig_atomic_t slotInUse[maxScratchFiles];

extern "C" void removeScratchFilesAndStop (int signalNumber)
{
    for (int i = 0; i < maxScratchFiles; ++i)
        if (slotInUse[i] != 0)
            ::unlink (scratchPaths[i]);

    // The handler was installed with SA_RESETHAND: this ends the process the
    // way the signal would have, with the status a shell expects.
    ::raise (signalNumber);
}

void installHandlers()
{
    static const bool installed = []
    {
        for (const auto signalNumber : { SIGINT, SIGTERM })
        {
            struct sigaction previous
            {
            };

            // A signal the caller chose to ignore (a background job's SIGINT)
            // stays ignored.
            if (::sigaction (signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
                continue;

            struct sigaction action
            {
            };
            action.sa_handler = removeScratchFilesAndStop;
            action.sa_flags = static_cast<int> (SA_RESETHAND);
            sigemptyset (&action.sa_mask);
            ::sigaction (signalNumber, &action, nullptr);
        }

        return true;
    }();

    (void) installed;
}

int claimSlot (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();

    if (path.size() >= maxPathBytes)
        return -1;

    for (int i = 0; i < maxScratchFiles; ++i)
    {
        if (slotInUse[i] == 0)
        {
            std::memcpy (scratchPaths[i], path.c_str(), path.size() + 1);
            std::atomic_signal_fence (std::memory_order_release);
            slotInUse[i] = 1;
            return i;
        }
    }

    jassertfalse; // more scratch files at once than the handler can track
    return -1;
}
} // namespace

ScratchFile::ScratchFile (const juce::File& target)
    : temporary (target, juce::TemporaryFile::useHiddenFile)
{
    installHandlers();
    slot = claimSlot (temporary.getFile());
}

ScratchFile::~ScratchFile()
{
    temporary.deleteTemporaryFile();

    if (slot >= 0)
        slotInUse[slot] = 0;
}

bool ScratchFile::moveIntoPlace() const
{
    // rename() replaces a file in one step and refuses to replace a directory,
    // where juce::File's move would delete an empty one first.
    return std::rename (getFile().getFullPathName().toRawUTF8(),
                        temporary.getTargetFile().getFullPathName().toRawUTF8()) == 0;
}
