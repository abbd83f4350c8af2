#pragma once

// A thread that behaves like a host's audio thread and watches what the code
// it runs does. While a check is open on it, every heap allocation and
// release, every lock call and every system call made on that thread is
// recorded:
//
// - allocations through malloc, calloc, realloc, the aligned forms and free,
//   which this test binary replaces (operator new and delete end up there);
// - locks through pthread_mutex_*lock, pthread_rwlock_*lock and
//   pthread_spin_*lock, which this binary also replaces;
// - system calls through a seccomp filter installed on this thread alone. The
//   filter turns every system call into a SIGSYS whose handler records it and
//   then performs it from one fixed instruction that the filter lets through,
//   so the thread keeps working normally outside the checks. This sees calls
//   made inside the C library too (I/O, futex waits, sleeps, clock reads that
//   miss the vDSO), which symbol replacement cannot.
//
// Linux only; the system call trap needs x86-64.

#include <functional>
#include <string>
#include <vector>

namespace realtime
{
struct Violation
{
    enum class Kind
    {
        allocation,
        deallocation,
        lock,
        systemCall
    };

    Kind kind;
    std::string what;                 ///< the function or the system call's number
    std::vector<std::string> callers; ///< innermost first
};

struct Report
{
    long allocations = 0, deallocations = 0, locks = 0, systemCalls = 0;
    std::vector<Violation> firstViolations;

    bool clean() const noexcept { return allocations + deallocations + locks + systemCalls == 0; }
    std::string describe() const;
};

/** Whether system calls on the audio thread are trapped. When they are not,
    this says why. */
struct TrapStatus
{
    bool installed = false;
    std::string reason;
};

/** The one audio thread of the process. It starts on first use and runs until
    the process exits: once a seccomp filter is installed on a thread it
    cannot be removed, and a thread's own exit path must not be trapped. */
class AudioThread
{
public:
    static AudioThread& get();

    /** Runs the job on the audio thread and waits for it to finish. */
    void run (std::function<void()> job);

    TrapStatus trapStatus() const;

private:
    AudioThread();
};

/** Opens a check on the calling thread, which must be the audio thread. */
void beginCheck();

/** Closes the check and returns what happened since beginCheck(). */
Report endCheck();

/** Adds a closed check's findings to a running total, keeping the first few
    violations. */
void accumulate (Report& total, const Report& more);
} // namespace realtime
