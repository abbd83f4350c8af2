// ns per sample of one LSTM step for each kernel set, and the share of one
// core that the stereo call needs at 48 kHz and at 96 kHz (the ultra mode at
// 48 kHz runs the model at twice the rate).

#include "RTNeuralLSTM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace lstm = zandek::lstm;

constexpr int blockSize = 512;

const std::string& modelText()
{
    static const std::string text = []
    {
        std::ifstream stream (std::string (ZANDEK_SOURCE_DIR) + "/tests/data/runtime_fixture_plain.json");
        std::stringstream s;
        s << stream.rdbuf();
        return s.str();
    }();
    return text;
}

RT_LSTM loadedModel (const lstm::KernelSet* kernels)
{
    RT_LSTM model;
    model.load_json (modelText().data(), modelText().size());
    if (kernels != nullptr)
        model.setKernels (*kernels);
    return model;
}

std::vector<float> signal (float frequency)
{
    std::vector<float> x (blockSize);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * std::sin (frequency * float (i));
    return x;
}

void setPerSampleCounters (benchmark::State& state, bool stereo)
{
    const auto steps = double (state.iterations()) * blockSize;
    state.counters["ns_per_sample"] =
        benchmark::Counter (steps * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (stereo)
    {
        // Seconds of processing per second of stereo audio at each rate.
        state.counters["core_48k"] =
            benchmark::Counter (steps / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["core_96k"] =
            benchmark::Counter (steps / 96000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

void monoBenchmark (benchmark::State& state, const lstm::KernelSet* kernels)
{
    auto model = loadedModel (kernels);
    auto buffer = signal (0.01f);

    for (auto _ : state)
    {
        model.process (buffer.data(), buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    setPerSampleCounters (state, false);
}

void stereoBenchmark (benchmark::State& state, const lstm::KernelSet* kernels)
{
    auto left = loadedModel (kernels);
    auto right = left;
    auto l = signal (0.01f), r = signal (0.013f);

    for (auto _ : state)
    {
        RT_LSTM::processStereo (left, right, l.data(), l.data(), r.data(), r.data(), blockSize);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }

    setPerSampleCounters (state, true);
}

void twoMonoCallsBenchmark (benchmark::State& state, const lstm::KernelSet* kernels)
{
    auto left = loadedModel (kernels);
    auto right = left;
    auto l = signal (0.01f), r = signal (0.013f);

    for (auto _ : state)
    {
        left.process (l.data(), l.data(), blockSize);
        right.process (r.data(), r.data(), blockSize);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }

    setPerSampleCounters (state, true);
}

const bool registered = []
{
    // nullptr: whatever a fresh object picks on this processor.
    std::vector<std::pair<std::string, const lstm::KernelSet*>> sets{
        { "dispatched", nullptr },
        { lstm::referenceKernels().name, &lstm::referenceKernels() },
        { lstm::baselineKernels().name, &lstm::baselineKernels() },
    };
    if (const auto* avx2 = lstm::avx2Kernels())
        sets.emplace_back (avx2->name, avx2);

    // On a shared machine other load only ever adds time: with repetitions,
    // the fastest run is the closest to the code's own cost, and the median
    // shows how much the load moved it.
    auto fastest = [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); };

    for (const auto& [name, kernels] : sets)
    {
        benchmark::RegisterBenchmark (("LstmMono/" + name).c_str(), monoBenchmark, kernels)
            ->ComputeStatistics ("min", fastest);
        benchmark::RegisterBenchmark (("LstmStereo/" + name).c_str(), stereoBenchmark, kernels)
            ->ComputeStatistics ("min", fastest);
        benchmark::RegisterBenchmark (("LstmTwoMonoCalls/" + name).c_str(), twoMonoCallsBenchmark, kernels)
            ->ComputeStatistics ("min", fastest);
    }
    return true;
}();
} // namespace
