/*
 * Manages the memory and identity of weight blocks, computes the LSTM in plain scalar code, and
 * picks the kernel set for the processor. A block is created with zeroed weights, filled, then
 * sealed, after which blocks can be compared cheaply. The reference kernels only read the weights;
 * what carries over from sample to sample is in the State the caller passes, so each audio channel
 * needs its own. Their output is the network's result plus the input sample.
 */
#include "LstmKernels.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace zandek::lstm
{
// Header and weights share one 64-byte aligned allocation. It must be freed through Deleter, since
// a plain delete would not pass the alignment on.
WeightBlock* WeightBlock::create (int numInputs)
{
    const auto floatCount = numFloats (numInputs);
    void* memory = ::operator new (headerBytes + floatCount * sizeof (float), std::align_val_t{ 64 });
    auto* block = new (memory) WeightBlock (numInputs);
    std::uninitialized_fill_n (block->bias(), floatCount, 0.0f);
    return block;
}

void WeightBlock::Deleter::operator() (const WeightBlock* block) const noexcept
{
    if (block != nullptr)
    {
        // The object was built with placement new, so its destructor is called by hand before the
        // memory is returned with the alignment it was allocated with.
        block->~WeightBlock();
        ::operator delete (const_cast<WeightBlock*> (block), std::align_val_t{ 64 });
    }
}

// Call this after the last change to the weights: with an outdated fingerprint, sameWeightsAs can
// report equal blocks as different.
void WeightBlock::seal() noexcept
{
    // FNV-1a over every weight, so that comparing two different models almost
    // never needs to look at the weights themselves.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash] (const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (std::size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 0x100000001b3ull;
    };
    mix (&inputs, sizeof (inputs));
    mix (&outputBias, sizeof (outputBias));
    mix (floats(), numFloats (inputs) * sizeof (float));
    fingerprint = hash;
}

bool WeightBlock::sameWeightsAs (const WeightBlock& other) const noexcept
{
    if (this == &other)
        return true;

    // The input counts are compared first, so both arrays have the same length by the time memcmp
    // reads them. The final memcmp settles hash collisions. Comparing bytes makes 0.0 and -0.0
    // different.
    return inputs == other.inputs && fingerprint == other.fingerprint &&
           std::memcmp (&outputBias, &other.outputBias, sizeof (float)) == 0 &&
           std::memcmp (floats(), other.floats(), numFloats (inputs) * sizeof (float)) == 0;
}

namespace
{
bool isFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    // Infinities and NaNs have all exponent bits set. Testing the bits still works under compiler
    // options that assume neither occurs.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

// The stored gate sums are already scaled exponents (see gateScale).
float sigmoidOfExponent (float z) noexcept
{
    // Equals the sigmoid of a when z = -a * log2(e). The result falls as z grows: 0 gives 0.5, 1
    // gives 1/3.
    return 1.0f / (1.0f + std::exp2 (z));
}

float tanhOfExponent (float z) noexcept
{
    // Equals tanh(a) when z = -2a * log2(e); 0 gives 0 and 1 gives -1/3.
    return 2.0f / (1.0f + std::exp2 (z)) - 1.0f;
}

template <int Inputs>
float referenceStep (const WeightBlock& w, State& s, const float* x) noexcept
{
    float gates[gateRows];

    for (int r = 0; r < gateRows; ++r)
    {
        auto sum = w.bias()[r];
        for (int j = 0; j < Inputs; ++j)
            sum += w.inputColumn (j)[r] * x[j];
        gates[r] = sum;
    }

    // All gate sums must be finished before the unit loop below, which overwrites the s.h values
    // read here.
    for (int k = 0; k < hiddenSize; ++k)
    {
        const auto* column = w.hiddenColumn (k);
        for (int r = 0; r < gateRows; ++r)
            gates[r] += column[r] * s.h[k];
    }

    auto y = w.denseBias();

    for (int u = 0; u < hiddenSize; ++u)
    {
        const auto i = sigmoidOfExponent (gates[storedRow (inputGate, u)]);
        const auto f = sigmoidOfExponent (gates[storedRow (forgetGate, u)]);
        const auto g = tanhOfExponent (gates[storedRow (cellGate, u)]);
        const auto o = sigmoidOfExponent (gates[storedRow (outputGate, u)]);
        // The cell is updated first because the hidden value on the next line uses the new cell,
        // not the old one.
        s.c[u] = f * s.c[u] + i * g;
        s.h[u] = o * std::tanh (s.c[u]);
        y += w.dense()[u] * s.h[u];
    }

    return y;
}

void referencePlain (const WeightBlock& w, State& s, const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto x = in[i];
        // A NaN or infinity enters the network as 0, as it would otherwise stay in the state for
        // good. The raw x is still added to the output, so only that sample is affected.
        const float frame[1] = { isFinite (x) ? x : 0.0f };
        out[i] = referenceStep<1> (w, s, frame) + x;
    }
}

void referenceConditioned (const WeightBlock& w, State& s, const float* in, float* out, int n,
                           const ConditionRamp& ramp) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto x = in[i];
        // The first sample is already one step past start: start 0 and step 0.25 give 0.25, 0.5,
        // 0.75, 1. Multiplying by the index avoids adding up rounding errors.
        const auto v = ramp.ramping ? ramp.start + float (i + 1) * ramp.step : ramp.value;
        const float frame[2] = { isFinite (x) ? x : 0.0f, isFinite (v) ? v : 0.0f };
        out[i] = referenceStep<2> (w, s, frame) + x;
    }
}

void referenceStereo (const WeightBlock& w, State& left, State& right, const float* inLeft, float* outLeft,
                      const float* inRight, float* outRight, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        referencePlain (w, left, inLeft + i, outLeft + i, 1);
        referencePlain (w, right, inRight + i, outRight + i, 1);
    }
}

const KernelSet referenceSet{ "reference", referencePlain, referenceConditioned, referenceStereo };
} // namespace

const KernelSet& referenceKernels() noexcept
{
    return referenceSet;
}
} // namespace zandek::lstm

namespace zandek::lstm
{
namespace
{
bool processorHasAvx2AndFma() noexcept
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    // The check also covers the operating system saving the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    // With other compilers or processors the answer is no, and bestKernels uses the baseline.
    return false;
#endif
}
} // namespace

const KernelSet* avx2Kernels() noexcept
{
    // The processor is queried once, on the first call; initialisation of a local static is
    // thread-safe.
    static const KernelSet* const available = processorHasAvx2AndFma() ? avx2KernelSetIfBuilt() : nullptr;
    return available;
}

// Chooses between AVX2 and the baseline; the reference set is never returned here.
const KernelSet& bestKernels() noexcept
{
    if (const auto* avx2 = avx2Kernels())
        return *avx2;

    return baselineKernels();
}
} // namespace zandek::lstm
