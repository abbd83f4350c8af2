// Checks the baseline LSTM kernel set of whatever architecture this is compiled
// for (SSE2 on x86-64, NEON on arm64) against a double-precision network, with
// no framework around it, so that it can be cross-compiled and run under an
// emulator. scripts/neon-check.sh builds and runs it both ways.
//
// Prints one line per check, the worst error against double precision, the
// wall time, and exits non-zero if any check failed.

#include "DoubleLstm.h"
#include "lstm/LstmKernels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace lstm = zandek::lstm;
using lstm::gateRows;
using lstm::hiddenSize;

// ---------------------------------------------------------------------------
// Reporting

int checksPassed = 0, checksFailed = 0;

/** Collects the failures of one named check and prints its verdict. */
class Check
{
public:
    explicit Check (std::string checkName)
        : name (std::move (checkName))
    {
    }

    ~Check()
    {
        if (failures == 0)
        {
            ++checksPassed;
            std::printf ("ok    %s\n", name.c_str());
        }
        else
        {
            ++checksFailed;
            std::printf ("FAIL  %s (%d failures)\n", name.c_str(), failures);
        }
        std::fflush (stdout);
    }

    Check (const Check&) = delete;
    Check& operator= (const Check&) = delete;

    /** Records a failure unless ok; prints only the first few, which is where
        a kernel fault shows itself. */
    __attribute__ ((format (printf, 3, 4))) bool expect (bool ok, const char* format, ...)
    {
        if (!ok && ++failures <= 5)
        {
            std::printf ("      %s: ", name.c_str());
            std::va_list args;
            va_start (args, format);
            std::vprintf (format, args);
            va_end (args);
            std::printf ("\n");
        }
        return ok;
    }

private:
    std::string name;
    int failures = 0;
};

// ---------------------------------------------------------------------------
// Test material

/** std::normal_distribution differs between standard libraries; this does
    not, so both architectures check the same weights and signals. */
class Gaussian
{
public:
    explicit Gaussian (std::uint32_t seed)
        : rng (seed)
    {
    }

    double operator()()
    {
        const auto u1 = (double (rng()) + 1.0) / 4294967296.0;
        const auto u2 = double (rng()) / 4294967296.0;
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * 3.141592653589793 * u2);
    }

private:
    std::mt19937 rng;
};

/** Music-like material: decaying partials over noise with loud and quiet
    passages, peaking a little above full scale. */
std::vector<float> testSignal (int numSamples, std::uint32_t seed)
{
    Gaussian noise (seed);
    std::vector<float> x (static_cast<std::size_t> (numSamples));
    const auto twoPi = 2.0 * 3.141592653589793;

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const auto t = double (i) / 48000.0;
        const auto envelope =
            std::exp (-std::fmod (t, 0.5) * 6.0) * (0.3 + 0.7 * std::abs (std::sin (t * 0.7)));
        const auto tone = std::sin (twoPi * 110.0 * t) + 0.5 * std::sin (twoPi * 331.0 * t) +
                          0.25 * std::sin (twoPi * 1997.0 * t);
        x[i] = float (1.1 * envelope * tone / 1.75 + 0.003 * noise());
    }

    return x;
}

using Network = zandek::exact::DoubleLstmWeights;

/** Random weights a little smaller than trained models have (their input
    weights spread near 1.7, recurrent ones near 0.35), with gate biases of a
    few units and a few units whose forget gate sits close to 1: their cells
    remember for thousands of samples, which is where errors in the gates add
    up. At the full trained spread some random networks are so sensitive that
    float rounding alone moves them by 1e-4, in the scalar reference kernels
    as much as in the SIMD ones; trained networks are not. Even at this
    spread a seed now and then gives such a network, so the seeds below are
    ones whose scalar float run stays near 5e-7 of double precision. */
