// The kernels every processor of the target architecture runs: SSE2 on
// x86-64, NEON on arm64, and plain loops with the same arithmetic elsewhere.

#include "LstmSimd.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// A macro left undefined counts as 0 in the #if tests below, so with neither one set the plain
// loops are chosen.
#define ZANDEK_LSTM_BASELINE_SSE2 1
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#define ZANDEK_LSTM_BASELINE_NEON 1
#endif

namespace zandek::lstm
{
namespace
{
#if ZANDEK_LSTM_BASELINE_SSE2

// Four floats per register, with no fused multiply-add. Rounded integers are carried as raw bits
// in a float register, and only integerToFloat and scaleByPowerOfTwo may read them.
struct Sse2
{
    using reg = __m128;
    static constexpr int width = 4;
    static constexpr bool splatHidden = true;
    static constexpr int accumulatorsPerPass = 10;
    static constexpr bool overlapExponentials = false;
    static constexpr bool stereoSharesWeights = false;

    // Both this and the store need a 16-byte aligned address and fault without one.
    static reg load (const float* p) noexcept { return _mm_load_ps (p); }
    static void store (float* p, reg v) noexcept { _mm_store_ps (p, v); }
    static reg broadcast (const float* p) noexcept { return _mm_load1_ps (p); }

    // Writes 16 floats, each lane of v repeated four times: { a, b, c, d } becomes aaaa bbbb cccc
    // dddd. The destination must have room for all 16 and be 16-byte aligned. Of the instruction
    // sets here only this one sets splatHidden, and only it has this function.
    static void storeSplats (float* p, reg v) noexcept
    {
        _mm_store_ps (p, _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 0, 0, 0)));
        _mm_store_ps (p + 4, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
        _mm_store_ps (p + 8, _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 2, 2)));
        _mm_store_ps (p + 12, _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 3, 3)));
    }
    static reg set (float v) noexcept { return _mm_set1_ps (v); }
    static reg add (reg a, reg b) noexcept { return _mm_add_ps (a, b); }
    static reg sub (reg a, reg b) noexcept { return _mm_sub_ps (a, b); }
    static reg mul (reg a, reg b) noexcept { return _mm_mul_ps (a, b); }
    // Rounds after the multiply and again after the add, so results need not match the fused
    // versions bit for bit.
    static reg madd (reg a, reg b, reg c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }

    // The order of the operands matters: with x first, a NaN turns into low, while swapping them
    // would let it through.
    static reg clampNumber (reg x, float low, float high) noexcept
    {
        // maxps returns its second operand when either is not a number.
        return _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (low)), _mm_set1_ps (high));
    }

    static reg div (reg a, reg b) noexcept { return _mm_div_ps (a, b); }

    // Rounds in the processor's current mode, by default to nearest with ties to even, so 2.5
    // gives 2 and 3.5 gives 4.
    static reg roundToInteger (reg x) noexcept { return _mm_castsi128_ps (_mm_cvtps_epi32 (x)); }
    static reg integerToFloat (reg n) noexcept { return _mm_cvtepi32_ps (_mm_castps_si128 (n)); }

    static reg scaleByPowerOfTwo (reg p, reg n) noexcept
    {
        // A negative n works through wrap-around: for p = 1.25 (0x3fa00000) and n = -1 the shifted
        // value is 0xff800000, and the sum 0x3f200000 is 0.625. The exponent field must not run
        // over or under, as nothing here saturates.
        const auto exponent = _mm_slli_epi32 (_mm_castps_si128 (n), 23);
        return _mm_castsi128_ps (_mm_add_epi32 (_mm_castps_si128 (p), exponent));
    }

    static float sum (reg v) noexcept
    {
        // Adds as (v0 + v2) + (v1 + v3). Another order can round differently and change the last
        // bits.
        const auto pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }
};

using Baseline = Sse2;
constexpr const char* baselineName = "sse2";

#elif ZANDEK_LSTM_BASELINE_NEON

struct Neon
{
    using reg = float32x4_t;
    static constexpr int width = 4;
    static constexpr bool splatHidden = false;
    static constexpr int accumulatorsPerPass = 20;
    static constexpr bool overlapExponentials = true;
    static constexpr bool stereoSharesWeights = true;

    static reg load (const float* p) noexcept { return vld1q_f32 (p); }
    static void store (float* p, reg v) noexcept { vst1q_f32 (p, v); }
    static reg broadcast (const float* p) noexcept { return vld1q_dup_f32 (p); }
    static reg set (float v) noexcept { return vdupq_n_f32 (v); }
    static reg add (reg a, reg b) noexcept { return vaddq_f32 (a, b); }
    static reg sub (reg a, reg b) noexcept { return vsubq_f32 (a, b); }
    static reg mul (reg a, reg b) noexcept { return vmulq_f32 (a, b); }
    // The intrinsic takes the addend first, so c leads here although it is the last argument of
    // madd. The operation is fused and rounds once.
    static reg madd (reg a, reg b, reg c) noexcept { return vfmaq_f32 (c, a, b); }

