// zandek-render: runs the plug-in's processor offline over an audio file, or
// over a built-in demo clip, in host-like blocks.

#include "AudioInput.h"
#include "DemoSong.h"
#include "LevelPlot.h"
#include "PluginProcessor.h"
#include "PresetManager.h"
#include "ScratchFile.h"
#include "Soak.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace
{
// Printed to standard output by main when a Failure arrives with an empty message, which is how
// --help ends. The text is one literal joined from adjacent strings, so a new option needs its
// line here as well as a branch in parseArguments or parseSoakOption.
const char* const usage =
    "usage: zandek-render [INPUT] -o OUTPUT [--set ID=VALUE]... [--preset FILE] [--block N]\n"
    "                     [--plot FILE.png] [--float] [--no-preroll] [--quiet]\n"
    "\n"
    "Renders INPUT (WAV, AIFF or FLAC, mono or stereo) through Zandek at the file's sample rate\n"
    "and writes OUTPUT as WAV (24-bit, or 32-bit float with --float). Without INPUT a built-in\n"
    "demo clip is rendered. The plug-in's latency is compensated. Before the first sample the\n"
    "processor runs on silence until its start-up fade and ramps are over, as in a host's pre-roll.\n"
    "\n"
    "  -o, --output FILE   output WAV file (required)\n"
    "  --set ID=VALUE      set a parameter by its ID, e.g. --set driveKnob=0.2 --set ultraButton=on\n"
    "  --preset FILE       start from a preset (.rcp) or saved state file\n"
    "  --block N           block size in samples, 1 to 65536 (default 512)\n"
    "  --plot FILE.png     draw input and output level over time\n"
    "  --float             write 32-bit float instead of 24-bit PCM\n"
    "  --no-preroll        start the fresh processor on the first sample, start-up fade included\n"
    "  --quiet             no progress bar\n"
    "  --list              list the parameter IDs with their ranges and defaults\n"
    "\n"
    "Soak mode: instead of INPUT, generated material (music, silence, full-scale square waves,\n"
    "impulses, sweeps, noise, quiet tones, DC steps) streams through the processor, and every\n"
    "output sample is checked: finite, not subnormal, at most +24 dBFS. Fails on the first fault.\n"
    "  --generate SECONDS  length of the generated material; -o is optional in this mode\n"
    "  --rate HZ           its sample rate, 8000 to 384000 (default 48000)\n"
    "  --channels N        1 or 2 (default 2)\n"
    "  --automate SEED     before every 32 samples, give a random parameter not fixed by --set a\n"
    "                      random value; gain controls stay at or below unity\n";

// Thrown to end the run from any depth and caught in main, which turns it into a message and a
// process exit code. Code 2 marks a mistake on the command line, 1 a failure while working, and an
// empty message with code 0 a request for help. It does not derive from std::exception, so it
// needs a catch clause of its own.
struct Failure
{
    juce::String message;
    int exitCode = 1;
};

// What the command line asked for. parseArguments fills it and checks the combinations; afterwards
// it is passed on as const.
struct Options
{
    // A default-constructed File means that the option was not given, and later code tests for
    // exactly that.
    juce::File input, output, preset, plot;
    // Stays true until an input file is named, so it also tells the parser whether a second file
    // name is one too many.
    bool useDemo = true;
    bool floatOutput = false;
    bool preroll = true;
    bool quiet = false;
    bool listParameters = false;
    int blockSize = 512;
    // Kept in command-line order with duplicates, so when an ID is given twice the later value is
    // applied last and wins.
    std::vector<std::pair<juce::String, juce::String>> settings;
    Soak::Settings soak;
    // Two flags rather than one, so that --rate may stand before --generate: the check that they
    // belong together waits until all arguments are read.
    bool soakMode = false, soakOptionsGiven = false;
};

// Declared ahead because parseArguments uses it, while its body stands with the rest of the soak
// code.
bool parseSoakOption (const juce::String& arg, const std::function<juce::String()>& value, Options& options);

juce::File fileFromArgument (const juce::String& path)
{
    // juce::File needs an absolute path. getChildFile resolves a relative one against the working
    // directory and takes an absolute one as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;
    bool haveOutput = false;

    // "-o --quiet" is a forgotten file name, not a file called "--quiet"; a
    // value may still start with a minus sign followed by a digit.
    const auto isOption = [] (const juce::String& token)
    { return token.length() > 1 && token[0] == '-' && !juce::CharacterFunctions::isDigit (token[1]); };

    const auto needValue = [&args, isOption] (int& i) -> juce::String
    {
        // With "--block -5" the value passes this test, since a digit follows the minus, and is
        // then refused by the range check of --block with a clearer message. A lone "-" is
        // accepted as a value too.
        if (i + 1 >= args.size() || isOption (args[i + 1]))
            throw Failure{ "option " + args[i] + " needs a value", 2 };

        // Advances the caller's loop index through the reference, so the loop does not meet the
        // value again as an argument of its own.
        return args[++i];
    };

    // The branches run from the known options to the general cases: the test for a leading "-"
    // must come after all named options, and a plain word is taken as the input file last.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (arg == "-o" || arg == "--output")
        {
            options.output = fileFromArgument (needValue (i));
            haveOutput = true;
        }
        else if (arg == "--set")
        {
            const auto setting = needValue (i);

            // Refuses "driveKnob" and "=0.2" alike: without an ID there is nothing to look up.
            if (!setting.containsChar ('=') || setting.upToFirstOccurrenceOf ("=", false, false).isEmpty())
                throw Failure{ "--set expects ID=VALUE, got '" + setting + "'", 2 };

            // Splits at the first "=", so "a=b=c" gives the ID "a" and the value "b=c". Whether
            // the ID exists and the value fits is checked later in applySetting, once there is a
            // processor to ask.
            options.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                           setting.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--preset")
        {
            options.preset = fileFromArgument (needValue (i));
        }
        else if (arg == "--block")
        {
            const auto text = needValue (i).trim();

            // containsOnly is true for an empty string, hence the separate isEmpty test. The
            // length limit comes before getIntValue, so a long row of digits cannot overflow the
            // int: "000512" passes as 512, a seven-digit number is refused unread.
            if (!text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6 ||
                text.getIntValue() < 1 || text.getIntValue() > 65536)
                throw Failure{ "--block expects a whole number from 1 to 65536, got '" + text + "'", 2 };

            options.blockSize = text.getIntValue();
        }
        else if (arg == "--plot")
        {
            options.plot = fileFromArgument (needValue (i));
        }
        else if (arg == "--float")
        {
            options.floatOutput = true;
        }
        else if (arg == "--no-preroll")
        {
            options.preroll = false;
        }
        else if (arg == "--quiet" || arg == "-q")
        {
            options.quiet = true;
        }
        else if (arg == "--list")
        {
            options.listParameters = true;
        }
        else if (parseSoakOption (
                     arg, [&] { return needValue (i); }, options))
        {
        }
        else if (arg == "-h" || arg == "--help")
        {
            // Ends parsing at once, so arguments after --help are not looked at, while a mistake
            // before it is still reported as an error.
            throw Failure{ {}, 0 };
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            // A lone "-" is let through here and ends up as an ordinary file name below.
            throw Failure{ "unknown option '" + arg + "'", 2 };
        }
        else if (options.useDemo)
        {
            options.input = fileFromArgument (arg);
            options.useDemo = false;
        }
        else
        {
            throw Failure{ "more than one input file given ('" + arg + "')", 2 };
        }
    }

    // The checks from here on concern combinations, so they can run only after the loop has seen
    // all arguments.
    if (options.soakOptionsGiven && !options.soakMode)
        throw Failure{ "--rate, --channels and --automate need --generate", 2 };

    if (options.soakMode && !options.useDemo)
        throw Failure{ "--generate replaces the input file; give one or the other", 2 };

    // Listing parameters and soaking both make sense without a file; a plain render does not.
    if (!haveOutput && !options.listParameters && !options.soakMode)
        throw Failure{ "no output file given (use -o OUTPUT)", 2 };

    if (haveOutput && !options.output.hasFileExtension ("wav"))
        throw Failure{ "output file must end in .wav: " + options.output.getFullPathName(), 2 };

    if (options.plot != juce::File() && !options.plot.hasFileExtension ("png"))
        throw Failure{ "plot file must end in .png: " + options.plot.getFullPathName(), 2 };

    return options;
}

// A whole clip in memory with the rate it must be rendered at.
struct LoadedAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// Returns the complete input or throws a Failure, so the caller never has to deal with an empty or
// partly read clip. The checks run from the file itself to its format and then its length, so that
// the message names the first thing that is wrong.
LoadedAudio readInput (const Options& options)
{
    if (options.useDemo)
    {
        constexpr double demoRate = 44100.0;
        return { DemoSong::render (demoRate), demoRate };
    }

    if (!options.input.exists())
        throw Failure{ "input file not found: " + options.input.getFullPathName() };

    if (!ProcessorPresetManager::isRegularFile (options.input))
        throw Failure{ "input is not a regular file: " + options.input.getFullPathName() };

    auto opened = AudioInput::open (options.input);
    auto& reader = opened.reader;

    // The reader is used from here on, so a format that could not be opened has to stop the run
    // first.
    if (reader == nullptr)
        throw Failure{ "cannot read audio from " + options.input.getFullPathName() +
                       " (expected WAV, AIFF or FLAC)" };

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure{ "input has " + juce::String (reader->numChannels) +
                       " channels; only mono and stereo are supported" };

    if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
        throw Failure{ "unsupported sample rate " + juce::String (reader->sampleRate) + " Hz" };

    const auto name = options.input.getFullPathName();
    // Shared by the error and the warning below, so both read alike, for example "declares 1000
    // frames, holds 400".
    const auto mismatch =
        juce::String (opened.declaredFrames) + " frames, holds " + juce::String (opened.heldFrames);

    // Tells a file whose header promises samples that are not there from one that is simply empty.
    if (opened.heldFrames <= 0)
        throw Failure{ opened.declaredFrames > 0 ? name + " declares " + mismatch
                                                 : "input has no samples: " + name };

    // A length that differs from the header is no reason to stop: the frames really held decide
    // the length of the render.
    if (opened.heldFrames != opened.declaredFrames)
        std::cerr << "zandek-render: warning: " << name << " declares " << mismatch << "; rendering those\n";

    // 1,073,741,824 frames, more than six hours at 44100 Hz. The limit keeps the cast to int below
    // in range and leaves room for render to add the latency to the length in int arithmetic.
    constexpr juce::int64 maxSamples = 1 << 30;

    if (opened.heldFrames > maxSamples)
        throw Failure{ "input is too long: " + name };

    LoadedAudio loaded;
    loaded.sampleRate = reader->sampleRate;
    // The buffer must have its final size before the read, which fills it in place.
    loaded.audio.setSize (static_cast<int> (reader->numChannels), static_cast<int> (opened.heldFrames));

    if (!reader->read (&loaded.audio, 0, loaded.audio.getNumSamples(), 0, true, true))
        throw Failure{ "error while reading " + options.input.getFullPathName() };

    return loaded;
}

// Must run before applySetting is called for the --set values, because loading a preset afterwards
// would overwrite them.
void applyPreset (VarirodavAudioProcessor& processor, const juce::File& file)
{
    if (!file.exists() || !file.hasReadAccess())
        throw Failure{ "cannot read preset file " + file.getFullPathName() };

    if (!ProcessorPresetManager::isRegularFile (file))
        throw Failure{ "preset is not a regular file: " + file.getFullPathName() };

    // The plug-in's own loader: a file it would refuse in the preset box is
    // refused here too, and one it accepts loads the same way.
    if (!processor.presetManager->loadPresetFile (file))
        throw Failure{ "not a Zandek preset or state file: " + file.getFullPathName() };
}

// Accepts text only if the whole of it is a number: "0.5" and "1e-3" pass, while "0.5x" leaves the
// end pointer short of the terminator and is refused.
std::optional<float> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);

    // For empty text strtod stops where it began, which is also the end, so that case needs its
    // own test. strtod also understands "nan" and "inf", and isfinite keeps those away from the
    // parameters and range checks.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || !std::isfinite (value))
        return std::nullopt;

    return static_cast<float> (value);
}

