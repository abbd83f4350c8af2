#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The presets that ship inside the plug-in, and their installation into the
    preset folder's "Factory" sub-folder.

    They are installed once: while the sub-folder exists, whatever the user has
    changed, renamed or deleted inside it stays so. Deleting the whole
    sub-folder brings them all back at the next start.
*/
namespace FactoryPresets
{
struct Preset
{
    juce::String fileName;
    const void* data = nullptr;
    size_t size = 0;
};

/** The name of the sub-folder inside the preset folder. */
inline constexpr const char* folderName = "Factory";

/** The presets compiled into the plug-in. */
std::vector<Preset> embedded();

enum class Installation
{
    installed,
    alreadyThere,
    failed
};

/** Writes the presets into a new "Factory" sub-folder of presetFolder, unless
    something of that name is already there. The folder appears complete or
    not at all: a failure leaves nothing behind, and the next start tries again. */
Installation install (const juce::File& presetFolder, const std::vector<Preset>& presets);
} // namespace FactoryPresets