    static reg clampNumber (reg x, float low, float high) noexcept
    {
        // The "number" forms return the other operand when one is not a number.
        return vminnmq_f32 (vmaxnmq_f32 (x, vdupq_n_f32 (low)), vdupq_n_f32 (high));
    }

    static reg div (reg a, reg b) noexcept { return vdivq_f32 (a, b); }

    // This conversion rounds to nearest with ties to even whatever rounding mode is set. The
    // integer bits are then only relabelled as floats, not converted.
    static reg roundToInteger (reg x) noexcept { return vreinterpretq_f32_s32 (vcvtnq_s32_f32 (x)); }
    static reg integerToFloat (reg n) noexcept { return vcvtq_f32_s32 (vreinterpretq_s32_f32 (n)); }

    static reg scaleByPowerOfTwo (reg p, reg n) noexcept
    {
        // Moves n into the exponent field, so the integer addition below multiplies p by 2^n,
        // provided the result stays a normal float.
        const auto exponent = vshlq_n_s32 (vreinterpretq_s32_f32 (n), 23);
        return vreinterpretq_f32_s32 (vaddq_s32 (vreinterpretq_s32_f32 (p), exponent));
    }

    static float sum (reg v) noexcept { return vaddvq_f32 (v); }
};

using Baseline = Neon;
constexpr const char* baselineName = "neon";

#else

// One float stands in for a register, so the same kernel templates work without vector
// instructions. Rounded integers have a different form here than in the vector versions, and the
// three functions that handle them must be changed together.
struct Scalar
{
    using reg = float;
    static constexpr int width = 1;
    static constexpr bool splatHidden = false;
    static constexpr int accumulatorsPerPass = 16;
    static constexpr bool overlapExponentials = false;
    static constexpr bool stereoSharesWeights = false;

    static reg load (const float* p) noexcept { return *p; }
    static void store (float* p, reg v) noexcept { *p = v; }
    static reg broadcast (const float* p) noexcept { return *p; }
    static reg set (float v) noexcept { return v; }
    static reg add (reg a, reg b) noexcept { return a + b; }
    static reg sub (reg a, reg b) noexcept { return a - b; }
    static reg mul (reg a, reg b) noexcept { return a * b; }
    static reg madd (reg a, reg b, reg c) noexcept { return a * b + c; }

    static reg clampNumber (reg x, float low, float high) noexcept
    {
        // A NaN fails the first comparison and so becomes low, as in the vector versions. Testing
        // x < low first instead would let it through.
        return x >= low ? (x <= high ? x : high) : low;
    }

    static reg div (reg a, reg b) noexcept { return a / b; }

    // The integer is kept as x + 1.5 * 2^23: that addition rounds to nearest,
    // ties to even, and leaves the integer in the low mantissa bits of a
    // normal float, which no floating-point move can alter.
    static reg roundToInteger (reg x) noexcept { return x + 12582912.0f; }
    // Undoes the offset exactly: 2.5 was stored as 12582914, which gives 2 here. This holds for x
    // from -2^22 to just below 2^22, where the stored sum has a spacing of 1, and only if the
    // compiler does not fold the addition and subtraction away.
    static reg integerToFloat (reg n) noexcept { return n - 12582912.0f; }

    static reg scaleByPowerOfTwo (reg p, reg n) noexcept
    {
        std::uint32_t bits, exponent;
        std::memcpy (&bits, &p, sizeof (bits));
        std::memcpy (&exponent, &n, sizeof (exponent));
        // The offset 12582912 has the bits 0x4b400000, whose low nine bits are 0, so the shift
        // pushes it out and leaves only the integer: 0x4b400003 becomes 0x01800000, which is 3 in
        // the exponent field. Negative integers wrap to the right value too.
        bits += exponent << 23;
        std::memcpy (&p, &bits, sizeof (p));
        return p;
    }

    static float sum (reg v) noexcept { return v; }
};

using Baseline = Scalar;
constexpr const char* baselineName = "scalar";

#endif

// Built at compile time, so it is ready even for code that runs during static initialisation.
constexpr KernelSet baselineSet = makeKernelSet<Baseline> (baselineName);
} // namespace

const KernelSet& baselineKernels() noexcept
{
    return baselineSet;
}
} // namespace zandek::lstm
