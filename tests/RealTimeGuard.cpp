/*
 * Counts the heap calls, lock calls and system calls that a thread makes between beginCheck() and
 * endCheck(). The replaced C functions and the SIGSYS handler both report to note(), which puts
 * raw data into one shared recorder; endCheck() turns that into readable text afterwards.
 * AudioThread hands jobs to a detached worker, which tries to install the system call trap on
 * itself before it accepts work. The check flags are thread-local but the recorder is not, so a
 * check may be open on one thread at a time, and the same thread must close it.
 */
#include "RealTimeGuard.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#define ZANDEK_TRAP_SYSTEM_CALLS 1
#else
#define ZANDEK_TRAP_SYSTEM_CALLS 0
#endif

namespace realtime
{
namespace
{
// Limits the stored examples only; the counts go on past it.
constexpr int maxRecorded = 8;
constexpr int maxFrames = 12;

struct RawViolation
{
    Violation::Kind kind;
    // Points at a string literal, or is null for a system call, so storing it copies and allocates
    // nothing.
    const char* function;
    long systemCall;
    void* frames[maxFrames];
    int numFrames;
};

// Written only by the audio thread, read by it in endCheck().
struct Recorder
{
    // Indexed by Violation::Kind, so the size must follow the number of enumerators.
    long counts[4] = {};
    RawViolation recorded[maxRecorded];
    int numRecorded = 0;
};

// Fixed storage: a growing container would allocate in the middle of counting allocations.
Recorder recorder;

// Thread-local, initial-exec: reading them from inside malloc or a signal
// handler must itself neither allocate nor call anything.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool checking = false;
// Set while note() is at work, so that an allocation, lock or system call made by backtrace() is
// not recorded as one of the job's own.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool recording = false;

// Called from inside malloc, the lock functions and the signal handler. Ten mallocs in one check
// give a count of 10 but 8 stored entries.
void note (Violation::Kind kind, const char* function, long systemCall = -1) noexcept
{
    // Both flags belong to the calling thread, so a thread without an open check leaves here
    // without touching the recorder.
    if (!checking || recording)
        return;

    recording = true;
    ++recorder.counts[static_cast<int> (kind)];

    if (recorder.numRecorded < maxRecorded)
    {
        auto& v = recorder.recorded[recorder.numRecorded++];
        v.kind = kind;
        v.function = function;
        v.systemCall = systemCall;
        // Only return addresses are taken here. Looking up their names allocates, so that waits
        // for endCheck().
        v.numFrames = backtrace (v.frames, maxFrames);
    }

    recording = false;
}

// Allocates, so it is called only after the check has been closed.
std::string symbolFor (void* address)
{
    Dl_info info{};

    // dladdr() finds only names in the dynamic symbol table; for anything else the bare address
    // has to do.
    if (dladdr (address, &info) == 0 || info.dli_sname == nullptr)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%p", address);
        return text;
    }

    int status = 0;
    std::unique_ptr<char, void (*) (void*)> demangled (
        abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status), std::free);
    // A plain C name such as "main" is not a mangled type or function, so a failed demangling
    // falls back to the name as found.
    return status == 0 && demangled != nullptr ? demangled.get() : info.dli_sname;
}

//==============================================================================
#if ZANDEK_TRAP_SYSTEM_CALLS
extern "C" long zandekRawSyscall (long number, long a, long b, long c, long d, long e, long f);
// A label, not data: only its address is used, when installTrap() builds the filter.
extern "C" char zandekRawSyscallReturn[];

// The only instruction from which the audio thread may enter the kernel
// directly. The filter recognises it by the address right after it, which is
// what the kernel reports as the instruction pointer of a system call.
asm(R"(
    .text
    .globl zandekRawSyscall
    .type zandekRawSyscall, @function
zandekRawSyscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl zandekRawSyscallReturn
zandekRawSyscallReturn:
    ret
    .size zandekRawSyscall, .-zandekRawSyscall
)");

// Signal n occupies bit n - 1 of a kernel signal mask.
constexpr int sigsysBit = SIGSYS - 1;