Network randomNetwork (int inputs, std::uint32_t seed)
{
    Gaussian g (seed);
    auto asFloat = [] (double v) { return double (float (v)); };

    Network n;
    n.inputs = inputs;
    n.inputWeights.resize (std::size_t (inputs * gateRows));
    n.hiddenWeights.resize (std::size_t (hiddenSize * gateRows));
    n.bias.resize (std::size_t (gateRows));
    n.dense.resize (std::size_t (hiddenSize));

    for (auto& w : n.inputWeights)
        w = asFloat (1.0 * g());
    for (auto& w : n.hiddenWeights)
        w = asFloat (0.2 * g());
    for (auto& b : n.bias)
        b = asFloat (1.0 * g());

    const int longMemoryUnits[] = { 3, 17, 29, 38 };
    for (const auto unit : longMemoryUnits)
    {
        n.bias[std::size_t (lstm::forgetGate * hiddenSize + unit)] = asFloat (7.0 + 0.5 * g());
        n.bias[std::size_t (lstm::inputGate * hiddenSize + unit)] = asFloat (-4.0 + 0.5 * g());
        for (int k = 0; k < hiddenSize; ++k)
            n.hiddenWeights[std::size_t (k * gateRows + lstm::forgetGate * hiddenSize + unit)] *= 0.1;
    }

    for (auto& w : n.dense)
        w = asFloat (0.12 * g());
    n.denseBias = asFloat (0.02 * g());
    return n;
}

using BlockPtr = std::unique_ptr<lstm::WeightBlock, lstm::WeightBlock::Deleter>;

/** The network in the runtime's stored form, filled the way the model loader
    fills it: rows regrouped and scaled into exponents. */
BlockPtr makeBlock (const Network& n)
{
    BlockPtr block (lstm::WeightBlock::create (n.inputs));

    for (int r = 0; r < gateRows; ++r)
    {
        const auto gate = r / hiddenSize, unit = r % hiddenSize;
        const auto row = lstm::storedRow (gate, unit);
        const auto scale = lstm::gateScale (gate);

        for (int j = 0; j < n.inputs; ++j)
            block->inputColumn (j)[row] = float (n.inputWeights[std::size_t (j * gateRows + r)]) * scale;
        for (int k = 0; k < hiddenSize; ++k)
            block->hiddenColumn (k)[row] = float (n.hiddenWeights[std::size_t (k * gateRows + r)]) * scale;
        block->bias()[row] = float (n.bias[std::size_t (r)]) * scale;
    }

    for (int k = 0; k < hiddenSize; ++k)
        block->dense()[k] = float (n.dense[std::size_t (k)]);
    block->setDenseBias (float (n.denseBias));
    block->seal();
    return block;
}

using DoubleNetwork = zandek::exact::DoubleLstm;

/** What the network sees of a sample: a non-finite one counts as silence. */
double networkInput (float x)
{
    return std::isfinite (x) ? double (x) : 0.0;
}

const lstm::KernelSet& kernels()
{
    return lstm::baselineKernels();
}

const char* expectedBaselineName()
{
#if defined(__aarch64__)
    return "neon";
#elif defined(__x86_64__) && defined(__SSE2__)
    return "sse2";
#else
    return "scalar";
#endif
}

double worstError = 0.0;

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

bool sameBits (const lstm::State& a, const lstm::State& b)
{
    return std::memcmp (&a, &b, sizeof (lstm::State)) == 0;
}

/** Feeds the plain kernel [pos, end) in the given uneven block sizes, so that
    every call continues the state the previous one left. */
void runPlainInBlocks (const lstm::WeightBlock& w, lstm::State& s, const std::vector<float>& in,
                       std::vector<float>& out)
{
    const int blockSizes[] = { 1, 2, 31, 64, 511, 4096, 7 };
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < in.size(); ++b)
    {
        const auto n = std::min (std::size_t (blockSizes[b % 7]), in.size() - pos);
        kernels().plain (w, s, in.data() + pos, out.data() + pos, int (n));
        pos += n;
    }
}

/** The conditioning values of a sequence of 10 ms blocks: a held value most
    of the time, and every fifth block a ramp to a new one, as a turned knob
    gives. */
struct ConditionedBlock
{
    int length;
    lstm::ConditionRamp ramp;
};

std::vector<ConditionedBlock> conditionBlocks (int numSamples, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::vector<ConditionedBlock> blocks;
    float value = 0.25f;

    for (int pos = 0; pos < numSamples; pos += 480)
    {
        const auto n = std::min (480, numSamples - pos);
        lstm::ConditionRamp ramp;
        if (blocks.size() % 5 == 4)
        {
            const auto target = float (rng() % 1001) / 1000.0f;
            ramp = { value, (target - value) / float (n), target, true };
            value = target;
        }
        else
        {
            ramp.value = value;
        }
        blocks.push_back ({ n, ramp });
    }

    return blocks;
}