// Translates text in the parameter's own units into the normalised 0 to 1 value that
// setValueNotifyingHost takes. Errors carry code 2, since they come from the command line.
void applySetting (VarirodavAudioProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* parameter = processor.parameterState->getParameter (id);

    if (parameter == nullptr)
        throw Failure{ "unknown parameter ID '" + id + "' (see --list)", 2 };

    // Switches are handled first because AudioParameterBool is itself a RangedAudioParameter: on
    // the number path below, 0.3 would be accepted for a switch.
    if (auto* boolean = dynamic_cast<juce::AudioParameterBool*> (parameter))
    {
        const auto lower = valueText.toLowerCase();
        bool state = false;

        if (lower == "on" || lower == "true" || lower == "1")
            state = true;
        else if (lower == "off" || lower == "false" || lower == "0")
            state = false;
        else
            throw Failure{ "parameter " + id + " is a switch: use on/off, got '" + valueText + "'", 2 };

        boolean->setValueNotifyingHost (state ? 1.0f : 0.0f);
        return;
    }

    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
    jassert (ranged != nullptr);
    const auto& range = ranged->getNormalisableRange();
    const auto value = parseNumber (valueText);

    if (!value.has_value())
        throw Failure{ "value for " + id + " is not a number: '" + valueText + "'", 2 };

    // Both ends of the range are allowed. A value outside is refused rather than clamped, so that
    // a typing mistake does not lead to a render with other settings than those asked for.
    if (*value < range.start || *value > range.end)
        throw Failure{ "value " + valueText + " for " + id + " is out of range (" +
                           juce::String (range.start) + " to " + juce::String (range.end) + ")",
                       2 };

    // The range's own mapping is used, so a skewed range is honoured; on a plain linear range of 0
    // to 10, 2.5 becomes 0.25.
    ranged->setValueNotifyingHost (ranged->convertTo0to1 (*value));
}

