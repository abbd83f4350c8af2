/*
 * Replaces the C allocation functions and operator new and delete with versions that count a call
 * and then forward it to glibc. The operators defined here go through this unit's own malloc,
 * memalign and free, so a C++ allocation is counted once, in the C layer. A Scope switches a
 * thread-local flag that decides whether calls count, and the totals stay in two thread-local
 * counters until the next Scope resets them.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's own entry points. Calling malloc or free from the replacements below would make them
// call themselves without end.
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

// Runs before the request is forwarded, so an attempt that fails counts too.
inline void countAllocation() noexcept
{
    if (counting)
        ++allocations;
}

inline void countRelease (void* p) noexcept
{
    if (counting && p != nullptr)
        ++releases;
}
} // namespace

namespace allocationcounter
{
// Keep one scope open at a time per thread: the counters are shared, so an inner scope would zero
// the outer one's counts and its destructor would stop the counting for both.
Scope::Scope() noexcept
{
    allocations = 0;
    releases = 0;
    counting = true;
}

Scope::~Scope()
{
    counting = false;
}

// Reads the calling thread's counters, so call it on the thread that opened the scope.
Counts Scope::counts() const noexcept
{
    return { allocations, releases };
}
} // namespace allocationcounter

extern "C"
{
    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        // One allocation and no release, whether the block moves, stays in place or p is null.
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* p)
    {
        countRelease (p);
        __libc_free (p);
    }
}

namespace
{
void* allocate (std::size_t size)
{
    // malloc (0) may return null, which would look like exhausted memory here, so a zero size asks
    // for one byte.
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void operator delete (void* p) noexcept
{
    free (p);
}
void operator delete[] (void* p) noexcept
{
    free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    free (p);
}
// Blocks from memalign go back through plain free, so the alignment is not needed.
void operator delete (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    free (p);
}