float conditionAt (const lstm::ConditionRamp& ramp, int i)
{
    return ramp.ramping ? ramp.start + float (i + 1) * ramp.step : ramp.value;
}

// ---------------------------------------------------------------------------
// Checks

constexpr double tolerance = 1.0e-5;

/** Samples of material for the comparisons with double precision. */
int comparisonLength = 480000;

void checkTheBaselineIsTheSimdSet()
{
    Check check ("the baseline kernel set is this architecture's SIMD set");
    check.expect (std::strcmp (kernels().name, expectedBaselineName()) == 0,
                  "baseline is \"%s\", expected \"%s\"", kernels().name, expectedBaselineName());
}

/** Compares out[i] with the double network plus skip path; returns the worst error. */
double compareWithDouble (Check& check, DoubleNetwork& exact, const std::vector<float>& in,
                          const std::vector<float>& out)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const double x[] = { double (in[i]) };
        const auto error = std::abs (double (out[i]) - (exact.step (x) + double (in[i])));
        worst = std::max (worst, error);
        check.expect (error <= tolerance, "sample %zu off by %.3g", i, error);
    }
    return worst;
}

std::string comparisonName (const char* call)
{
    char text[160];
    std::snprintf (text, sizeof (text), "%s: %g s within 1e-5 of double precision", call,
                   double (comparisonLength) / 48000.0);
    return text;
}

void checkPlainAndStereoAgainstDoublePrecision()
{
    const auto network = randomNetwork (1, 101);
    const auto block = makeBlock (network);
    const auto left = testSignal (comparisonLength, 1), right = testSignal (comparisonLength, 2);

    std::vector<float> plainOut (left.size());
    lstm::State plainState{};
    runPlainInBlocks (*block, plainState, left, plainOut);

    {
        Check check (comparisonName ("plain call"));
        DoubleNetwork exact (network);
        const auto worst = compareWithDouble (check, exact, left, plainOut);
        std::printf ("      worst error %.3g\n", worst);
        worstError = std::max (worstError, worst);
    }

    // The left channel carries the plain call's material and must give its
    // output bit for bit, so only the right one needs a double run of its own.
    auto stereoLeft = left, stereoRight = right;
    lstm::State stateLeft{}, stateRight{};
    for (std::size_t pos = 0; pos < left.size(); pos += 512)
    {
        const auto n = int (std::min (std::size_t (512), left.size() - pos));
        kernels().stereo (*block, stateLeft, stateRight, stereoLeft.data() + pos, stereoLeft.data() + pos,
                          stereoRight.data() + pos, stereoRight.data() + pos, n);
    }

    {
        Check check (comparisonName ("stereo call"));
        check.expect (sameBits (stereoLeft, plainOut), "left channel differs from the plain call");
        DoubleNetwork exact (network);
        const auto worst = compareWithDouble (check, exact, right, stereoRight);
        std::printf ("      worst error %.3g (right channel)\n", worst);
        worstError = std::max (worstError, worst);
    }
}

void checkConditionedAgainstDoublePrecision()
{
    Check check (comparisonName ("conditioned call, with ramps,"));
    const auto network = randomNetwork (2, 202);
    const auto block = makeBlock (network);
    const auto input = testSignal (comparisonLength, 3);
    std::vector<float> out (input.size());
    lstm::State state{};
    DoubleNetwork exact (network);

    double worst = 0.0;
    std::size_t pos = 0;
    for (const auto& b : conditionBlocks (comparisonLength, 7))
    {
        kernels().conditioned (*block, state, input.data() + pos, out.data() + pos, b.length, b.ramp);
        for (int i = 0; i < b.length; ++i, ++pos)
        {
            const double x[] = { double (input[pos]), double (conditionAt (b.ramp, i)) };
            const auto error = std::abs (double (out[pos]) - (exact.step (x) + double (input[pos])));
            worst = std::max (worst, error);
            check.expect (error <= tolerance, "sample %zu off by %.3g", pos, error);
        }
    }

    std::printf ("      worst error %.3g\n", worst);
    worstError = std::max (worstError, worst);
}

