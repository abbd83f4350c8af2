#pragma once

// This test binary replaces malloc, free and their relatives, and with them
// every form of operator new and delete. While a scope is open on a thread,
// each call made on that thread is counted.

#include <cstddef>

namespace allocationcounter
{
struct Counts
{
    long allocations = 0;
    long releases = 0;
    std::size_t largestAllocation = 0; ///< bytes
};

class Scope
{
public:
    Scope() noexcept;
    ~Scope();
    Counts counts() const noexcept;

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;
};

/** Calls made from code between begin and end are not counted: a host
    program's own, when what it measures is a plug-in it loaded. */
void ignoreCallersIn (const void* begin, const void* end) noexcept;
} // namespace allocationcounter