void listParameters (VarirodavAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // A parameter without a range has nothing to print in the range column and is left out of
        // the list.
        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        const auto isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        // paddedRight fills up to a width but does not shorten, so a longer ID shifts its row
        // instead of losing letters.
        std::cout << ranged->getParameterID().paddedRight (' ', 16) << "  "
                  << ranged->getName (64).paddedRight (' ', 18) << "  "
                  << (isSwitch ? juce::String ("on/off")
                               : juce::String (range.start) + " .. " + juce::String (range.end))
                         .paddedRight (' ', 16)
                  << "  default " << ranged->getText (ranged->getDefaultValue(), 32) << "\n";
    }
}

struct Levels
{
    float peakDb, rmsDb;
};

// The peak is the highest of all channels, while the RMS is a mean over their power, not over
// their decibels. Channels at 0.3 and 0.4 give (0.09 + 0.16) / 2 = 0.125, whose root 0.354 is
// about -9 dBFS.
Levels measure (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    double sumSquares = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
        const auto rms = audio.getRMSLevel (ch, 0, audio.getNumSamples());
        sumSquares += static_cast<double> (rms) * rms;
    }

    // No channels count as silence instead of dividing by zero.
    const auto rms = audio.getNumChannels() > 0 ? std::sqrt (sumSquares / audio.getNumChannels()) : 0.0;
    // The floor of -100 dB gives digital silence a printable number.
    return { juce::Decibels::gainToDecibels (peak, -100.0f),
             juce::Decibels::gainToDecibels (static_cast<float> (rms), -100.0f) };
}