/** Two states driven apart by different material. */
std::pair<lstm::State, lstm::State> warmedStates (const lstm::WeightBlock& w)
{
    lstm::State a{}, b{};
    auto first = testSignal (300, 11), second = testSignal (300, 12);
    kernels().plain (w, a, first.data(), first.data(), int (first.size()));
    kernels().plain (w, b, second.data(), second.data(), int (second.size()));
    return { a, b };
}

void checkStereoEqualsTwoMonoCalls()
{
    Check check ("stereo call is bitwise two plain calls, also in place and in one buffer");
    const auto network = randomNetwork (1, 303);
    const auto block = makeBlock (network);
    const auto [warmLeft, warmRight] = warmedStates (*block);
    const auto left = testSignal (2001, 13), right = testSignal (2001, 14);
    const auto n = int (left.size());

    std::vector<float> monoLeft (left.size()), monoRight (right.size());
    auto monoStateLeft = warmLeft, monoStateRight = warmRight;
    kernels().plain (*block, monoStateLeft, left.data(), monoLeft.data(), n);
    kernels().plain (*block, monoStateRight, right.data(), monoRight.data(), n);
    check.expect (!sameBits (monoLeft, monoRight), "the two channels should differ");

    {
        std::vector<float> outLeft (left.size()), outRight (right.size());
        auto l = warmLeft, r = warmRight;
        kernels().stereo (*block, l, r, left.data(), outLeft.data(), right.data(), outRight.data(), n);
        check.expect (sameBits (outLeft, monoLeft) && sameBits (outRight, monoRight),
                      "separate buffers differ");
        check.expect (sameBits (l, monoStateLeft) && sameBits (r, monoStateRight), "states differ");
    }
    {
        // Each channel in place, both in one buffer.
        std::vector<float> buffer (left);
        buffer.insert (buffer.end(), right.begin(), right.end());
        auto* bufferRight = buffer.data() + left.size();
        auto l = warmLeft, r = warmRight;
        kernels().stereo (*block, l, r, buffer.data(), buffer.data(), bufferRight, bufferRight, n);
        check.expect (std::memcmp (buffer.data(), monoLeft.data(), left.size() * sizeof (float)) == 0 &&
                          std::memcmp (bufferRight, monoRight.data(), right.size() * sizeof (float)) == 0,
                      "in place in one buffer differs");
    }
    {
        // Both channels read and write the very same samples: each input is
        // read before either output overwrites it, and the right channel's
        // output is the one left behind.
        std::vector<float> expectedBuffer (left.size()), ignored (left.size());
        auto expectedLeft = warmLeft, expectedRight = warmRight;
        kernels().plain (*block, expectedLeft, left.data(), ignored.data(), n);
        kernels().plain (*block, expectedRight, left.data(), expectedBuffer.data(), n);

        auto buffer = left;
        auto l = warmLeft, r = warmRight;
        kernels().stereo (*block, l, r, buffer.data(), buffer.data(), buffer.data(), buffer.data(), n);
        check.expect (sameBits (buffer, expectedBuffer), "shared buffer: right channel's output differs");
        check.expect (sameBits (l, expectedLeft) && sameBits (r, expectedRight),
                      "shared buffer: states differ");
    }
}