// Stands in for the kernel: it reads the call's arguments from the saved registers and leaves the
// result in the saved RAX, where the interrupted code finds it on return. SIGSYS is blocked while
// this runs, so a system call made here by any way other than zandekRawSyscall() would end the
// process.
void onTrappedSystemCall (int, siginfo_t* info, void* context)
{
    auto* uc = static_cast<ucontext_t*> (context);
    auto& r = uc->uc_mcontext.gregs;
    const long number = info->si_syscall;

    note (Violation::Kind::systemCall, nullptr, number);

    // A new thread or process would start on the kernel's return into the
    // gate with a fresh stack and crash there; refuse instead.
    if (number == SYS_clone || number == SYS_clone3 || number == SYS_fork || number == SYS_vfork)
    {
        // Raw kernel convention: the C library's wrapper turns the negative value into errno.
        r[REG_RAX] = -ENOSYS;
        return;
    }

    if (number == SYS_rt_sigprocmask)
    {
        // Performed here, the change would be undone when the handler
        // returns; it goes into the mask that the return restores instead.
        // SIGSYS itself stays unblocked, or the next trap would end the process.
        auto* mask = reinterpret_cast<std::uint64_t*> (&uc->uc_sigmask);
        const auto* set = reinterpret_cast<const std::uint64_t*> (r[REG_RSI]);
        // The old mask is stored before the new one is applied. Either pointer may be null:
        // without a set the call is a pure query and the mask stays as it is.
        auto* old = reinterpret_cast<std::uint64_t*> (r[REG_RDX]);

        if (old != nullptr)
            *old = *mask;

        if (set != nullptr)
        {
            // With SIG_SETMASK and a set of all ones, the mask becomes all ones and then loses the
            // SIGSYS bit below.
            switch (r[REG_RDI])
            {
                case SIG_BLOCK:
                    *mask |= *set;
                    break;
                case SIG_UNBLOCK:
                    *mask &= ~*set;
                    break;
                case SIG_SETMASK:
                    *mask = *set;
                    break;
                default:
                    r[REG_RAX] = -EINVAL;
                    return;
            }

            *mask &= ~(std::uint64_t{ 1 } << sigsysBit);
        }

        r[REG_RAX] = 0;
        return;
    }

    // The gate's address passes the filter, so this call is not trapped again. If it blocks, as a
    // futex wait does, the thread blocks here inside the handler.
    r[REG_RAX] =
        zandekRawSyscall (number, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
}

// Must run on the thread that is to be watched, since the filter covers its caller. The handler
// goes in before the filter; the other way round, the first trapped call would find no handler and
// end the process.
TrapStatus installTrap()
{
    // backtrace() loads the unwinder on first use; that must happen before
    // the filter is in place.
    void* warmUp[4];
    backtrace (warmUp, 4);

    struct sigaction action
    {
    };
    action.sa_sigaction = onTrappedSystemCall;
    // SA_SIGINFO selects the three-argument handler, which needs both the call number and the
    // saved registers.
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);

    if (sigaction (SIGSYS, &action, nullptr) != 0)
        return { false, std::string ("sigaction failed: ") + std::strerror (errno) };

    // The filter compares 32 bits at a time, so the 64-bit address is split in two.
    const auto gate = reinterpret_cast<std::uint64_t> (zandekRawSyscallReturn);
    const auto gateLow = static_cast<std::uint32_t> (gate);
    const auto gateHigh = static_cast<std::uint32_t> (gate >> 32);

    // Jump distances count from the following instruction. A foreign architecture is killed,
    // because its call numbers mean something else. rt_sigreturn jumps 4 ahead to ALLOW, as the
    // handler itself returns through it. Otherwise both halves of the instruction pointer must
    // match the gate: a wrong low half jumps 3 and a wrong high half jumps 1, both landing on
    // TRAP. Adding or removing a line means recounting these distances.
    sock_filter program[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 4, 0),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, gateLow, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, instruction_pointer) + 4),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, gateHigh, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog filter{ static_cast<unsigned short> (sizeof (program) / sizeof (program[0])), program };

    // Without this the kernel refuses a filter from an unprivileged process.
    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return { false, std::string ("PR_SET_NO_NEW_PRIVS failed: ") + std::strerror (errno) };

    // Flags of 0 keep the filter on the calling thread; the rest of the process runs untrapped.
    if (syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
        return { false, std::string ("seccomp filter refused: ") + std::strerror (errno) };

    return { true, {} };
}
#else
// Allocations and locks are still counted here; only the system call count stays at zero.
TrapStatus installTrap()
{
    return { false, "system calls are trapped on x86-64 Linux only" };
}
#endif

