// zandek-evaluate: renders many signals through one processor, as the plug-in
// hears them, for the acceptance evaluation in training/acceptance.py.

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Reads a list of render jobs, then runs them one after another through a single processor and
// writes one result file per job. main parses the options and the whole job list first, builds the
// processor, gives it a mono layout and, if asked, swaps in model files. Each job then passes
// through render, which applies its settings, prepares the processor and feeds it silence followed
// by the input. Problems found on the way are thrown as exceptions, which main turns into one
// message and exit code 1. The processor is the state the jobs share, so their order can matter.
const char* const usage =
    "usage: zandek-evaluate JOBS [--block N] [--preroll SECONDS] [--models DIR]\n"
    "\n"
    "Runs each job of the file JOBS (\"-\" reads standard input) through one mono processor,\n"
    "so that the models are loaded once for all of them. A job is one line:\n"
    "\n"
    "  INPUT OUTPUT RATE [ID=VALUE]...\n"
    "\n"
    "INPUT holds the signal as raw little-endian 32-bit floats; OUTPUT gets the processed\n"
    "signal in the same form and length, with the plug-in's latency removed. RATE is the\n"
    "sample rate in Hz. Every parameter starts from its default; ID=VALUE sets one by its ID\n"
    "(switches take 0 or 1). Blank lines and lines starting with # are skipped.\n"
    "\n"
    "Before each job the processor is prepared afresh and runs SECONDS of silence (default 1),\n"
    "which the output leaves out: the start-up fade, the gain ramps and the tone section's\n"
    "glides are over when the input begins. The auto-gain tracker is never reset, as in the\n"
    "plug-in; jobs with AGButton on see it as the jobs before them left it.\n"
    "\n"
    "  --block N          host block size, 1 to 65536 (default 512)\n"
    "  --preroll SECONDS  silence before each job, 0 to 60 (default 1)\n"
    "  --models DIR       model files to run in place of the embedded ones, named as in\n"
    "                     resources/models; a model whose file DIR lacks stays embedded.\n"
    "                     A file that does not load, that the plug-in would not run or\n"
    "                     that names no model is an error.\n";

// One parsed line of the job list. The settings keep the order of the line and hold values in each
// parameter's own units; whether an ID exists is first checked in applySettings, when the job
// runs.
struct Job
{
    std::string input, output;
    double rate = 0.0;
    std::vector<std::pair<juce::String, float>> settings;
};

std::vector<Job> readJobs (std::istream& in)
{
    std::vector<Job> jobs;
    std::string line;
    int number = 0;

    while (std::getline (in, line))
    {
        // Blank and comment lines count too, so that the number in an error message matches the
        // line in the file.
        ++number;
        // No quote characters are given, so a path with a space in it splits into two fields.
        // Repeated separators give empty tokens, which the loop below drops.
        const auto tokens = juce::StringArray::fromTokens (juce::String (line), " \t", "");
        juce::StringArray fields;

        for (const auto& t : tokens)
            if (t.isNotEmpty())
                fields.add (t);

        if (fields.isEmpty() || fields[0].startsWithChar ('#'))
            continue;

        if (fields.size() < 3)
            throw std::runtime_error ("line " + std::to_string (number) + ": need INPUT OUTPUT RATE");

        Job job;
        job.input = fields[0].toStdString();
        job.output = fields[1].toStdString();
        job.rate = fields[2].getDoubleValue();

        // Written as a negated range so that NaN is refused as well. Text that is no number reads
        // as 0 and fails the lower limit.
        if (!(job.rate >= 8000.0 && job.rate <= 384000.0))
            throw std::runtime_error ("line " + std::to_string (number) + ": bad rate " +
                                      fields[2].toStdString());

        for (int i = 3; i < fields.size(); ++i)
        {
            const auto id = fields[i].upToFirstOccurrenceOf ("=", false, false);
            const auto value = fields[i].fromFirstOccurrenceOf ("=", false, false);

            // A field without "=" leaves the whole field as the ID and an empty value, so
            // "driveKnob" alone is refused here.
            if (id.isEmpty() || value.isEmpty() || !std::isfinite (value.getDoubleValue()))
                throw std::runtime_error ("line " + std::to_string (number) + ": bad setting " +
                                          fields[i].toStdString());

            job.settings.emplace_back (id, value.getFloatValue());
        }

        jobs.push_back (std::move (job));
    }

    return jobs;
}