void checkBlockingInPlaceAndReset()
{
    Check check ("block splits, in-place calls and a zeroed state change no bit");
    const auto plainBlock = makeBlock (randomNetwork (1, 404));
    const auto conditionedBlock = makeBlock (randomNetwork (2, 405));
    const auto input = testSignal (3000, 15);
    const auto n = int (input.size());
    lstm::ConditionRamp held;
    held.value = 0.6f;

    auto runPlain = [&] (lstm::State& s, std::vector<float> x)
    {
        kernels().plain (*plainBlock, s, x.data(), x.data(), int (x.size()));
        return x;
    };
    auto runConditioned = [&] (lstm::State& s, std::vector<float> x)
    {
        kernels().conditioned (*conditionedBlock, s, x.data(), x.data(), int (x.size()), held);
        return x;
    };

    // One call against many uneven ones, and in place against separate buffers.
    lstm::State whole{}, split{};
    std::vector<float> separate (input.size());
    kernels().plain (*plainBlock, whole, input.data(), separate.data(), n);
    std::vector<float> splitOut (input.size());
    runPlainInBlocks (*plainBlock, split, input, splitOut);
    check.expect (sameBits (splitOut, separate), "plain: block splits differ");
    check.expect (sameBits (whole, split), "plain: states differ after block splits");

    lstm::State inPlaceState{};
    check.expect (sameBits (runPlain (inPlaceState, input), separate), "plain: in place differs");

    lstm::State conditionedWhole{}, conditionedSplit{};
    std::vector<float> conditionedSeparate (input.size());
    kernels().conditioned (*conditionedBlock, conditionedWhole, input.data(), conditionedSeparate.data(), n,
                           held);
    auto conditionedInPlace = input;
    for (int pos = 0; pos < n; pos += 700)
        kernels().conditioned (*conditionedBlock, conditionedSplit, conditionedInPlace.data() + pos,
                               conditionedInPlace.data() + pos, std::min (700, n - pos), held);
    check.expect (sameBits (conditionedInPlace, conditionedSeparate), "conditioned: split in place differs");

    // A used state set back to zero answers like a fresh one: the kernels keep
    // nothing of their own between calls.
    const auto probe = testSignal (400, 16);
    lstm::State fresh{}, freshConditioned{};
    const auto expected = runPlain (fresh, probe);
    const auto expectedConditioned = runConditioned (freshConditioned, probe);
    check.expect (!sameBits (runPlain (whole, probe), expected),
                  "plain: a used state should answer differently");

    whole = lstm::State{};
    conditionedWhole = lstm::State{};
    check.expect (sameBits (runPlain (whole, probe), expected),
                  "plain: reset state differs from a fresh one");
    check.expect (sameBits (runConditioned (conditionedWhole, probe), expectedConditioned),
                  "conditioned: reset state differs from a fresh one");

    lstm::State stereoLeft{}, stereoRight{};
    auto left = probe, right = probe;
    kernels().stereo (*plainBlock, stereoLeft, stereoRight, left.data(), left.data(), right.data(),
                      right.data(), int (probe.size()));
    check.expect (sameBits (left, expected) && sameBits (right, expected), "stereo: reset state differs");
}

/** Runs one network a sample per call through material with extreme samples
    and compares output and state with the double network after every step. */
template <typename Step>
void compareStepByStep (Check& check, const Network& network, const std::vector<float>& input,
                        const std::vector<double>& conditions, Step&& kernelStep)
{
    DoubleNetwork exact (network);
    lstm::State state{};

    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const auto x = input[i];
        const double frame[] = { networkInput (x), conditions.empty() ? 0.0 : conditions[i] };
        const auto y = exact.step (frame);
        const auto out = kernelStep (state, x, i);

        if (std::isnan (x))
            check.expect (std::isnan (out), "sample %zu: not-a-number should pass through, got %g", i,
                          double (out));
        else if (std::isinf (x))
            check.expect (out == x, "sample %zu: %g should pass through, got %g", i, double (x),
                          double (out));
        else if (check.expect (std::isfinite (out), "sample %zu (%g): output %g", i, double (x),
                               double (out)) &&
                 std::abs (x) < 16.0f)
            check.expect (std::abs (double (out) - (y + double (x))) <= tolerance, "sample %zu off by %.3g",
                          i, std::abs (double (out) - (y + double (x))));

        for (std::size_t u = 0; u < std::size_t (hiddenSize); ++u)
        {
            const auto hError = std::abs (double (state.h[u]) - exact.h[u]);
            const auto cError =
                std::abs (double (state.c[u]) - exact.c[u]) / std::max (1.0, std::abs (exact.c[u]));
            check.expect (std::isfinite (state.h[u]) && std::isfinite (state.c[u]) && hError <= tolerance &&
                              cError <= tolerance,
                          "sample %zu (%g), unit %zu: h %g (exact %g), c %g (exact %g)", i, double (x), u,
                          double (state.h[u]), exact.h[u], double (state.c[u]), exact.c[u]);
        }
    }
}

