// libFuzzer target: whatever bytes a host hands to setStateInformation (a
// damaged project, another plug-in's state, a truncated file) must neither
// crash nor leave a parameter outside its range or the output non-finite.

#include "FuzzTarget.h"
#include "FuzzProcessor.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (INT_MAX))
        return 0;

    auto& harness = fuzzing::Harness::get();
    harness.restoreDefaults();
    harness.processor().setStateInformation (data, static_cast<int> (size));
    harness.checkInvariants();
    return 0;
}
