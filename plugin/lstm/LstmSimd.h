#pragma once

// The SIMD step, written once over a small vector-operations type V and
// instantiated in one translation unit per instruction set. Everything here
// sits in an unnamed namespace, so each of those units gets its own copy
// compiled for its own instruction set, and the linker can never swap an
// AVX2 instance into the baseline path.
//
// V provides:
//   reg, width                  the vector type and its float count
//   splatHidden, storeSplats    see HiddenSource
//   accumulatorsPerPass         gate vectors that one pass over the recurrent
//                               weights keeps in registers
//   load, store, broadcast, set, add, sub, mul, madd (a * b + c)
//   clampNumber (x, lo, hi)     limits x; a not-a-number becomes lo
//   reciprocal                  a true division: the refined estimate
//                               instructions always err low, and a forget gate
//                               that is systematically a little small drifts
//                               the long-memory cells of trained models further
//                               than the runtime may deviate
//   roundToInteger              to the nearest integer, for |x| <= 100
//   scaleByPowerOfTwo (p, n)    p * 2^n for an integral float n
//   sum                         horizontal sum

#include "LstmKernels.h"

#include <cstring>
#include <utility>

namespace zandek::lstm
{
namespace
{
inline bool isFiniteSample (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) != 0x7f800000u;
}

inline float networkInput (float x) noexcept
{
    return isFiniteSample (x) ? x : 0.0f;
}

/** 1 / (1 + 2^z), the logistic function of an exponent: the sigmoid of the
    stored gate sums, and with 2 s - 1 their tanh (see gateScale).

    2^z is split into 2^round(z) * 2^f with |f| <= 1/2; the fraction goes
    through a degree-5 polynomial with a relative error below 2e-7, so both
    functions stay within about 1e-7 of the exact value. Limiting z to +-100
    keeps every intermediate a normal float without changing the result
    beyond float resolution, and turns a not-a-number into a saturated value.
*/
template <typename V>
inline typename V::reg logisticOfExponent (typename V::reg exponent) noexcept
{
    const auto z = V::clampNumber (exponent, -100.0f, 100.0f);
    const auto n = V::roundToInteger (z);
    const auto f = V::sub (z, n);

    // Estrin's scheme: a shorter dependency chain than Horner's.
    const auto f2 = V::mul (f, f);
    const auto p01 = V::madd (V::set (0.6931470036506653f), f, V::set (1.0f));
    const auto p23 = V::madd (V::set (0.05550733581185341f), f, V::set (0.24022242426872253f));
    const auto p45 = V::madd (V::set (0.001326472731307149f), f, V::set (0.009671512991189957f));
    const auto p = V::madd (V::madd (p45, f2, p23), f2, p01);

    return V::reciprocal (V::add (V::scaleByPowerOfTwo (p, n), V::set (1.0f)));
}

/** tanh of a stored cell-candidate sum. */
template <typename V>
inline typename V::reg tanhOfExponent (typename V::reg exponent) noexcept
{
    return V::madd (V::set (2.0f), logisticOfExponent<V> (exponent), V::set (-1.0f));
}

template <typename V>
inline typename V::reg tanh (typename V::reg x) noexcept
{
    return tanhOfExponent<V> (V::mul (x, V::set (gateScale (cellGate))));
}

/** Where a pass over the recurrent weights gets h[k] in every lane. Most
    instruction sets broadcast straight from memory in the load unit; where
    that takes a shuffle instead (SSE2), the new hidden values are kept
    splatted, one vector per unit, so that each pass only loads them. */
template <typename V, bool Splatted = V::splatHidden>
struct HiddenSource
{
    explicit HiddenSource (const State& s) noexcept
        : h (s.h)
    {
    }
    typename V::reg get (int k) const noexcept { return V::broadcast (h + k); }
    void update (int, typename V::reg) noexcept {}

    const float* h;
};

template <typename V>
struct HiddenSource<V, true>
{
    explicit HiddenSource (const State& s) noexcept
    {
        for (int k = 0; k < hiddenSize; ++k)
            V::store (splats + k * V::width, V::broadcast (s.h + k));
    }

    typename V::reg get (int k) const noexcept { return V::load (splats + k * V::width); }
    void update (int unit, typename V::reg h) noexcept { V::storeSplats (splats + unit * V::width, h); }

