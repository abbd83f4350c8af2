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
//   overlapExponentials         whether a mono step takes the exponentials of
//                               each pass's gate sums right after the pass, to
//                               overlap with the next one: this pays where the
//                               multiply-adds leave execution units idle (FMA),
//                               not where separate multiplies and adds keep
//                               every unit busy (SSE2)
//   stereoSharesWeights         whether the stereo call runs both channels
//                               in one pass over the weights; where the two
//                               channels' work only competes for registers
//                               and units (SSE2), it runs them one after the
//                               other instead
//   load, store, broadcast, set, add, sub, mul, madd (a * b + c)
//   clampNumber (x, lo, hi)     limits x; a not-a-number becomes lo
//   div                         a true, correctly rounded division
//   roundToInteger (x)          the nearest integer (ties to even), in a form
//                               of V's own that only the next two read
//   integerToFloat (n)          that integer as a float
//   scaleByPowerOfTwo (p, n)    p * 2^n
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

/** 2^z, for the stored gate sums and for scaled cell values.

    2^z is split into 2^round(z) * 2^f with |f| <= 1/2; the fraction goes
    through a degree-5 polynomial with a relative error below 2e-7. The
    rounding is one conversion to integers, which scaleByPowerOfTwo shifts
    into the exponent bits: on SSE2, where every arithmetic instruction
    overwrites an operand, that costs four instructions fewer than rounding
    by adding and subtracting 1.5 * 2^23. Limiting z to +-60 keeps the power of
    two within the float exponent, and every product of two 1 + 2^z terms
    (see finishSteps) a normal float; it changes no activation beyond float
    resolution, and turns a not-a-number into a saturated value.
*/
template <typename V>
inline typename V::reg exp2 (typename V::reg exponent) noexcept
{
    const auto z = V::clampNumber (exponent, -60.0f, 60.0f);
    const auto n = V::roundToInteger (z);
    const auto f = V::sub (z, V::integerToFloat (n));

    // Horner's scheme: one operation fewer than Estrin's, and its longer
    // chain does not matter where many exponentials are independent.
    auto p = V::madd (V::set (0.001326472731307149f), f, V::set (0.009671512991189957f));
    p = V::madd (p, f, V::set (0.05550733581185341f));
    p = V::madd (p, f, V::set (0.24022242426872253f));
    p = V::madd (p, f, V::set (0.6931470036506653f));
    p = V::madd (p, f, V::set (1.0f));

    return V::scaleByPowerOfTwo (p, n);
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

/** Gate sums of rows [first, first + Count * width) for Channels networks
    with the same weights: each weight vector is loaded once and multiplied
    with every channel's value. The Count accumulators per channel stay in
    registers for the whole pass over h. Every sum adds its terms in the same
    order (bias, inputs, then h[0] to h[39]) however the rows are blocked and
    however many channels run together. */
template <typename V, int Inputs, int Count, std::size_t Channels>
inline void gatePass (const WeightBlock& w, const HiddenSource<V>* const (&hidden)[Channels],
                      const float* const (&x)[Channels], float* const (&gates)[Channels], int first) noexcept
{
    using reg = typename V::reg;
    reg acc[Channels][std::size_t (Count)];

    for (int j = 0; j < Count; ++j)
    {
        const auto bias = V::load (w.bias() + first + j * V::width);
        for (std::size_t ch = 0; ch < Channels; ++ch)
            acc[ch][j] = bias;
    }

    for (int i = 0; i < Inputs; ++i)
    {
        reg xi[Channels];
        for (std::size_t ch = 0; ch < Channels; ++ch)
            xi[ch] = V::broadcast (x[ch] + i);

        const auto* column = w.inputColumn (i) + first;
        for (int j = 0; j < Count; ++j)
        {
            const auto weight = V::load (column + j * V::width);
            for (std::size_t ch = 0; ch < Channels; ++ch)
                acc[ch][j] = V::madd (weight, xi[ch], acc[ch][j]);
        }
    }

    // Unrolled, the loop costs no counter and pointer updates between the
    // multiply-adds.
#pragma GCC unroll 8
    for (int k = 0; k < hiddenSize; ++k)
    {
        reg hk[Channels];
        for (std::size_t ch = 0; ch < Channels; ++ch)
            hk[ch] = hidden[ch]->get (k);

        const auto* column = w.hiddenColumn (k) + first;
        for (int j = 0; j < Count; ++j)
        {
            const auto weight = V::load (column + j * V::width);
            for (std::size_t ch = 0; ch < Channels; ++ch)
                acc[ch][j] = V::madd (weight, hk[ch], acc[ch][j]);
        }
    }

    for (std::size_t ch = 0; ch < Channels; ++ch)
        for (int j = 0; j < Count; ++j)
            V::store (gates[ch] + first + j * V::width, acc[ch][j]);
}

/** Replaces the gate sums z of rows [first, last) by e = 2^z. */
template <typename V>
inline void gateExponentials (float* gates, int first, int last) noexcept
{
    for (int row = first; row < last; row += V::width)
        V::store (gates + row, exp2<V> (V::load (gates + row)));
}

/** Turns the gate exponentials into the new cell and hidden state and the
    network output, for Channels networks side by side.

    With e = 2^z of a stored sum z, sigmoid = 1 / (1 + e) and
    tanh = (1 - e) / (1 + e). The products i g and o tanh(c) each become one
    fraction, so that a unit costs three divisions instead of five. The
    divisions stay true ones: the refined reciprocal estimate instructions
    always err low, and a forget gate that is systematically a little small
    drifts the long-memory cells of trained models further than the runtime
    may deviate.

    The work goes in phases over all units (the cells, then the cells'
    exponentials, then the hidden values), so that each phase is a row of
    independent chains the processor can overlap, and with two channels,
    twice as many.
*/
template <typename V, std::size_t Channels>
inline void finishSteps (const WeightBlock& w, State* const (&state)[Channels],
                         HiddenSource<V>* const (&hidden)[Channels], float* const (&gates)[Channels],
                         float (&y)[Channels]) noexcept
{
    using reg = typename V::reg;
    const auto one = V::set (1.0f);

    alignas (64) float cellExp[Channels][hiddenSize];

    for (int unit = 0; unit < hiddenSize; unit += V::width)
    {
        for (std::size_t ch = 0; ch < Channels; ++ch)
        {
            const auto* e = gates[ch] + (unit / unitsPerGroup) * rowsPerGroup + unit % unitsPerGroup;
            const auto ei = V::load (e + inputGate * unitsPerGroup);
            const auto ef = V::load (e + forgetGate * unitsPerGroup);
            const auto eg = V::load (e + cellGate * unitsPerGroup);
            const auto f = V::div (one, V::add (one, ef));
            const auto ig = V::div (V::sub (one, eg), V::mul (V::add (one, ei), V::add (one, eg)));
            const auto c = V::madd (f, V::load (state[ch]->c + unit), ig);
            V::store (state[ch]->c + unit, c);
            V::store (cellExp[ch] + unit, V::mul (c, V::set (gateScale (cellGate))));
        }
    }

    for (std::size_t ch = 0; ch < Channels; ++ch)
        gateExponentials<V> (cellExp[ch], 0, hiddenSize);

    reg out[Channels];
    for (std::size_t ch = 0; ch < Channels; ++ch)
        out[ch] = V::set (0.0f);

    for (int unit = 0; unit < hiddenSize; unit += V::width)
    {
        for (std::size_t ch = 0; ch < Channels; ++ch)
        {
            const auto* e = gates[ch] + (unit / unitsPerGroup) * rowsPerGroup + unit % unitsPerGroup;
            const auto eo = V::load (e + outputGate * unitsPerGroup);
            const auto ec = V::load (cellExp[ch] + unit);
            const auto h = V::div (V::sub (one, ec), V::mul (V::add (one, eo), V::add (one, ec)));
            V::store (state[ch]->h + unit, h);
            hidden[ch]->update (unit, h);
            out[ch] = V::madd (V::load (w.dense() + unit), h, out[ch]);
        }
    }

    for (std::size_t ch = 0; ch < Channels; ++ch)
        y[ch] = V::sum (out[ch]) + w.denseBias();
}

/** One step; x holds the Inputs network inputs. */
template <typename V, int Inputs>
inline float simdStep (const WeightBlock& w, State& s, HiddenSource<V>& hidden, const float* x) noexcept
{
    constexpr int count = V::accumulatorsPerPass;
    static_assert ((gateRows / V::width) % count == 0);

    alignas (64) float gates[gateRows];
    const HiddenSource<V>* const sources[] = { &hidden };
    const float* const frames[] = { x };
    float* const sums[] = { gates };

    for (int first = 0; first < gateRows; first += count * V::width)
    {
        gatePass<V, Inputs, count, 1> (w, sources, frames, sums, first);
        if constexpr (V::overlapExponentials)
            gateExponentials<V> (gates, first, first + count * V::width);
    }

    if constexpr (!V::overlapExponentials)
        gateExponentials<V> (gates, 0, gateRows);

    State* const states[] = { &s };
    HiddenSource<V>* const updated[] = { &hidden };
    float y[1];
    finishSteps<V, 1> (w, states, updated, sums, y);
    return y[0];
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

/** Both channels in stretches of a few samples, one channel after the other.
    The inputs of a stretch are copied first, so the channels may even share
    one buffer in place. */
template <typename V>
void stereoAsTwoMonoRuns (const WeightBlock& w, State& left, State& right, const float* inLeft,
                          float* outLeft, const float* inRight, float* outRight, int n) noexcept
{
    constexpr int stretch = 32;
    float copyLeft[stretch], copyRight[stretch];

    for (int start = 0; start < n; start += stretch)
    {
        const int m = n - start < stretch ? n - start : stretch;
        std::memcpy (copyLeft, inLeft + start, sizeof (float) * std::size_t (m));
        std::memcpy (copyRight, inRight + start, sizeof (float) * std::size_t (m));
        simdPlain<V> (w, left, copyLeft, outLeft + start, m);
        simdPlain<V> (w, right, copyRight, outRight + start, m);
    }
}

/** Both channels. Where V shares the weights, one step at a time, in passes
    that read each weight once for the two. The exponentials of a pass's gate
    sums are taken during the next pass, where they overlap with its
    multiply-adds. Each channel does exactly the arithmetic of a mono step,
    so the results are bitwise those of two mono calls. */
template <typename V>
void simdStereo (const WeightBlock& w, State& left, State& right, const float* inLeft, float* outLeft,
                 const float* inRight, float* outRight, int n) noexcept
{
    if constexpr (!V::stereoSharesWeights)
    {
        stereoAsTwoMonoRuns<V> (w, left, right, inLeft, outLeft, inRight, outRight, n);
        return;
    }

    // Half the accumulators each, so that both channels' sums stay in registers.
    constexpr int count = V::accumulatorsPerPass / 2;
    constexpr int rowsPerPass = count * V::width;
    static_assert (gateRows % rowsPerPass == 0);

    HiddenSource<V> hiddenLeft (left), hiddenRight (right);
    alignas (64) float gatesLeft[gateRows];
    alignas (64) float gatesRight[gateRows];

    State* const states[] = { &left, &right };
    HiddenSource<V>* const updated[] = { &hiddenLeft, &hiddenRight };
    const HiddenSource<V>* const sources[] = { &hiddenLeft, &hiddenRight };
    float* const sums[] = { gatesLeft, gatesRight };

    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read before either output is written, so the
        // channels may even share one buffer in place.
        const auto xl = inLeft[i], xr = inRight[i];
        const float frameLeft[] = { networkInput (xl) };
        const float frameRight[] = { networkInput (xr) };
        const float* const frames[] = { frameLeft, frameRight };

        for (int first = 0; first <= gateRows; first += rowsPerPass)
        {
            if (first < gateRows)
                gatePass<V, 1, count, 2> (w, sources, frames, sums, first);

            if (first > 0)
                for (auto* gates : sums)
                    gateExponentials<V> (gates, first - rowsPerPass, first);
        }

        float y[2];
        finishSteps<V, 2> (w, states, updated, sums, y);
        outLeft[i] = y[0] + xl;
        outRight[i] = y[1] + xr;
    }
}

template <typename V>
constexpr KernelSet makeKernelSet (const char* name) noexcept
{
    return { name, simdPlain<V>, simdConditioned<V>, simdStereo<V> };
}
} // namespace
} // namespace zandek::lstm
