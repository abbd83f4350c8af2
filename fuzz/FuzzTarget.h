#pragma once

// The entry point libFuzzer calls with each input; declared here so that the
// targets' definitions have a prototype and keep the build free of warnings.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