std::vector<float> withExtremeSamples (std::uint32_t seed)
{
    auto x = testSignal (1200, seed);
    const auto nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<std::size_t, float> extremes[] = {
        { 100, 1.0e30f }, { 101, -1.0e30f }, { 300, 3.0e38f },  { 301, -3.0e38f },
        { 302, 3.0e38f }, { 500, nan },      { 501, -nan },     { 700, inf },
        { 701, -inf },    { 702, nan },      { 900, 4.0e4f },   { 901, -4.0e4f },
        { 902, 1.0e30f }, { 903, -inf },     { 904, -3.0e38f }, { 905, nan },
    };
    for (const auto& [index, value] : extremes)
        x[index] = value;
    return x;
}

void checkExtremeSamples()
{
    const auto input = withExtremeSamples (17);

    {
        Check check ("plain call: huge and non-finite samples saturate the gates like the exact functions");
        const auto network = randomNetwork (1, 505);
        const auto block = makeBlock (network);
        compareStepByStep (check, network, input, {},
                           [&] (lstm::State& s, float x, std::size_t)
                           {
                               float out = 0.0f;
                               kernels().plain (*block, s, &x, &out, 1);
                               return out;
                           });
    }
    {
        // Not-a-number conditioning counts as 0, like a non-finite sample.
        Check check ("conditioned call: huge and non-finite samples and conditions");
        const auto network = randomNetwork (2, 506);
        const auto block = makeBlock (network);
        std::vector<lstm::ConditionRamp> ramps (input.size());
        std::vector<double> conditions (input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            ramps[i].value = i % 400 == 250 ? std::numeric_limits<float>::quiet_NaN() : float (i % 7) / 6.0f;
            conditions[i] = networkInput (ramps[i].value);
        }
        compareStepByStep (check, network, input, conditions,
                           [&] (lstm::State& s, float x, std::size_t i)
                           {
                               float out = 0.0f;
                               kernels().conditioned (*block, s, &x, &out, 1, ramps[i]);
                               return out;
                           });
    }
    {
        Check check ("stereo call: huge and non-finite samples, one channel at a time");
        const auto network = randomNetwork (1, 507);
        const auto block = makeBlock (network);
        const auto clean = testSignal (int (input.size()), 18);
        lstm::State cleanState{}, cleanAlone{};
        compareStepByStep (check, network, input, {},
                           [&] (lstm::State& s, float x, std::size_t i)
                           {
                               // The extreme samples go left, the right channel
                               // must not notice them.
                               float left = x, right = clean[i];
                               kernels().stereo (*block, s, cleanState, &left, &left, &right, &right, 1);
                               float expectedRight = 0.0f;
                               kernels().plain (*block, cleanAlone, &clean[i], &expectedRight, 1);
                               check.expect (std::memcmp (&right, &expectedRight, sizeof (float)) == 0,
                                             "sample %zu: right channel %g, alone %g", i, double (right),
                                             double (expectedRight));
                               return left;
                           });
    }
}
} // namespace

/** Usage: LstmKernelCheck [seconds], the length of the material compared with
    double precision (10 s by default; an emulator may need less). */
int main (int argc, char** argv)
{
    const auto start = std::chrono::steady_clock::now();
    if (argc > 1)
    {
        const auto seconds = std::atof (argv[1]);
        if (!(seconds >= 0.01 && seconds <= 600.0))
        {
            std::fprintf (stderr, "seconds must lie between 0.01 and 600, not \"%s\"\n", argv[1]);
            return 2;
        }
        comparisonLength = int (seconds * 48000.0);
    }

    std::printf ("LSTM kernel check, baseline set \"%s\"\n", kernels().name);

    checkTheBaselineIsTheSimdSet();
    checkStereoEqualsTwoMonoCalls();
    checkBlockingInPlaceAndReset();
    checkExtremeSamples();
    checkPlainAndStereoAgainstDoublePrecision();
    checkConditionedAgainstDoublePrecision();

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf ("worst error against double precision: %.3g\n", worstError);
    std::printf ("wall time: %.1f s\n", elapsed.count());
    std::printf ("%s: %d passed, %d failed\n", kernels().name, checksPassed, checksFailed);
    return checksFailed == 0 ? 0 : 1;
}