    alignas (64) float splats[std::size_t (hiddenSize * V::width)];
};

/** Gate sums of rows [first, first + Count * width). The Count accumulators
    stay in registers for the whole pass over h. */
template <typename V, int Inputs, int Count>
inline void gatePass (const WeightBlock& w, const HiddenSource<V>& hidden, const float* x, float* gates,
                      int first) noexcept
{
    using reg = typename V::reg;
    reg acc[std::size_t (Count)];

    for (int j = 0; j < Count; ++j)
        acc[j] = V::load (w.bias() + first + j * V::width);

    for (int i = 0; i < Inputs; ++i)
    {
        const auto xi = V::broadcast (x + i);
        const auto* column = w.inputColumn (i) + first;
        for (int j = 0; j < Count; ++j)
            acc[j] = V::madd (V::load (column + j * V::width), xi, acc[j]);
    }

    for (int k = 0; k < hiddenSize; ++k)
    {
        const auto hk = hidden.get (k);
        const auto* column = w.hiddenColumn (k) + first;
        for (int j = 0; j < Count; ++j)
            acc[j] = V::madd (V::load (column + j * V::width), hk, acc[j]);
    }

    for (int j = 0; j < Count; ++j)
        V::store (gates + first + j * V::width, acc[j]);
}

/** The new cell and hidden state from finished gate sums, and the network
    output. All gate activations come first, as twenty independent chains
    the processor can overlap; the cell updates that depend on them follow. */
template <typename V>
inline float finishStep (const WeightBlock& w, State& s, HiddenSource<V>& hidden, float* gates) noexcept
{
    for (int row = 0; row < gateRows; row += V::width)
    {
        const auto sum = V::load (gates + row);
        const bool cellCandidate = (row % rowsPerGroup) / unitsPerGroup == cellGate;
        V::store (gates + row, cellCandidate ? tanhOfExponent<V> (sum) : logisticOfExponent<V> (sum));
    }

    auto y = V::set (0.0f);

    for (int group = 0; group < numGroups; ++group)
    {
        for (int part = 0; part < unitsPerGroup; part += V::width)
        {
            const auto* g = gates + group * rowsPerGroup + part;
            const int unit = group * unitsPerGroup + part;
            const auto i = V::load (g + inputGate * unitsPerGroup);
            const auto f = V::load (g + forgetGate * unitsPerGroup);
            const auto cand = V::load (g + cellGate * unitsPerGroup);
            const auto o = V::load (g + outputGate * unitsPerGroup);
            const auto c = V::madd (f, V::load (s.c + unit), V::mul (i, cand));
            const auto h = V::mul (o, tanh<V> (c));
            V::store (s.c + unit, c);
            V::store (s.h + unit, h);
            hidden.update (unit, h);
            y = V::madd (V::load (w.dense() + unit), h, y);
        }
    }

    return V::sum (y) + w.denseBias();
}

/** One step; x holds the Inputs network inputs. */
template <typename V, int Inputs>
inline float simdStep (const WeightBlock& w, State& s, HiddenSource<V>& hidden, const float* x) noexcept
{
    constexpr int perPass = V::accumulatorsPerPass;
    static_assert ((gateRows / V::width) % perPass == 0);

    alignas (64) float gates[gateRows];

    for (int first = 0; first < gateRows; first += perPass * V::width)
        gatePass<V, Inputs, perPass> (w, hidden, x, gates, first);

    return finishStep<V> (w, s, hidden, gates);
}

template <typename V>
void simdPlain (const WeightBlock& w, State& s, const float* in, float* out, int n) noexcept
{
    HiddenSource<V> hidden (s);

    for (int i = 0; i < n; ++i)
    {
        const auto x = in[i];
        const float frame[] = { networkInput (x) };
        out[i] = simdStep<V, 1> (w, s, hidden, frame) + x;
    }
}

template <typename V>
void simdConditioned (const WeightBlock& w, State& s, const float* in, float* out, int n,
                      const ConditionRamp& ramp) noexcept
{
    HiddenSource<V> hidden (s);

    for (int i = 0; i < n; ++i)
    {
        const auto x = in[i];
        const auto v = ramp.ramping ? ramp.start + float (i + 1) * ramp.step : ramp.value;
        const float frame[] = { networkInput (x), networkInput (v) };
        out[i] = simdStep<V, 2> (w, s, hidden, frame) + x;
    }
}

/** The two channels' steps alternate sample by sample. A step is bound by
    the multiply-add issue rate and by the latency of its activations, not by
    reading the weights: a single pass that feeds both channels from each
    weight load measured slower than this, because it doubles the work between
    two activation phases without giving them anything to overlap with. Here
    the processor can start one channel's products while the other channel's
    activations are still in flight, and both channels find the weights in
    the first-level cache. */
template <typename V>
void simdStereo (const WeightBlock& w, State& left, State& right, const float* inLeft, float* outLeft,
                 const float* inRight, float* outRight, int n) noexcept
{
    HiddenSource<V> hiddenLeft (left), hiddenRight (right);

    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read before either output is written, so the
        // channels may even share one buffer in place.
        const auto xl = inLeft[i], xr = inRight[i];
        const float frameLeft[] = { networkInput (xl) };
        const float frameRight[] = { networkInput (xr) };
        const auto yl = simdStep<V, 1> (w, left, hiddenLeft, frameLeft);
        const auto yr = simdStep<V, 1> (w, right, hiddenRight, frameRight);
        outLeft[i] = yl + xl;
        outRight[i] = yr + xr;
    }
}

template <typename V>
constexpr KernelSet makeKernelSet (const char* name) noexcept
{
    return { name, simdPlain<V>, simdConditioned<V>, simdStereo<V> };
}
} // namespace
} // namespace zandek::lstm