std::vector<float> readFloats (const std::string& path)
{
    // Opening at the end makes tellg return the file's size; the seek back to 0 is therefore
    // needed before reading.
    std::ifstream in (path, std::ios::binary | std::ios::ate);

    if (!in)
        throw std::runtime_error ("cannot read " + path);

    const auto bytes = static_cast<std::size_t> (in.tellg());

    // A file of 10 bytes leaves a remainder of 2 and is refused; one of 48000 bytes gives 12000
    // samples. An empty file gives an empty signal.
    if (bytes % sizeof (float) != 0)
        throw std::runtime_error (path + " is not a whole number of 32-bit floats");

    std::vector<float> samples (bytes / sizeof (float));
    in.seekg (0);
    in.read (reinterpret_cast<char*> (samples.data()), static_cast<std::streamsize> (bytes));
    return samples;
}

void writeFloats (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (samples.data()),
               static_cast<std::streamsize> (samples.size() * sizeof (float)));

    // A failed open is caught here too, since it leaves the stream in a failed state.
    if (!out)
        throw std::runtime_error ("cannot write " + path);
}

/** Puts the model files of folder in place of the embedded models they are
    named after. Any file that cannot take its model's place stops the run:
    an evaluation that quietly kept the embedded model would judge the wrong
    network. */
void loadModelFolder (VarirodavAudioProcessor& processor, const juce::File& folder)
{
    if (!folder.isDirectory())
        throw std::runtime_error ("--models: " + folder.getFullPathName().toStdString() + " is no folder");

    juce::StringArray bankFiles;

    // The position in this list is the model's number, which the loading loop below relies on.
    for (int model = 0; model < ModelSlots::numModels; ++model)
        bankFiles.add (VarirodavAudioProcessor::getModelFileName (model));

    // Runs before anything is loaded, so a misspelt model name stops the run instead of being
    // passed over. Files that do not match the pattern are ignored, and subfolders are not
    // searched.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "model_*.json"))
        if (!bankFiles.contains (file.getFileName()))
            throw std::runtime_error (file.getFullPathName().toStdString() + ": names no model of the bank");

    int loaded = 0;

    for (int model = 0; model < ModelSlots::numModels; ++model)
    {
        const auto file = folder.getChildFile (bankFiles[model]);

        if (!file.existsAsFile())
            continue;

        const auto path = file.getFullPathName().toStdString();
        juce::MemoryBlock text;

        if (!file.loadFileAsData (text))
            throw std::runtime_error ("cannot read " + path);

        // The exception is thrown again with the path in front, so the message tells which file
        // failed.
        try
        {
            processor.loadModel (model, text.getData(), text.getSize());
        }
        catch (const std::exception& e)
        {
            throw std::runtime_error (path + ": " + e.what());
        }

        // The runtime loads other input counts without complaint, but the
        // model pair runs only a one-input or a two-input network: anything
        // else would pass the audio through untouched.
        const auto inputs = processor.getBankModel (0, ModelSlots::slotForModel (model)).input_size;

        if (inputs != 1 && inputs != 2)
            throw std::runtime_error (path + ": input_size " + std::to_string (inputs) +
                                      ", which the plug-in does not run");

        ++loaded;
    }

    // Without this, a wrong folder would lead to an evaluation of the embedded models alone.
    if (loaded == 0)
        throw std::runtime_error ("--models: no model files in " + folder.getFullPathName().toStdString());
}