// Draws on standard error, so that the report on standard output stays free of control characters
// when it is redirected.
class ProgressBar
{
public:
    // A total of zero switches the bar off, which also keeps update from dividing by zero.
    ProgressBar (bool enabled, juce::int64 totalSamples)
        : active (enabled && totalSamples > 0)
        , total (totalSamples)
    {
    }

    // Expects done to stay within 0 and the total: beyond it, width - filled would turn negative
    // and become a huge string length in the cast to size_t.
    void update (juce::int64 done)
    {
        if (!active)
            return;

        const auto percent = static_cast<int> (100 * done / total);

        // Called once per block, but drawn only when the whole percentage changes, so small blocks
        // do not flood the terminal.
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        constexpr int width = 40;
        // Rounds down: 37 % gives 37 * 40 / 100 = 14 marks and 26 spaces.
        const auto filled = percent * width / 100;
        // The carriage return moves back to the start of the line, so that the new bar overwrites
        // the old one.
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string (static_cast<size_t> (filled), '#').c_str(),
                      std::string (static_cast<size_t> (width - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

    void finish()
    {
        // The bar leaves the cursor on its own line; the line break is needed only if something
        // was drawn.
        if (active && lastPercent >= 0)
            std::fprintf (stderr, "\n");
    }

private:
    bool active;
    juce::int64 total;
    int lastPercent = -1;
};

/** A fresh processor runs its whole model fade sequence, silent in the
    middle, in its first blocks, and ramps its gains and tone controls up from
    zero. A host runs it on silence before playback starts; so does this, in
    the render's own block size, so that the file's first sample meets the
    processor at full level. */
void prerollOnSilence (VarirodavAudioProcessor& processor, int channels, int blockSize, double sampleRate)
{
    // Rounded up, so that the ramps are covered to their last fraction of a sample.
    const auto rampSamples =
        static_cast<juce::int64> (std::ceil (VarirodavAudioProcessor::longestRampSeconds * sampleRate));
    juce::AudioBuffer<float> silence (channels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 done = 0;

    // With the power off the fade sequence never advances, so the wait is
    // bounded by the sequence's length.
    const auto maximumBlocks =
        VarirodavAudioProcessor::fadeSequenceBlocks + (rampSamples + blockSize - 1) / blockSize;

    // Two conditions keep it going, because the fade is counted in blocks and the ramps in
    // samples: large blocks cover the ramps quickly but still have the fade to finish, small ones
    // the other way round. The ramp part of the limit is rounded up to whole blocks: 1000 samples
    // at block 512 need (1000 + 511) / 512 = 2.
    for (juce::int64 blocks = 0;
         blocks < maximumBlocks && (processor.fadeCounter.load() > 0 || done < rampSamples); ++blocks)
    {
        // processBlock writes its output into the same buffer, so without clearing, the next call
        // would be fed the previous output instead of silence.
        silence.clear();
        processor.processBlock (silence, midi);
        done += blockSize;
    }
}

juce::AudioBuffer<float> render (VarirodavAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                 double sampleRate, int blockSize, bool preroll, bool showProgress,
                                 int& latency, LevelPlot::ModelGain& modelGain)
{
    // Sets the processor up, optionally warms it up, then streams the input through it and shifts
    // the result back by the latency. The output is exactly as long as the input. The order of the
    // set-up matters: the bus layout comes before prepareToPlay, and the latency is read after it,
    // since a processor may work it out from the rate and block size.
    const auto channels = input.getNumChannels();
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    if (!processor.setBusesLayout (buses))
        throw Failure{ "the processor refused a " + juce::String (channels) + "-channel layout" };

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    latency = processor.getLatencySamples();

    // What the pre-roll leaves in the processor's delay lines is silence, so
    // the file's first sample still comes out `latency` samples after it went in.
    if (preroll)
        prerollOnSilence (processor, channels, blockSize, sampleRate);

    const auto length = input.getNumSamples();
    // The last input samples come out `latency` samples late, so that many samples of silence are
    // run after the end to push them out. With length 1000, latency 64 and block 512 the calls
    // take 512, 512 and 40 samples, 1064 in all.
    const auto paddedLength = length + latency;
    juce::AudioBuffer<float> output (channels, length);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (showProgress, paddedLength);

    for (int position = 0; position < paddedLength; position += blockSize)
    {
        const auto count = std::min (blockSize, paddedLength - position);
        // The last block may be shorter. The final argument avoids a reallocation, so shrinking
        // reuses the same memory.
        block.setSize (channels, count, false, false, true);
        // The buffer still holds the previous output. Whatever the input does not fill below must
        // be silence, above all past the end of the file.
        block.clear();

        for (int ch = 0; ch < channels; ++ch)
        {
            // Input left for this block, never negative. In the example above, the third block
            // starts at 1024, 24 samples past the end, so nothing is copied.
            const auto available = std::max (0, std::min (count, length - position));

            if (available > 0)
                block.copyFrom (ch, 0, input, ch, position, available);
        }

        processor.processBlock (block, midi);
        // Read right after the call they belong to, as the next block brings new levels. The
        // pre-roll is not added, and what runs past the input's length is ignored by ModelGain,
        // which was made for that length.
        modelGain.addBlock (processor.getModelInputRms(), processor.getModelOutputRms(), count);

        // The first `latency` output samples belong to before the file started.
        for (int i = 0; i < count; ++i)
        {
            // With a latency of 64, sample 64 of the first block lands at position 0 and the 64
            // before it are dropped.
            const auto target = position + i - latency;

            if (target < 0 || target >= length)
                continue;

            for (int ch = 0; ch < channels; ++ch)
                output.setSample (ch, target, block.getSample (ch, i));
        }

        progress.update (position + count);
    }

    progress.finish();
    processor.releaseResources();
    return output;
}

/** Checks, before any work, that a file the run will write can be put in
    place: its folder exists or can be made, and it is not a directory. */
void checkTarget (const juce::File& target)
{
    if (target.isDirectory())
        throw Failure{ "output path is a directory: " + target.getFullPathName() };

    // Has a side effect: a missing folder is created here. createDirectory runs only if the folder
    // is not there yet, and its Result converts to false on failure.
    if (!target.getParentDirectory().isDirectory() && !target.getParentDirectory().createDirectory())
        throw Failure{ "cannot create folder " + target.getParentDirectory().getFullPathName() };
}

/** A WAV writer on the scratch file, 32-bit float or 24-bit PCM. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const ScratchFile& scratch, double sampleRate,
                                                          int channels, bool floatSamples)
{
    // Held as the base class because the newer createWriterFor takes a reference to a unique_ptr
    // of OutputStream, which one to a derived stream would not match.
    std::unique_ptr<juce::OutputStream> stream = scratch.getFile().createOutputStream();

    if (stream == nullptr)
        return nullptr;

    juce::WavAudioFormat wav;
    const auto bits = floatSamples ? 32 : 24;

    // JUCE 8.0.6 (built by scripts/juce8-check.sh) has no AudioFormatWriterOptions
    // and no deprecation on the raw-pointer form yet.
#if JUCE_VERSION >= 0x080007
    // On success the writer takes the stream.
    return wav.createWriterFor (stream, juce::AudioFormatWriterOptions{}
                                            .withSampleRate (sampleRate)
                                            .withNumChannels (channels)
                                            .withBitsPerSample (bits));
#else
    // This form takes over the raw stream only when it succeeds. Until then the unique_ptr stays
    // the owner, so that a refused format does not leak the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {}, 0));

    if (writer != nullptr)
        stream.release(); // the writer owns the stream now

    return writer;
#endif
}

/** Counts the samples that 24-bit PCM cannot hold: beyond full scale, they
    are clipped in the file. */
struct ClipCounter
{
    juce::int64 clipped = 0, samples = 0;

    // Samples at exactly 1.0 are not counted, only those beyond it. Calls add up, so a stream can
    // be counted block by block.
    void add (const juce::AudioBuffer<float>& audio, int start, int count)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* channel = audio.getReadPointer (ch, start);

            for (int i = 0; i < count; ++i)
                clipped += std::abs (channel[i]) > 1.0f ? 1 : 0;
        }

        samples += static_cast<juce::int64> (audio.getNumChannels()) * count;
    }

    void warnIfClipped (const Options& options) const
    {
        // Float files keep values beyond full scale, so there is nothing to warn about. Leaving on
        // zero clipped samples also means that the total is not zero in the division below: 441 of
        // 88200 samples print as 0.50 %.
        if (clipped == 0 || options.floatOutput)
            return;

        std::cerr << "zandek-render: warning: " << clipped << " samples ("
                  << juce::String (100.0 * static_cast<double> (clipped) / static_cast<double> (samples), 2)
                  << " %) of " << options.output.getFileName()
                  << " are beyond full scale and clipped in 24-bit PCM; --float keeps them\n";
    }
};

void writeWav (const juce::AudioBuffer<float>& audio, double sampleRate, const Options& options,
               const ScratchFile& scratch)
{
    // Messages name the file the user asked for, not the scratch file that is really being
    // written.
    const auto target = options.output.getFullPathName();
    auto writer = createWavWriter (scratch, sampleRate, audio.getNumChannels(), options.floatOutput);

    if (writer == nullptr)
        throw Failure{ "cannot write " + target };

    // The flush is part of the check, since a full disk may show only then. The writer is
    // destroyed on return, which closes the file before the caller moves it into place.
    if (!writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || !writer->flush())
        throw Failure{ "error while writing " + target };
}

//==============================================================================
// Soak mode

std::optional<double> parseBoundedNumber (const juce::String& text, double low, double high)
{
    // Malformed and out-of-range text give the same empty result, because the callers have one
    // message for both. Both bounds are allowed. The number passes through float, which holds
    // whole sample rates in this range exactly.
    const auto value = parseNumber (text);

    if (!value.has_value() || *value < low || *value > high)
        return std::nullopt;

    return static_cast<double> (*value);
}

// Returns true when the argument was a soak option and has been consumed, false to let
// parseArguments go on trying. The value callback moves the argument index, so it must be called
// only after the name has matched.
bool parseSoakOption (const juce::String& arg, const std::function<juce::String()>& value, Options& options)
{
    auto& soak = options.soak;

    if (arg == "--generate")
    {
        const auto text = value();
        const auto seconds = parseBoundedNumber (text, 0.001, 7.0 * 24.0 * 3600.0);

        if (!seconds.has_value())
            throw Failure{ "--generate expects a length in seconds, up to a week, got '" + text + "'", 2 };

        soak.seconds = *seconds;
        options.soakMode = true;
        return true;
    }

    if (arg == "--rate")
    {
        const auto text = value();
        const auto rate = parseBoundedNumber (text, 8000.0, 384000.0);

        if (!rate.has_value())
            throw Failure{ "--rate expects a sample rate from 8000 to 384000 Hz, got '" + text + "'", 2 };

        soak.sampleRate = *rate;
        options.soakOptionsGiven = true;
        return true;
    }

    if (arg == "--channels")
    {
        const auto text = value().trim();

        // Compared as text, so "2.0" or "02" is refused.
        if (text != "1" && text != "2")
            throw Failure{ "--channels expects 1 or 2, got '" + text + "'", 2 };

        soak.channels = text.getIntValue();
        options.soakOptionsGiven = true;
        return true;
    }

    if (arg == "--automate")
    {
        const auto text = value().trim();

        // Ten digits can still reach 9999999999, so the length test only protects the conversion,
        // and the comparison with the largest 32-bit value sets the real limit.
        if (text.isEmpty() || !text.containsOnly ("0123456789") || text.length() > 10 ||
            text.getLargeIntValue() > 0xffffffffLL)
            throw Failure{ "--automate expects a seed from 0 to 4294967295, got '" + text + "'", 2 };

        // Zero is a seed like the others: that automation is off shows in the optional staying
        // empty, not in its value.
        soak.automationSeed = static_cast<std::uint32_t> (text.getLargeIntValue());
        options.soakOptionsGiven = true;
        return true;
    }

    return false;
}

int runSoak (VarirodavAudioProcessor& processor, const Options& options)
{
    // A copy, because the options are const and three fields are filled in from settings that both
    // modes share.
    auto settings = options.soak;
    settings.blockSize = options.blockSize;
    // No bar when standard error goes to a file or a pipe, where the carriage returns would pile
    // up.
    settings.showProgress = !options.quiet && isatty (fileno (stderr)) != 0;

    // Automation must leave alone the parameters that the user fixed with --set.
    for (const auto& setting : options.settings)
        settings.heldFixed.add (setting.first);

    // The optional output is streamed, with the first `latency` samples
    // dropped so that it lines up with the material.
    std::unique_ptr<ScratchFile> scratch;
    // Declared after the scratch file and therefore destroyed before it: the writer closes its
    // stream before the file under it goes away, also when an exception leaves this function.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // -1 means that the latency has not been asked for yet. It is read at the first block, when
    // the soak run has the processor at work, and counts down to 0 from there.
    juce::int64 toSkip = -1;
    ClipCounter clips;

    if (options.output != juce::File())
    {
        checkTarget (options.output);
        scratch = std::make_unique<ScratchFile> (options.output);
        writer = createWavWriter (*scratch, settings.sampleRate, settings.channels, options.floatOutput);

        if (writer == nullptr)
            throw Failure{ "cannot write " + options.output.getFullPathName() };
    }

    const auto write = [&] (const juce::AudioBuffer<float>& block, int numSamples)
    {
        if (toSkip < 0)
            toSkip = processor.getLatencySamples();

        // The latency may span several blocks: with 700 samples and blocks of 512, the first block
        // is dropped whole, the second loses 188 and writes 324, and later ones are written in
        // full.
        const auto skip = static_cast<int> (std::min<juce::int64> (toSkip, numSamples));
        toSkip -= skip;

        if (numSamples > skip && !writer->writeFromAudioSampleBuffer (block, skip, numSamples - skip))
            throw Failure{ "error while writing " + options.output.getFullPathName() };

        clips.add (block, skip, numSamples - skip);
    };

    // The callback uses the writer without a test, so it is handed over only when there is one.
    const auto result =
        writer != nullptr ? Soak::run (processor, settings, write) : Soak::run (processor, settings);

    // A failed soak keeps its partial audio out of the target: the scratch
    // file goes with `scratch`.
    if (writer != nullptr && result.fault.isEmpty())
    {
        // Flush, close, then move: the file must be complete and no longer open before it takes
        // the target's place.
        if (!writer->flush())
            throw Failure{ "error while writing " + options.output.getFullPathName() };

        writer.reset();

        if (!scratch->moveIntoPlace())
            throw Failure{ "cannot move the rendered file into place at " +
                           options.output.getFullPathName() };

        clips.warnIfClipped (options);
    }

    const auto seconds = static_cast<double> (result.samples) / settings.sampleRate;
    std::cout << "soak: " << juce::String (seconds, 1) << " s of generated material, " << settings.channels
              << " ch, " << settings.sampleRate << " Hz, block " << settings.blockSize << ", latency "
              << result.latency << " samples\n  material:";

    // Relies on the kinds being numbered from 0 to numKinds - 1, since the same number indexes the
    // sample counts and is cast to the enum for the name.
    for (int kind = 0; kind < Soak::Material::numKinds; ++kind)
    {
        const auto kindSeconds =
            static_cast<double> (result.samplesPerKind[static_cast<size_t> (kind)]) / settings.sampleRate;
        std::cout << (kind == 0 ? " " : ", ")
                  << Soak::Material::name (static_cast<Soak::Material::Kind> (kind)) << " "
                  << juce::String (kindSeconds, 1) << " s";
    }

    std::cout << "\n  " << result.blocks << " process calls";

    if (settings.automationSeed.has_value())
        std::cout << ", " << result.automationEvents << " parameter changes (seed "
                  << *settings.automationSeed << ")";

    const auto peakDb = juce::Decibels::gainToDecibels (result.outputPeak, -100.0f);
    // The lower bound keeps a run too short for the clock from dividing by zero.
    const auto speed = seconds / std::max (1.0e-9, result.wallSeconds);
    std::cout << "\n  output peak " << juce::String (peakDb, 1) << " dBFS, "
              << juce::String (result.wallSeconds, 1) << " s wall time (" << juce::String (speed, 1)
              << "x real time)\n";

    // The figures above are printed for a failed run too, as they show how far it came. Exit code
    // 1 lets a script notice the fault.
    if (result.fault.isNotEmpty())
    {
        std::cout << "  FAILED: " << result.fault << "\n";
        return 1;
    }

    std::cout << "  every sample finite, normal and within +24 dBFS\n";
    return 0;
}

//==============================================================================
int run (const juce::StringArray& args)
{
    // Control runs from arguments to processor, parameters and then either the soak or a render to
    // files. Mistakes in the command line and in the target paths are found before the long work
    // starts.
    const auto options = parseArguments (args);

    VarirodavAudioProcessor processor;

    // Only a warning: rendering does not depend on the factory presets having been written. With
    // no preset folder set there is nothing to report.
    if (const auto& presets = *processor.presetManager;
        presets.presetFolder != juce::File() &&
        presets.getFactoryPresetInstallation() == FactoryPresets::Installation::failed)
        std::cerr << "zandek-render: warning: the factory presets could not be written into "
                  << presets.presetFolder.getFullPathName() << "\n";

    if (options.listParameters)
    {
        listParameters (processor);

        // --list alone ends here; together with -o the listing is followed by the render.
        if (options.output == juce::File())
            return 0;
    }

    // The preset first, then the single settings, so that --set changes what the preset brought.
    if (options.preset != juce::File())
        applyPreset (processor, options.preset);

    for (const auto& [id, value] : options.settings)
        applySetting (processor, id, value);

    // Branches off before the target checks, because a soak may have no output and checks the one
    // it has itself.
    if (options.soakMode)
        return runSoak (processor, options);

    checkTarget (options.output);

    if (options.plot != juce::File())
        checkTarget (options.plot);

    const auto loaded = readInput (options);
    // The bar appears only in a terminal and for clips over 20 seconds, 882,000 samples at 44100
    // Hz.
    const auto showProgress = !options.quiet && isatty (fileno (stderr)) != 0 &&
                              loaded.audio.getNumSamples() > static_cast<int> (20.0 * loaded.sampleRate);

    int latency = 0;
    // Windows of 50 ms, 2205 samples at 44100 Hz. The levels and the model gain share this size,
    // so that the same index means the same time in all three traces of the plot.
    const auto window = std::max (1, static_cast<int> (0.05 * loaded.sampleRate));
    LevelPlot::ModelGain modelGain (window, loaded.audio.getNumSamples());
    const auto output = render (processor, loaded.audio, loaded.sampleRate, options.blockSize,
                                options.preroll, showProgress, latency, modelGain);

    // Everything the run makes is written beside its target first; the
    // targets are replaced only once all of it is there.
    const ScratchFile wavScratch (options.output);
    writeWav (output, loaded.sampleRate, options, wavScratch);

    const auto name = options.useDemo ? juce::String ("built-in demo") : options.input.getFileName();
    std::unique_ptr<ScratchFile> plotScratch;
    const auto gains = modelGain.gainDb();

    // The plot is drawn and written before either target is touched, so a failure here leaves an
    // existing WAV file as it was.
    if (options.plot != juce::File())
    {
        const auto image =
            LevelPlot::draw (LevelPlot::levelsDb (loaded.audio, window), LevelPlot::levelsDb (output, window),
                             static_cast<double> (window) / loaded.sampleRate, "Zandek: " + name, gains);
        plotScratch = std::make_unique<ScratchFile> (options.plot);

        if (!LevelPlot::writePng (image, plotScratch->getFile()))
            throw Failure{ "cannot write plot " + options.plot.getFullPathName() };
    }

    // The two moves are separate steps: if the plot's move fails, the WAV file is already in its
    // place.
    if (!wavScratch.moveIntoPlace())
        throw Failure{ "cannot move the rendered file into place at " + options.output.getFullPathName() };

    if (plotScratch != nullptr && !plotScratch->moveIntoPlace())
        throw Failure{ "cannot move the plot into place at " + options.plot.getFullPathName() };

    const auto in = measure (loaded.audio);
    const auto out = measure (output);

    std::cout << "rendered " << name << ": " << loaded.audio.getNumChannels() << " ch, " << loaded.sampleRate
              << " Hz, " << juce::String (loaded.audio.getNumSamples() / loaded.sampleRate, 2) << " s, block "
              << options.blockSize << "\n"
              << "  input   peak " << juce::String (in.peakDb, 1) << " dBFS, RMS "
              << juce::String (in.rmsDb, 1) << " dBFS\n"
              << "  output  peak " << juce::String (out.peakDb, 1) << " dBFS, RMS "
              << juce::String (out.rmsDb, 1) << " dBFS\n"
              << "  latency compensated: " << latency << " samples\n"
              << "  wrote " << options.output.getFullPathName() << "\n";

    // The gains are gathered during each render but reported only along with a plot. The 0.05
    // quantile shows the strongest reduction without resting on a single extreme window.
    if (plotScratch != nullptr)
        std::cout << "  model gain  median " << juce::String (LevelPlot::gainQuantile (gains, 0.5), 1)
                  << " dB, lowest 5 % " << juce::String (LevelPlot::gainQuantile (gains, 0.05), 1) << " dB\n"
                  << "  plot  " << options.plot.getFullPathName() << "\n";

    // Counted on the rendered floats, before the conversion to 24 bits. Clipping is only a warning
    // and does not change the exit code.
    ClipCounter clips;
    clips.add (output, 0, output.getNumSamples());
    clips.warnIfClipped (options);

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message manager and must outlive the processor, which is created and
    // destroyed inside run.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    // Starts at 1 to leave out the program name. Arguments are read as UTF-8, so that file names
    // with accents survive.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const Failure& failure)
    {
        // Help that was asked for goes to standard output, where it can be piped, while real
        // errors go to standard error.
        if (failure.message.isEmpty())
        {
            std::cout << usage;
            return failure.exitCode;
        }

        std::cerr << "zandek-render: " << failure.message << "\n";

        // The hint is for command-line mistakes; it would not help with an unreadable file.
        if (failure.exitCode == 2)
            std::cerr << "(zandek-render --help shows the usage)\n";

        return failure.exitCode;
    }
    catch (const std::exception& e)
    {
        // Failures from the libraries, such as running out of memory for a long clip, also end in
        // a message and exit code 1.
        std::cerr << "zandek-render: " << e.what() << "\n";
        return 1;
    }
}
