#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
juce::File benchDocuments()
{
    static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getNonexistentChildFile ("zandek-bench-documents", {}, false);
    return folder;
}

/** A whole processor: 75 model files parsed into the bank, parameters, presets. */
void ProcessorConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        VarirodavAudioProcessor processor (benchDocuments());
        benchmark::DoNotOptimize (&processor);
    }
}
BENCHMARK (ProcessorConstruction)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

/** One stereo block through the whole chain; arguments: sample rate, ultra. */
void ProcessorBlock (benchmark::State& state)
{
    constexpr int blockSize = 512;
    const auto sampleRate = static_cast<double> (state.range (0));
    VarirodavAudioProcessor processor (benchDocuments());
    auto* ultra = processor.parameterState->getParameter ("ultraButton");
    ultra->setValueNotifyingHost (state.range (1) != 0 ? 1.0f : 0.0f);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i,
                             0.3f * static_cast<float> (std::sin (0.02 * static_cast<double> (i + 40 * ch))));

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The share of one core the chain needs in real time.
    state.counters["share_of_a_core"] =
        benchmark::Counter (static_cast<double> (blockSize) / sampleRate,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (ProcessorBlock)
    ->Args ({ 44100, 0 })
    ->Args ({ 44100, 1 })
    ->Args ({ 48000, 0 })
    ->Args ({ 96000, 0 })
    ->Unit (benchmark::kMicrosecond);
} // namespace