void applySettings (VarirodavAudioProcessor& processor, const Job& job)
{
    // The processor still holds the previous job's values, so everything goes back to its default
    // before this job's settings are applied.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

    for (const auto& [id, value] : job.settings)
    {
        auto* parameter =
            dynamic_cast<juce::RangedAudioParameter*> (processor.parameterState->getParameter (id));

        if (parameter == nullptr)
            throw std::runtime_error ("unknown parameter ID " + id.toStdString());

        // The job gives the value in the parameter's own units, while the host call expects 0 to
        // 1. If an ID occurs twice, the later value wins.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

// Returns exactly as many samples as the input has. With 48000 Hz, 1 s of preroll, a latency of 64
// and 1000 input samples, total is 49064 and skip is 48064: input sample 0 goes in at position
// 48000, output sample 0 is taken at 48064 and the last, 999, at 49063. In blocks of 512 that
// takes 96 calls, the last with 424 samples.
std::vector<float> render (VarirodavAudioProcessor& processor, const Job& job, int blockSize,
                           double prerollSeconds)
{
    applySettings (processor, job);
    processor.setRateAndBufferSizeDetails (job.rate, blockSize);
    processor.prepareToPlay (job.rate, blockSize);

    const auto input = readFloats (job.input);
    // Asked after prepareToPlay, so that a latency set there for this rate is the one removed.
    const auto latency = static_cast<std::size_t> (processor.getLatencySamples());
    const auto preroll = static_cast<std::size_t> (std::ceil (prerollSeconds * job.rate));
    const auto total = preroll + input.size() + latency;
    const auto skip = preroll + latency;

    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;

    for (std::size_t start = 0; start < total; start += static_cast<std::size_t> (blockSize))
    {
        const auto n = std::min (static_cast<std::size_t> (blockSize), total - start);
        auto* samples = buffer.getWritePointer (0);

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto k = start + i;
            // The test against preroll must come first: the indices are unsigned, and the
            // subtraction would wrap round to a huge number. Past the input's end, zeros push the
            // delayed tail out.
            samples[i] = k >= preroll && k - preroll < input.size() ? input[k - preroll] : 0.0f;
        }

        // This buffer owns no samples but refers to those of the larger one, so after processBlock
        // the samples pointer reads the processed signal.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, static_cast<int> (n));
        processor.processBlock (block, midi);

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto k = start + i;

            if (k >= skip && k - skip < output.size())
                output[k - skip] = samples[i];
        }
    }

    return output;
}
} // namespace

int main (int argc, char* argv[])
{
    // Declared first so that it is destroyed last: JUCE's message manager has to outlive the
    // processor.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage;
        // A call without arguments counts as wrong use and returns 2; a request for help returns
        // 0.
        return args.isEmpty() ? 2 : 0;
    }

    try
    {
        std::string jobsPath;
        int blockSize = 512;
        double preroll = 1.0;
        juce::String modelsFolder;

        for (int i = 0; i < args.size(); ++i)
        {
            // An option is recognised only if a value follows it, and ++i consumes that value. In
            // "jobs.txt --block" the last word thus falls through to the unexpected argument
            // error.
            if (args[i] == "--block" && i + 1 < args.size())
                blockSize = args[++i].getIntValue();
            else if (args[i] == "--preroll" && i + 1 < args.size())
                preroll = args[++i].getDoubleValue();
            else if (args[i] == "--models" && i + 1 < args.size())
                modelsFolder = args[++i];
            else if (jobsPath.empty())
                jobsPath = args[i].toStdString();
            else
                throw std::runtime_error ("unexpected argument " + args[i].toStdString());
        }

        if (blockSize < 1 || blockSize > 65536 || !(preroll >= 0.0 && preroll <= 60.0))
            throw std::runtime_error ("--block must be 1 to 65536 and --preroll 0 to 60 s");

        // The whole list is parsed before any job runs, so a malformed line stops the program
        // before it has written an output.
        std::vector<Job> jobs;

        if (jobsPath == "-")
        {
            jobs = readJobs (std::cin);
        }
        else
        {
            std::ifstream in (jobsPath);

            if (!in)
                throw std::runtime_error ("cannot read " + jobsPath);

            jobs = readJobs (in);
        }

        // Presets go to a private folder, not the user's documents.
        const auto documents = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("zandek-evaluate", {}, false);
        VarirodavAudioProcessor processor (documents);
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());

        // render passes buffers of one channel, so the processor must have accepted the mono
        // layout before the first job.
        if (!processor.setBusesLayout (mono))
            throw std::runtime_error ("the processor refused a mono layout");

        // A relative folder is taken from the working directory; an absolute path is used as it
        // is.
        if (modelsFolder.isNotEmpty())
            loadModelFolder (processor, juce::File::getCurrentWorkingDirectory().getChildFile (modelsFolder));

        // Each output is written before the next job reads its input, so a job may use an earlier
        // job's output, and results already written remain if a later job fails.
        for (const auto& job : jobs)
            writeFloats (job.output, render (processor, job, blockSize, preroll));

        documents.deleteRecursively();
    }
    catch (const std::exception& e)
    {
        std::cerr << "zandek-evaluate: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
