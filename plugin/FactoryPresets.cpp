/*
 * Lists the preset files compiled into the binary and copies them to disk as one folder. install()
 * writes every file into a staging folder beside the target and renames it only when all are
 * complete, so each early exit after that point removes the staging folder.
 */
#include "FactoryPresets.h"

#include "PresetData.h"

namespace
{
bool writeWhole (const juce::File& file, const FactoryPresets::Preset& preset)
{
    // An output stream would append to an existing file. Refusing one also makes two presets with
    // the same file name fail the installation.
    if (preset.data == nullptr || preset.size == 0 || file.exists())
        return false;

    juce::FileOutputStream stream (file);

    if (stream.failedToOpen() || !stream.write (preset.data, preset.size))
        return false;

    // Writes are buffered, so a full disk may only show in the status after the flush.
    stream.flush();
    return stream.getStatus().wasOk();
}
} // namespace

std::vector<FactoryPresets::Preset> FactoryPresets::embedded()
{
    std::vector<Preset> presets;

    for (int i = 0; i < PresetData::namedResourceListSize; ++i)
    {
        const auto* resource = PresetData::namedResourceList[i];
        int size = 0;

        // The resource name is a C++ identifier; the original file name is what goes on disk.
        if (const auto* data = PresetData::getNamedResource (resource, size); data != nullptr && size > 0)
            presets.push_back ({ PresetData::getNamedResourceOriginalFilename (resource), data,
                                 static_cast<size_t> (size) });
    }

    return presets;
}

FactoryPresets::Installation FactoryPresets::install (const juce::File& presetFolder,
                                                      const std::vector<Preset>& presets)
{
    const auto target = presetFolder.getChildFile (folderName);

    // A link, even a dangling one, counts as there: it is the user's.
    if (target.exists() || target.isSymbolicLink())
        return Installation::alreadyThere;

    if (!presetFolder.isDirectory())
        return Installation::failed;

    // Filled under a name the preset box shows as nothing useful, then moved
    // into place whole.
    const auto staging = presetFolder.getChildFile (juce::String (".") + folderName + ".installing");
    // Clears what an interrupted installation may have left.
    staging.deleteRecursively();

    if (!staging.createDirectory())
        return Installation::failed;

    for (const auto& preset : presets)
    {
        if (!writeWhole (staging.getChildFile (preset.fileName), preset))
        {
            staging.deleteRecursively();
            return Installation::failed;
        }
    }

    // Checked again because the folder may have appeared meanwhile, and moveFileTo tries to delete
    // an existing target first.
    if (target.exists() || !staging.moveFileTo (target))
    {
        staging.deleteRecursively();
        return Installation::failed;
    }

    return Installation::installed;
}