//==============================================================================
struct Worker
{
    std::mutex mutex;
    // wake tells the worker that busy was set. done serves two waits: for the end of the start-up
    // and for the end of a job.
    std::condition_variable wake, done;
    std::function<void()> job;
    // True from the moment run() hands over a job until that job has returned, not only while it
    // executes.
    bool busy = false;
    TrapStatus status;
    bool started = false;

    void loop()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Installed before started is set, so whoever has waited for the start sees the final
            // status.
            status = installTrap();
            started = true;
        }
        done.notify_all();

        for (;;)
        {
            std::function<void()> next;

            {
                std::unique_lock<std::mutex> lock (mutex);
                // The predicate also covers a job handed over before the worker got here, when the
                // notification itself would be missed.
                wake.wait (lock, [this] { return busy; });
                next = std::move (job);
            }

            // Runs without the mutex, so a job may call trapStatus(). An exception leaving the job
            // would end the process.
            next();

            {
                const std::lock_guard<std::mutex> lock (mutex);
                busy = false;
            }
            done.notify_all();
        }
    }
};

// Never destroyed: the thread waits on it until the process ends.
Worker* worker = nullptr;
} // namespace

//==============================================================================
AudioThread::AudioThread()
{
    // Assigned before the thread starts, because the thread reads this pointer at once.
    worker = new Worker();
    std::thread ([] { worker->loop(); }).detach();
    std::unique_lock<std::mutex> lock (worker->mutex);
    worker->done.wait (lock, [] { return worker->started; });
}

AudioThread& AudioThread::get()
{
    // Initialised once even if several threads arrive together, so there is one worker per
    // process.
    static AudioThread instance;
    return instance;
}

// There is a single job slot, so calls must not overlap. A job must not call run() either: it
// would wait for busy to clear, which happens only after that job returns.
void AudioThread::run (std::function<void()> job)
{
    std::unique_lock<std::mutex> lock (worker->mutex);
    worker->job = std::move (job);
    worker->busy = true;
    worker->wake.notify_all();
    // Waiting releases the mutex, which the worker needs to pick up the job.
    worker->done.wait (lock, [] { return !worker->busy; });
}

TrapStatus AudioThread::trapStatus() const
{
    const std::lock_guard<std::mutex> lock (worker->mutex);
    return worker->status;
}

void beginCheck()
{
    // Cleared before checking is switched on, so nothing from an earlier check or from the reset
    // itself is counted.
    recorder = Recorder();
    checking = true;
}

Report endCheck()
{
    // Comes first, because building the report allocates and would otherwise be counted.
    checking = false;

    Report report;
    report.allocations = recorder.counts[static_cast<int> (Violation::Kind::allocation)];
    report.deallocations = recorder.counts[static_cast<int> (Violation::Kind::deallocation)];
    report.locks = recorder.counts[static_cast<int> (Violation::Kind::lock)];
    report.systemCalls = recorder.counts[static_cast<int> (Violation::Kind::systemCall)];

    for (int i = 0; i < recorder.numRecorded; ++i)
    {
        const auto& raw = recorder.recorded[i];
        Violation v{ raw.kind, raw.function != nullptr ? raw.function : "", {} };

        if (raw.kind == Violation::Kind::systemCall)
            v.what = "system call " + std::to_string (raw.systemCall);

        // Frame 0 is the recorder itself, frame 1 the replaced function or
        // the signal handler.
        for (int f = 2; f < raw.numFrames; ++f)
            v.callers.push_back (symbolFor (raw.frames[f]));

        report.firstViolations.push_back (std::move (v));
    }

    return report;
}

// Counts are added in full while the examples stop at maxRecorded: a total holding 6 that receives
// 5 keeps the first 2 of them.
void accumulate (Report& total, const Report& more)
{
    total.allocations += more.allocations;
    total.deallocations += more.deallocations;
    total.locks += more.locks;
    total.systemCalls += more.systemCalls;

    for (const auto& v : more.firstViolations)
        if (total.firstViolations.size() < static_cast<size_t> (maxRecorded))
            total.firstViolations.push_back (v);
}

