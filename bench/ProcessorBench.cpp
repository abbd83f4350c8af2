// The whole processor as a host runs it: the share of one core that one
// instance needs in real time (processing time / audio duration, in percent)
// in each processing mode and block size, the cost of constructing an
// instance and the heap it holds, and the editor's paint time at full size.

#include "../tests/ToneStageTestSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "dsp/HalfBandOversampler.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The root is static, so the folders asked for in one run share one parent.
// getNonexistentChildFile picks a name not yet taken, which keeps a run apart from what earlier
// runs left behind. Asking for the same name again returns the same folder, with whatever has been
// stored there.
juce::File privateFolder (const char* name)
{
    static const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("zandek-bench", {}, false);
    auto folder = root.getChildFile (name);
    folder.createDirectory();
    return folder;
}

// Returns an unprepared processor whose documents go to the temporary folder. A stereo caller gets
// the bus layout the processor starts with.
std::unique_ptr<VarirodavAudioProcessor> makeProcessor (int numChannels)
{
    auto processor = std::make_unique<VarirodavAudioProcessor> (privateFolder ("documents"));

    if (numChannels == 1)
    {
        // A layout change has to come before prepareToPlay, because preparation works from the
        // channel counts in force at that time.
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        processor->setBusesLayout (mono);
    }

    return processor;
}

// Takes the value in the parameter's own units and converts it, since setValueNotifyingHost
// expects 0 to 1. The id must belong to a registered parameter: the pointer is used without a
// check.
void setParameter (VarirodavAudioProcessor& processor, const char* id, float rawValue)
{
    auto* parameter = processor.parameterState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
}

/** Bytes the C library's allocator has handed out and not yet taken back, in
    every arena and in mapped chunks. */
double heapBytesInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    // uordblks counts the bytes in use inside the arenas and hblkhd those in mapped chunks, so
    // large blocks that bypass the arenas are included. mallinfo2 exists from glibc 2.33 on.
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd);
#else
    // Without mallinfo2 both readings are zero, so the heap counters show 0 rather than a
    // measurement.
    return 0.0;
#endif
}

/** A few seconds of programme-like material: two tones an octave and a fifth
    apart, a slow level swell and a little noise, different on each channel. */
juce::AudioBuffer<float> material (int numChannels, double sampleRate)
{
    // Three seconds at 48 kHz make 144000 frames per channel.
    const auto length = static_cast<int> (3.0 * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, length);
    // The fixed seed gives the same noise in every run, so timings of two builds compare on
    // identical input.
    juce::Random random (1234);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);

        for (int i = 0; i < length; ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            // The swell moves between 0.05 and 0.45 and the tones sum to at most 1.5, so the
            // signal peaks below 0.68 with the noise added and stays inside full scale.
            const auto swell = 0.25 + 0.2 * std::sin (2.0 * M_PI * 0.7 * t);
            const auto tone =
                std::sin (2.0 * M_PI * 110.0 * t + ch) + 0.5 * std::sin (2.0 * M_PI * 330.0 * t);
            // The generator runs on from one channel to the next, so the noise differs between
            // channels as the phase of the lower tone does.
            x[i] = static_cast<float> (swell * tone) + 0.01f * (random.nextFloat() - 0.5f);
        }
    }

    return buffer;
}

// One row of the load table. loadName() turns it into the benchmark's name and processorLoad()
// into a configured processor.
struct LoadCase
{
    int numChannels;
    // The host's rate in Hz, the one passed to prepareToPlay, whether or not ultra is on.
    double sampleRate;
    bool ultra;
    int blockSize;
};

