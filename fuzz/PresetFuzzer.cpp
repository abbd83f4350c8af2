// libFuzzer target: the preset load path, from a file on disk through the
// preset manager's checks into the state restore. A file the manager refuses
// must change nothing; one it accepts must leave every parameter in range and
// the output finite.

#include "FuzzProcessor.h"
#include "FuzzTarget.h"
#include "PresetManager.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& harness = fuzzing::Harness::get();
    auto& processor = harness.processor();
    static const auto file = processor.presetManager->presetFolder.getChildFile ("fuzzed.rcp");

    harness.restoreDefaults();
    const auto before = harness.state();

    if (!file.replaceWithData (data, size))
        fuzzing::fail ("cannot write the preset file", file.getFullPathName());

    if (!processor.presetManager->loadPresetFile (file) && harness.state() != before)
        fuzzing::fail ("a refused preset changed the state");

    harness.checkInvariants();
    return 0;
}
