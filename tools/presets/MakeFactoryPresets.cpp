// Writes the factory presets from their table, or checks that a folder holds
// exactly what the table gives. Each preset is saved the way the plug-in saves
// any preset: a fresh processor, the table's settings, the preset manager.

#include "PluginProcessor.h"
#include "PresetManager.h"

#include <iostream>
#include <map>

namespace
{
const char* const usage =
    "usage: zandek-factory-presets TABLE.json FOLDER          write the table's presets into FOLDER\n"
    "       zandek-factory-presets --check TABLE.json FOLDER  fail unless FOLDER holds exactly them\n";

// Thrown by the steps below to end the run. Only main catches it, prints the message and returns
// 1; a wrong command line returns 2 instead.
struct Failure
{
    juce::String message;
};

/** A documents folder of its own, so that making presets never touches the user's. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("zandek-factory-presets", {}, false))
    {
        folder.createDirectory();
    }

    // Runs while a Failure unwinds out of presetsOf too, so the folder is also cleared away when a
    // table is rejected.
    ~ScratchFolder() { folder.deleteRecursively(); }

    const juce::File folder;
};

// Gives the saved bytes for one table entry. Each call makes a new processor, so a parameter that
// the settings leave out keeps its starting value, not the one from the entry before.
juce::MemoryBlock makePreset (const juce::String& name, const juce::var& settings, const juce::File& scratch)
{
    VarirodavAudioProcessor processor (scratch);
    auto* object = settings.getDynamicObject();

    // A missing "settings" key gives a void var and ends here too. An empty object is accepted and
    // saves the starting values.
    if (object == nullptr)
        throw Failure{ name + ": \"settings\" must be an object of parameter IDs and values" };

    for (const auto& setting : object->getProperties())
    {
        const auto id = setting.name.toString();
        auto* parameter = processor.parameterState->getParameter (id);

        if (parameter == nullptr)
            throw Failure{ name + ": no parameter " + id };

        const auto& value = setting.value;

        // Tested before the cast because a var holding text converts without complaint, "abc" to
        // 0. A boolean becomes 1 or 0.
        if (!(value.isBool() || value.isInt() || value.isInt64() || value.isDouble()))
            throw Failure{ name + ": " + id + " must be a number or true/false" };

        const auto raw = static_cast<float> (static_cast<double> (value));
        const auto& range = parameter->getNormalisableRange();

        // Both ends are allowed. convertTo0to1 would quietly pull an outside value to the nearer
        // end, so a mistake in the table has to be caught before it.
        if (raw < range.start || raw > range.end)
            throw Failure{ name + ": " + id + " = " + juce::String (raw) + " is outside " +
                           juce::String (range.start) + " to " + juce::String (range.end) };

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    }

    const auto file = scratch.getChildFile (name + processor.presetManager->extension);
    // Becomes true only if the callback has run by the time savePresetInternal returns; otherwise
    // the preset counts as not saved.
    bool saved = false;
    processor.presetManager->savePresetInternal (nullptr, file, [&saved] (bool ok) { saved = ok; });

    juce::MemoryBlock bytes;

    if (!saved || !file.loadFileAsData (bytes))
        throw Failure{ name + ": the preset manager could not save it" };

    file.deleteFile();
    return bytes;
}

// Builds every preset in memory, keyed by file name, so a bad entry stops the run before the
// target folder is touched. The map also makes later output follow file name order, not table
// order.
std::map<juce::String, juce::MemoryBlock> presetsOf (const juce::File& table)
{
    juce::var parsed;

    if (const auto result = juce::JSON::parse (table.loadFileAsString(), parsed); result.failed())
        throw Failure{ table.getFullPathName() + ": " + result.getErrorMessage() };

    if (!parsed.isArray() || parsed.size() == 0)
        throw Failure{ table.getFullPathName() + ": expected a list of presets" };

    ScratchFolder scratch;
    std::map<juce::String, juce::MemoryBlock> presets;

    for (const auto& entry : *parsed.getArray())
    {
        // An entry that is not an object, or has no name, gives an empty string here and is
        // rejected below.
        const auto name = entry["name"].toString();

        if (name.isEmpty() || name.containsAnyOf ("/\\:") || name.startsWith ("."))
            throw Failure{ "a preset needs a plain file name, not \"" + name + "\"" };

        // This suffix names the files in the target folder and must match the pattern in
        // presetFilesIn, or write and check would overlook their own presets.
        const auto fileName = name + ".rcp";

        if (presets.count (fileName) != 0)
            throw Failure{ name + " is in the table twice" };

        presets[fileName] = makePreset (name, entry["settings"], scratch.folder);
    }

    return presets;
}

// Looks at the top level only, so files in subfolders or with other extensions are neither removed
// nor reported.
juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*.rcp");
}

int write (const std::map<juce::String, juce::MemoryBlock>& presets, const juce::File& folder)
{
    if (!folder.isDirectory() && !folder.createDirectory())
        throw Failure{ "cannot create " + folder.getFullPathName() };

    for (const auto& file : presetFilesIn (folder))
        if (presets.count (file.getFileName()) == 0 && file.deleteFile())
            std::cout << "removed " << file.getFileName() << "\n";

    for (const auto& [fileName, bytes] : presets)
    {
        // replaceWithData fills a temporary file and then swaps it in, so a failed write leaves
        // the old preset as it was.
        if (!folder.getChildFile (fileName).replaceWithData (bytes.getData(), bytes.getSize()))
            throw Failure{ "cannot write " + folder.getChildFile (fileName).getFullPathName() };

        std::cout << "wrote " << fileName << "\n";
    }

    return 0;
}

// Collects every difference instead of stopping at the first, and changes nothing in the folder.
int check (const std::map<juce::String, juce::MemoryBlock>& presets, const juce::File& folder)
{
    int problems = 0;
    const auto report = [&problems] (const juce::String& problem)
    {
        std::cout << problem << "\n";
        ++problems;
    };

    for (const auto& file : presetFilesIn (folder))
        if (presets.count (file.getFileName()) == 0)
            report (file.getFileName() + " is not in the table");

    for (const auto& [fileName, bytes] : presets)
    {
        juce::MemoryBlock onDisk;

        // A folder that does not exist has no extra files, so it shows up here as every preset
        // missing. The comparison is byte for byte, so it relies on a preset saving identically on
        // each run.
        if (!folder.getChildFile (fileName).loadFileAsData (onDisk))
            report (fileName + " is missing");
        else if (onDisk != bytes)
            report (fileName + " differs from what the table gives");
    }

    if (problems > 0)
    {
        std::cout << "regenerate with: zandek-factory-presets TABLE.json " << folder.getFullPathName()
                  << "\n";
        return 1;
    }

    std::cout << presets.size() << " factory presets agree with the table\n";
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Declared first so that it is destroyed last: the processors made below need JUCE's message
    // manager.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto checking = args.size() == 3 && args[0] == "--check";

    if (checking)
        args.remove (0);

    // Also catches "--check" with just one argument after it: that makes two arguments, so
    // checking is false and the leading dash is what gives it away.
    if (args.size() != 2 || args[0].startsWith ("-"))
    {
        std::cerr << usage;
        return 2;
    }

    try
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        const auto presets = presetsOf (cwd.getChildFile (args[0]));
        const auto folder = cwd.getChildFile (args[1]);
        return checking ? check (presets, folder) : write (presets, folder);
    }
    catch (const Failure& failure)
    {
        std::cerr << "zandek-factory-presets: " << failure.message << "\n";
        return 1;
    }
}