// Prepares a processor as a host would, runs it into its steady state, then times one block per
// iteration. The case is taken by value, so the benchmark doesn't depend on the table it came
// from.
void processorLoad (benchmark::State& state, LoadCase c)
{
    auto processor = makeProcessor (c.numChannels);
    // The mode is chosen before prepareToPlay, so the processor is prepared with it already set.
    setParameter (*processor, ParameterIDs::ultra, c.ultra ? 1.0f : 0.0f);
    // This call records the rate and block size that the base class reports; prepareToPlay then
    // does the processor's own preparation.
    processor->setRateAndBufferSizeDetails (c.sampleRate, c.blockSize);
    processor->prepareToPlay (c.sampleRate, c.blockSize);

    const auto source = material (c.numChannels, c.sampleRate);
    // Rounded down to whole blocks so that the position wraps to exactly 0. At 44.1 kHz with
    // blocks of 512, 132300 frames become 132096, or 258 blocks.
    const auto sourceLength = source.getNumSamples() - source.getNumSamples() % c.blockSize;
    juce::AudioBuffer<float> block (c.numChannels, c.blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    const auto nextBlock = [&]
    {
        // processBlock works in place, so the input is copied in afresh each time; otherwise the
        // processor would be fed its own output. The copy is part of the measured time.
        for (int ch = 0; ch < c.numChannels; ++ch)
            block.copyFrom (ch, 0, source, ch, position, c.blockSize);

        processor->processBlock (block, midi);
        position = (position + c.blockSize) % sourceLength;
    };

    // Past the model-switch fade of the first blocks and every ramp, so that
    // what is timed is the steady state a running session sees.
    for (int i = 0; i < static_cast<int> (c.sampleRate) / c.blockSize + 12; ++i)
        nextBlock();

    for (auto _ : state)
    {
        nextBlock();
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // A frame is one sample on every channel, so mono and stereo results are both per instant of
    // audio, not per channel.
    const auto frames = static_cast<double> (state.iterations()) * c.blockSize;
    const auto audioSeconds = frames / c.sampleRate;
    // Rate counters divide by the measured time; inverted they give time per unit.
    state.counters["load_pct"] =
        benchmark::Counter (audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Scaling by 1e-9 makes the inverted rate come out in nanoseconds: a million frames in 0.2 s
    // give 200. In the same way load_pct reads 2 when 10 s of audio take 0.2 s.
    state.counters["ns_per_frame"] =
        benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Only the construction is meant to count towards the time; preparing and destroying the instance
// happen while the timer is paused.
void construction (benchmark::State& state)
{
    double heldAfterConstruction = 0.0, heldWhenPrepared = 0.0;

    for (auto _ : state)
    {
        // Both heap figures are differences from this reading, so the prepared figure includes
        // what construction already holds.
        const auto before = heapBytesInUse();
        auto processor = makeProcessor (2);
        benchmark::DoNotOptimize (processor.get());

        state.PauseTiming();
        heldAfterConstruction = heapBytesInUse() - before;
        processor->setRateAndBufferSizeDetails (48000.0, 2048);
        processor->prepareToPlay (48000.0, 2048);
        heldWhenPrepared = heapBytesInUse() - before;
        // Destroyed before the timer resumes, which keeps the destructor out of the timing and
        // lets the next iteration start without this instance's memory.
        processor.reset();
        state.ResumeTiming();
    }

    // These hold the values of the last iteration, since each pass overwrites them, in units of
    // 1024 x 1024 bytes.
    state.counters["heap_MB"] = heldAfterConstruction / (1024.0 * 1024.0);
    state.counters["heap_prepared_MB"] = heldWhenPrepared / (1024.0 * 1024.0);
}

void editorPaint (benchmark::State& state)
{
    auto processor = makeProcessor (2);
    auto settings = VarirodavAudioProcessorEditor::defaultSettingsOptions();
    settings.folderName = privateFolder ("settings").getFullPathName();
    // Together with the private folder this keeps the benchmark from writing editor settings to
    // disk.
    settings.doNotSave = true;

    // The editor refers to the processor, so it is declared later and therefore destroyed first.
    auto editor = std::make_unique<VarirodavAudioProcessorEditor> (*processor, settings);
    const auto& face = FaceLayout::embedded();
    editor->setSize (face.designWidth, face.designHeight);

    // Painting goes to an off-screen image, so no window is needed. The image is cleared once here
    // and later iterations paint over the previous picture.
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }

    state.counters["width"] = editor->getWidth();
    state.counters["height"] = editor->getHeight();
}

/** The tone section alone on two channels at 48 kHz, with every control
    still or with the shelf gain gliding all the time. */
void toneStage (benchmark::State& state, bool gliding)
{
    constexpr int blockSize = 512;
    ToneFilterStage stage;
    stage.prepare (48000.0, 2);
    const auto source = material (2, 48000.0);
    juce::AudioBuffer<float> block (2, blockSize);
    BlockSnapshot settings;
    settings.lfGainDb = 3.0f;
    settings.hfGainDb = -2.0f;

    // Past the glides from the prepared state.
    for (int i = 0; i < 100; ++i)
        tonetest::process (stage, block.getArrayOfWritePointers(), 2, blockSize, settings);

    int position = 0;
    bool up = false;

    for (auto _ : state)
    {
        if (gliding)
        {
            // The target alternates between 6 dB and 0 dB on each block, so the gain never gets a
            // block with an unchanged target.
            up = !up;
            settings.lfGainDb = up ? 6.0f : 0.0f;
        }

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, position, blockSize);

        tonetest::process (stage, block.getArrayOfWritePointers(), 2, blockSize, settings);
        benchmark::ClobberMemory();
        // The position stays below 143488, so a full block always fits in the 144000 frames. The
        // wrap isn't block aligned: 143360 steps to 143872 and becomes 384, so the next pass reads
        // different blocks.
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_frame"] =
        benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** One up- and downsampling pass over a stereo 512-sample block at 2x, by the
    chain's oversampler and by the framework's, whose output it matches. */
template <typename Oversampler>
void oversampling (benchmark::State& state, std::unique_ptr<Oversampler> (*make)())
{
    constexpr int blockSize = 512;
    auto oversampler = make();
    oversampler->initProcessing (blockSize);
    const auto source = material (2, 48000.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, blockSize);

        // The block is a view of the buffer, not a copy. The upsampled signal stays inside the
        // oversampler, and the downsampling pass writes its result back over the input, hence the
        // fresh copy in each iteration.
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler->processSamplesUp (block);
        oversampler->processSamplesDown (block);
        benchmark::ClobberMemory();
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
    }

    const auto frames = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_frame"] =
        benchmark::Counter (frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A stereo case at 48 kHz with ultra off and 512 samples becomes
// "ProcessorLoad/stereo/48000/ultra_off/block_512", so a name filter can select by any part.
std::string loadName (const LoadCase& c)
{
    return std::string ("ProcessorLoad/") + (c.numChannels == 1 ? "mono" : "stereo") + "/" +
           std::to_string (static_cast<int> (c.sampleRate)) + "/" + (c.ultra ? "ultra_on" : "ultra_off") +
           "/block_" + std::to_string (c.blockSize);
}

// The initialiser runs before main, so the benchmarks are known when main starts them. It only
// registers: processors are built later, once main has set up the message manager.
const bool registered = []
{
    std::vector<LoadCase> cases;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto ultra : { false, true })
            cases.push_back ({ 2, rate, ultra, 512 });

    // Block size 512 is left out because the loop above already covers it at 48 kHz.
    for (const auto ultra : { false, true })
        for (const auto blockSize : { 32, 64, 2048 })
            cases.push_back ({ 2, 48000.0, ultra, blockSize });

    for (const auto ultra : { false, true })
        cases.push_back ({ 1, 48000.0, ultra, 512 });

    // The table holds 14 cases: six by rate, six by block size and two mono. Each is copied into
    // its benchmark, as the table is gone before any of them runs.
    for (const auto& c : cases)
        benchmark::RegisterBenchmark (loadName (c).c_str(), processorLoad, c)->MinTime (1.0);

    // A fixed count of five keeps the run short, as the library would otherwise repeat until its
    // minimum time is reached.
    benchmark::RegisterBenchmark ("ProcessorConstruction", construction)
        ->Unit (benchmark::kMillisecond)
        ->Iterations (5);
    benchmark::RegisterBenchmark ("EditorPaint/full_size", editorPaint)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("ToneFilterStage/steady", toneStage, false);
    benchmark::RegisterBenchmark ("ToneFilterStage/gliding", toneStage, true);
    benchmark::RegisterBenchmark ("Oversampling2x/chain", oversampling<HalfBandOversampler>,
                                  [] { return std::make_unique<HalfBandOversampler> (2, 1); });
    // The second argument is an exponent, so 1 means 2x. The last two select maximum quality and
    // leave the latency unrounded.
    benchmark::RegisterBenchmark ("Oversampling2x/framework", oversampling<juce::dsp::Oversampling<float>>,
                                  []
                                  {
                                      return std::make_unique<juce::dsp::Oversampling<float>> (
                                          2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                          true, false);
                                  });
    return true;
}();
} // namespace