std::string Report::describe() const
{
    // Indexed by Violation::Kind, so the order must follow the enumerators.
    static const char* const kinds[] = { "allocation", "deallocation", "lock", "system call" };
    std::string text = std::to_string (allocations) + " allocations, " + std::to_string (deallocations) +
                       " deallocations, " + std::to_string (locks) + " lock calls, " +
                       std::to_string (systemCalls) + " system calls";

    for (const auto& v : firstViolations)
    {
        text += "\n  " + std::string (kinds[static_cast<int> (v.kind)]) + ": " + v.what;

        for (const auto& caller : v.callers)
            text += "\n      at " + caller;
    }

    return text;
}
} // namespace realtime

//==============================================================================
// The replaced C library functions. They forward to the C library's own
// implementations and only add a note while a check is open on this thread.

extern "C"
{
    // glibc's internal entry points. Calling them directly avoids dlsym(), which may itself
    // allocate.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "calloc");
        return __libc_calloc (count, size);
    }

    // Counts as one allocation whatever it does, even if the block shrinks or stays in place.
    void* realloc (void* pointer, size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "realloc");
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "memalign");
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "aligned_alloc");
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        realtime::note (realtime::Violation::Kind::allocation, "posix_memalign");

        // An alignment of 24 fails since 24 & 23 is 16, and 4 fails for being smaller than a
        // pointer. The call has been noted by then, and *result is left alone on failure.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void free (void* pointer) noexcept
    {
        // Freeing null releases nothing, so it is not a violation.
        if (pointer != nullptr)
            realtime::note (realtime::Violation::Kind::deallocation, "free");

        __libc_free (pointer);
    }
}

namespace
{
template <typename Function>
Function next (const char* name)
{
    // RTLD_NEXT skips this binary's own replacement and finds the definition behind it.
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

// The real function is looked up on first use through a plain atomic: a
// guarded static would itself take a lock on some C++ runtimes.
#define ZANDEK_FORWARD_LOCK(name, Type)                                                                      \
    extern "C" int name (Type* lock) noexcept                                                                \
    {                                                                                                        \
        using Real = int (*) (Type*);                                                                        \
        static std::atomic<Real> real{ nullptr };                                                            \
        auto f = real.load (std::memory_order_acquire);                                                      \
                                                                                                             \
        if (f == nullptr)                                                                                    \
        {                                                                                                    \
            f = next<Real> (#name);                                                                          \
            real.store (f, std::memory_order_release);                                                       \
        }                                                                                                    \
                                                                                                             \
        realtime::note (realtime::Violation::Kind::lock, #name);                                             \
        return f (lock);                                                                                     \
    }

// Threads racing on the first call look up and store the same pointer, so no lock is needed. The
// try forms count as lock calls whether or not they get the lock.
ZANDEK_FORWARD_LOCK (pthread_mutex_lock, pthread_mutex_t)
ZANDEK_FORWARD_LOCK (pthread_mutex_trylock, pthread_mutex_t)
ZANDEK_FORWARD_LOCK (pthread_rwlock_rdlock, pthread_rwlock_t)
ZANDEK_FORWARD_LOCK (pthread_rwlock_wrlock, pthread_rwlock_t)
ZANDEK_FORWARD_LOCK (pthread_rwlock_tryrdlock, pthread_rwlock_t)
ZANDEK_FORWARD_LOCK (pthread_rwlock_trywrlock, pthread_rwlock_t)
ZANDEK_FORWARD_LOCK (pthread_spin_lock, pthread_spinlock_t)
ZANDEK_FORWARD_LOCK (pthread_spin_trylock, pthread_spinlock_t)

extern "C" int pthread_mutex_timedlock (pthread_mutex_t* lock, const struct timespec* until) noexcept
{
    using Real = int (*) (pthread_mutex_t*, const struct timespec*);
    // Written out by hand because the macro handles one-argument functions only.
    static std::atomic<Real> real{ nullptr };
    auto f = real.load (std::memory_order_acquire);

    if (f == nullptr)
    {
        f = next<Real> ("pthread_mutex_timedlock");
        real.store (f, std::memory_order_release);
    }

    realtime::note (realtime::Violation::Kind::lock, "pthread_mutex_timedlock");
    return f (lock, until);
}
