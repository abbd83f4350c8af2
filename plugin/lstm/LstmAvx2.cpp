// The AVX2/FMA kernels. Only this file is compiled with -mavx2 -mfma; the
// dispatcher calls into it only on processors that have both.

#include "LstmSimd.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

namespace zandek::lstm
{
namespace
{
// Integers travel between these operations as raw bits inside a float register, so a result of
// roundToInteger may go only to integerToFloat or scaleByPowerOfTwo; as a float it is meaningless.
struct Avx2
{
    using reg = __m256;
    static constexpr int width = 8;
    static constexpr bool splatHidden = false;
    static constexpr int accumulatorsPerPass = 10;
    static constexpr bool overlapExponentials = true;
    static constexpr bool stereoSharesWeights = true;

    // The address must be a multiple of 32 bytes; this load and the store below fault on any
    // other.
    static reg load (const float* p) noexcept { return _mm256_load_ps (p); }
    static void store (float* p, reg v) noexcept { _mm256_store_ps (p, v); }
    static reg broadcast (const float* p) noexcept { return _mm256_broadcast_ss (p); }
    static reg set (float v) noexcept { return _mm256_set1_ps (v); }
    static reg add (reg a, reg b) noexcept { return _mm256_add_ps (a, b); }
    static reg sub (reg a, reg b) noexcept { return _mm256_sub_ps (a, b); }
    static reg mul (reg a, reg b) noexcept { return _mm256_mul_ps (a, b); }
    // Fused, so a * b + c is rounded once, and the last bits can differ from a separate multiply
    // and add.
    static reg madd (reg a, reg b, reg c) noexcept { return _mm256_fmadd_ps (a, b, c); }

    static reg clampNumber (reg x, float low, float high) noexcept
    {
        // vmaxps returns its second operand when either is not a number.
        return _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (low)), _mm256_set1_ps (high));
    }

    static reg div (reg a, reg b) noexcept { return _mm256_div_ps (a, b); }

    static reg roundToInteger (reg x) noexcept { return _mm256_castsi256_ps (_mm256_cvtps_epi32 (x)); }
    static reg integerToFloat (reg n) noexcept { return _mm256_cvtepi32_ps (_mm256_castps_si256 (n)); }

    static reg scaleByPowerOfTwo (reg p, reg n) noexcept
    {
        // Adding n to the exponent field multiplies p by 2^n: 1.5 is 0x3fc00000, n = 3 adds
        // 0x01800000, and 0x41400000 is 12. Nothing checks for overflow, so the result has to stay
        // a normal float.
        const auto exponent = _mm256_slli_epi32 (_mm256_castps_si256 (n), 23);
        return _mm256_castsi256_ps (_mm256_add_epi32 (_mm256_castps_si256 (p), exponent));
    }

    static float sum (reg v) noexcept
    {
        auto quad = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        quad = _mm_add_ps (quad, _mm_movehl_ps (quad, quad));
        return _mm_cvtss_f32 (_mm_add_ss (quad, _mm_shuffle_ps (quad, quad, 1)));
    }
};

// As a compile-time constant, the table needs no start-up code, which here could use AVX2 before
// the processor has been checked.
constexpr KernelSet avx2Set = makeKernelSet<Avx2> ("avx2");
} // namespace

const KernelSet* avx2KernelSetIfBuilt() noexcept
{
    // Tells only that the kernels were compiled in; avx2Kernels asks the processor before it calls
    // this.
    return &avx2Set;
}
} // namespace zandek::lstm

#else

namespace zandek::lstm
{
const KernelSet* avx2KernelSetIfBuilt() noexcept
{
    // Keeps the symbol defined in builds without the two flags; the null makes bestKernels fall
    // back to the baseline.
    return nullptr;
}
} // namespace zandek::lstm

#endif
