#pragma once

// This test binary replaces malloc, free and their relatives, and with them
// every form of operator new and delete. While a scope is open on a thread,
// each call made on that thread is counted.

namespace allocationcounter
{
struct Counts
{
    long allocations = 0;
    long releases = 0;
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
} // namespace allocationcounter
