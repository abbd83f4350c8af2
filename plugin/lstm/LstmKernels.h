#pragma once

// The numeric core of RT_LSTM: the weight block, the recurrent state and the
// per-sample step kernels. Nothing here knows JUCE, so the instruction-set
// specific translation units can include it without pulling in framework code
// compiled for the wrong processor.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zandek::lstm
{
constexpr int hiddenSize = 40;
constexpr int gateRows = 4 * hiddenSize;
constexpr int maxInputs = 3;

// Gate rows are stored in groups of eight hidden units: for units 8b .. 8b+7
// the input, forget, cell and output gate rows follow each other, so that a
// SIMD kernel finds the four gates of a unit group in one run of 32 floats and
// can finish those units without shuffling.
constexpr int unitsPerGroup = 8;
constexpr int numGroups = hiddenSize / unitsPerGroup;
constexpr int rowsPerGroup = 4 * unitsPerGroup;

enum Gate
{
    inputGate = 0,
    forgetGate = 1,
    cellGate = 2,
    outputGate = 3
};

/** Gate rows are stored multiplied by this factor: -log2(e) for the sigmoid
    gates, -2 log2(e) for the cell candidate. A gate sum z is then directly
    the exponent in sigmoid = 1 / (1 + 2^z) and tanh = 2 / (1 + 2^z) - 1, so
    the kernels spend no multiply between the product and the exponential. */
constexpr float gateScale (int gate) noexcept
{
    return gate == cellGate ? -2.0f * 1.4426950408889634f : -1.4426950408889634f;
}

constexpr int storedRow (int gate, int unit) noexcept
{
    return (unit / unitsPerGroup) * rowsPerGroup + gate * unitsPerGroup + unit % unitsPerGroup;
}

/** The immutable weights of one network, in one 64-byte aligned allocation
    sized for its input count. Create it with WeightBlock::create and share it
    between every object that runs the same model.

    Float layout after the header: bias (160), hidden-to-hidden columns
    (40 x 160, column k holds the weights of h[k]), dense weights (40, padded
    to 48), input columns (inputs x 160).
*/
class WeightBlock
{
public:
    static constexpr std::size_t denseStride = 48;

    struct Deleter
    {
        void operator() (const WeightBlock*) const noexcept;
    };

    /** Allocates a zero-filled block; throws std::bad_alloc. */
    static WeightBlock* create (int inputs);

    int numInputs() const noexcept { return inputs; }
    std::size_t allocatedBytes() const noexcept { return headerBytes + numFloats (inputs) * sizeof (float); }

    const float* bias() const noexcept { return floats(); }
    const float* hiddenColumn (int k) const noexcept { return floats() + gateRows + k * gateRows; }
    const float* dense() const noexcept { return floats() + gateRows * (1 + hiddenSize); }
    const float* inputColumn (int j) const noexcept
    {
        return floats() + gateRows * (1 + hiddenSize) + denseStride + j * gateRows;
    }
    float denseBias() const noexcept { return outputBias; }

    float* bias() noexcept { return const_cast<float*> (std::as_const (*this).bias()); }
    float* hiddenColumn (int k) noexcept
    {
        return const_cast<float*> (std::as_const (*this).hiddenColumn (k));
    }
    float* dense() noexcept { return const_cast<float*> (std::as_const (*this).dense()); }
    float* inputColumn (int j) noexcept { return const_cast<float*> (std::as_const (*this).inputColumn (j)); }
    void setDenseBias (float b) noexcept { outputBias = b; }

    /** Bitwise comparison of two blocks' weights. */
    bool sameWeightsAs (const WeightBlock& other) const noexcept;

    /** Call once the weights are written; sameWeightsAs relies on it. */
    void seal() noexcept;

    /** A hash of the weights: different for different weights except by chance. */
    std::uint64_t getFingerprint() const noexcept { return fingerprint; }

private:
    static constexpr std::size_t headerBytes = 64;

    explicit WeightBlock (int numInputs) noexcept
        : inputs (numInputs)
    {
    }

    static constexpr std::size_t numFloats (int numInputs) noexcept
    {
        return std::size_t (gateRows) * (1 + hiddenSize) + denseStride + std::size_t (numInputs) * gateRows;
    }

    const float* floats() const noexcept
    {
        return reinterpret_cast<const float*> (reinterpret_cast<const char*> (this) + headerBytes);
    }

    int inputs;
    float outputBias = 0.0f;
    std::uint64_t fingerprint = 0;
};

/** The recurrent state of one network. */
struct alignas (32) State
{
    float h[hiddenSize];
    float c[hiddenSize];
};

/** The conditioning value that the conditioned kernel feeds beside the audio:
    start + (i + 1) * step at sample i while ramping, else value. */
struct ConditionRamp
{
    float start = 0.0f, step = 0.0f, value = 0.0f;
    bool ramping = false;
};

/** One implementation of the three loops. Each runs the network over n > 0
    samples and writes out[i] = network(in[i]) + in[i]; in may equal out.
    A non-finite sample still passes to the output through the skip path, but
    the network sees 0 in its place so that its state stays usable. */
struct KernelSet
{
    const char* name;
    void (*plain) (const WeightBlock&, State&, const float* in, float* out, int n) noexcept;
    void (*conditioned) (const WeightBlock&, State&, const float* in, float* out, int n,
                         const ConditionRamp&) noexcept;
    void (*stereo) (const WeightBlock&, State& left, State& right, const float* inLeft, float* outLeft,
                    const float* inRight, float* outRight, int n) noexcept;
};

/** Straightforward scalar loops with the library's exp and tanh. */
const KernelSet& referenceKernels() noexcept;

/** SIMD kernels that every processor of the target architecture runs
    (SSE2 on x86-64, NEON on arm64, plain loops elsewhere). */
const KernelSet& baselineKernels() noexcept;

/** The AVX2/FMA kernels, or nullptr when they are not built in or the
    processor lacks AVX2 or FMA. */
const KernelSet* avx2Kernels() noexcept;

/** Defined in the AVX2 unit: its kernel set when that unit was compiled for
    AVX2 and FMA, else nullptr, whatever the processor. Use avx2Kernels(). */
const KernelSet* avx2KernelSetIfBuilt() noexcept;

/** The fastest set this processor runs. */
const KernelSet& bestKernels() noexcept;
} // namespace zandek::lstm
