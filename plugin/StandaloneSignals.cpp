/*
 * Turns a termination signal into an ordinary quit: the handler leaves the signal number in an
 * atomic, which a 50 ms timer polls. The constructor saves the previous signal actions and the
 * destructor puts them back.
 */
#include "StandaloneSignals.h"

#include <atomic>

namespace
{
std::atomic<int> pendingSignal{ 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

// Only async-signal-safe work here: a lock-free store and sigaction.
extern "C" void recordQuitSignal (int signal)
{
    pendingSignal.store (signal, std::memory_order_relaxed);

    struct sigaction fallback
    {
    };
    // Back to the default action at once, so a repeat of the same signal ends the process even if
    // the message thread hangs.
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    sigaction (signal, &fallback, nullptr);
}

void install (int signal, struct sigaction& previous)
{
    struct sigaction action
    {
    };
    action.sa_handler = recordQuitSignal;
    sigemptyset (&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction (signal, &action, &previous);
}
} // namespace

StandaloneSignals::StandaloneSignals()
{
    JUCE_ASSERT_MESSAGE_THREAD
    pendingSignal.store (0);
    // Installed only after the flag is cleared, or a signal arriving in between would be wiped.
    install (SIGTERM, previousTerminate);
    install (SIGINT, previousInterrupt);
    startTimer (50);
}

StandaloneSignals::~StandaloneSignals()
{
    stopTimer();
    sigaction (SIGTERM, &previousTerminate, nullptr);
    sigaction (SIGINT, &previousInterrupt, nullptr);
}

void StandaloneSignals::timerCallback()
{
    // Reads and clears in one step, so a signal landing between the two is not lost.
    if (pendingSignal.exchange (0) == 0)
        return;

    stopTimer();

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
