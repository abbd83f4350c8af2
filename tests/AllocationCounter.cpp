/*
 * Counts heap allocations and releases per thread by replacing the C allocation functions and the
 * global new and delete operators, which then pass the work to glibc's own __libc_ functions.
 * Constructing a Scope zeroes the calling thread's counters and starts counting, counts() reads
 * them, and destruction stops it. A call is tallied by its return address, so callers inside one
 * registered address range can be left out. The counters belong to the thread, not to the Scope
 * object: use one Scope at a time and read it on the thread that created it.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// These glibc entry points bypass the replacements below; calling malloc from the replaced malloc
// would recurse without end.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// Initial-exec TLS needs no allocation on first use, so the counters can be
// touched from inside malloc itself.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocations = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long releases = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t largestAllocation = 0;

// Unlike the counters, this range is shared by all threads and unsynchronised, so set it before
// other threads count. While both ends are null no address lies below the end, and no caller is
// ignored.
const char* ignoredBegin = nullptr;
const char* ignoredEnd = nullptr;

// The range is half open: with 0x1000 to 0x2000 registered, a caller at 0x1fff is ignored and one
// at 0x2000 is counted.
inline bool isCounted (const void* caller) noexcept
{
    const auto* code = static_cast<const char*> (caller);
    return counting && !(code >= ignoredBegin && code < ignoredEnd);
}

// Runs before the memory is requested, so failed requests count too. Requests of 64, 256 and 128
// bytes leave three allocations and a largest of 256.
inline void countAllocation (std::size_t size, const void* caller) noexcept
{
    if (isCounted (caller))
    {
        ++allocations;
        largestAllocation = size > largestAllocation ? size : largestAllocation;
    }
}

inline void countRelease (void* p, const void* caller) noexcept
{
    // Releasing a null pointer frees nothing and is not counted.
    if (p != nullptr && isCounted (caller))
        ++releases;
}
} // namespace

namespace allocationcounter
{
Scope::Scope() noexcept
{
    allocations = 0;
    releases = 0;
    largestAllocation = 0;
    counting = true;
}

Scope::~Scope()
{
    counting = false;
}

Counts Scope::counts() const noexcept
{
    return { allocations, releases, largestAllocation };
}

void ignoreCallersIn (const void* begin, const void* end) noexcept
{
    ignoredBegin = static_cast<const char*> (begin);
    ignoredEnd = static_cast<const char*> (end);
}
} // namespace allocationcounter

extern "C"
{
    void* malloc (std::size_t size)
    {
        // The return address must be taken here, in the replaced function itself; inside a helper
        // it could name this code instead of the real caller.
        countAllocation (size, __builtin_return_address (0));
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation (count * size, __builtin_return_address (0));
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // A realloc counts as one allocation of the full new size and never as a release, even if
        // the block grows in place.
        countAllocation (size, __builtin_return_address (0));
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation (size, __builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation (size, __builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation (size, __builtin_return_address (0));
        *result = __libc_memalign (alignment, size);
        // posix_memalign reports failure through its return value, not through errno.
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* p)
    {
        countRelease (p, __builtin_return_address (0));
        __libc_free (p);
    }
}

// The operators count for their own callers, not through malloc and free,
// whose caller they would be.
namespace
{
void* allocate (std::size_t size, const void* caller)
{
    countAllocation (size, caller);

    // operator new must return a non-null pointer even for size 0, hence the one byte; the tally
    // still records the requested 0.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateNoThrow (std::size_t size, const void* caller) noexcept
{
    countAllocation (size, caller);
    // Failure comes back as null, as the nothrow forms promise.
    return __libc_malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment, const void* caller)
{
    countAllocation (size, caller);

    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Serves plain, array, sized and aligned deletes alike: glibc finds the block from its pointer, so
// size and alignment are not needed.
void release (void* p, const void* caller) noexcept
{
    countRelease (p, caller);
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size, __builtin_return_address (0));
}
void* operator new[] (std::size_t size)
{
    return allocate (size, __builtin_return_address (0));
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, __builtin_return_address (0));
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size, __builtin_return_address (0));
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment, __builtin_return_address (0));
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment, __builtin_return_address (0));
}
void operator delete (void* p) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete[] (void* p) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p, __builtin_return_address (0));
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p, __builtin_return_address (0));
}
