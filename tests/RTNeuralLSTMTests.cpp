/*
 * Checks an LSTM audio runtime against outputs recorded from PyTorch and against a
 * double-precision network built from the same model text, then checks its rules for conditioning
 * ramps, reset, copies, stereo calls, memory and model files. Tests on LstmKernelTest run once for
 * each kernel set that allKernelSets() returns. Model text goes through loadedModel() into an
 * RT_LSTM, whose recurrent state then advances with the samples it processes. Comparisons
 * therefore need objects with the same history, and many tests copy a model before running it.
 * Bad-file tests edit the parsed fixture and load the result.
 */
#include "DoubleLstm.h"
#include "RTNeuralLSTM.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using json = nlohmann::json;
namespace lstm = zandek::lstm;

// Binary mode keeps the bytes as stored, which matters because the same helper also reads the
// binary reference file. A file that cannot be opened throws, so it is not mistaken for an empty
// model.
std::string readTextFile (const std::string& relativePath)
{
    std::ifstream stream (std::string (ZANDEK_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    if (!stream)
        throw std::runtime_error ("cannot open " + relativePath);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

const std::string& plainModelText()
{
    // The function-local static reads the file on first use and keeps it for the rest of the run,
    // so tests may hold pointers to the returned string.
    static const auto text = readTextFile ("tests/data/runtime_fixture_plain.json");
    return text;
}

const std::string& conditionedModelText()
{
    static const auto text = readTextFile ("tests/data/runtime_fixture_conditioned.json");
    return text;
}

const json& expectedOutputs()
{
    static const auto doc = json::parse (readTextFile ("tests/data/runtime_fixture_expected.json"));
    return doc;
}

// Load errors leave as exceptions, which the bad-file tests rely on. The model is returned by
// value, so each caller owns its recurrent state.
RT_LSTM loadedModel (const std::string& text)
{
    RT_LSTM model;
    model.load_json (text.data(), text.size());
    return model;
}

// The samples are taken by value and processed in place, which leaves the caller's input intact.
// The model is taken by reference: its state advances, and a second call continues where the first
// ended.
std::vector<float> processPlain (RT_LSTM& model, std::vector<float> samples)
{
    model.process (samples.data(), samples.data(), int (samples.size()));
    return samples;
}

/** Music-like test signal: decaying partials over noise with loud and quiet
    passages, peaking a little above full scale. */
std::vector<float> testSignal (int numSamples, unsigned seed)
{
    // One seed gives the same signal within a run, which is what the tests need. The standard does
    // not fix the algorithm of normal_distribution, so the noise may differ between standard
    // libraries and must not be compared with stored output.
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (numSamples));
    const double rate = 48000.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / rate;
        // Restarts every half second, or 24000 samples. The decay runs from 1 down to exp(-3),
        // about 0.05, within each bar.
        const auto bar = std::fmod (t, 0.5);
        const auto envelope = std::exp (-bar * 6.0) * (0.3 + 0.7 * std::abs (std::sin (t * 0.7)));
        const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) +
                          0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t) +
                          0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 1997.0 * t);
        // The partials have amplitudes 1, 0.5 and 0.25, so dividing by their sum of 1.75 keeps the
        // tone within 1 and the factor 1.1 sets the peak before noise.
        x[size_t (i)] = float (1.1 * envelope * tone / 1.75) + 0.003f * noise (rng);
    }

    return x;
}

/** The network in double precision, read straight from the model file in
    PyTorch's own layout: the yardstick for the runtime's approximations. */
zandek::exact::DoubleLstm doubleReference (const std::string& modelText)
{
    const auto doc = json::parse (modelText);
    const auto& sd = doc.at ("state_dict");
    zandek::exact::DoubleLstmWeights w;
    w.inputs = doc.at ("model_data").at ("input_size").get<int>();
    const auto wih = sd.at ("rec.weight_ih_l0").get<std::vector<std::vector<double>>>();
    const auto whh = sd.at ("rec.weight_hh_l0").get<std::vector<std::vector<double>>>();
    const auto bih = sd.at ("rec.bias_ih_l0").get<std::vector<double>>();
    const auto bhh = sd.at ("rec.bias_hh_l0").get<std::vector<double>>();
    const auto rows = size_t (lstm::gateRows);
    w.inputWeights.resize (size_t (w.inputs) * rows);
    w.hiddenWeights.resize (size_t (lstm::hiddenSize) * rows);
    // The file stores one list per gate row, while the reference wants all rows of one input
    // together. With 160 rows, wih[3][1] lands at index 1 * 160 + 3 = 163.
    for (size_t r = 0; r < rows; ++r)
    {
        for (size_t j = 0; j < size_t (w.inputs); ++j)
            w.inputWeights[j * rows + r] = wih[r][j];
        for (size_t k = 0; k < size_t (lstm::hiddenSize); ++k)
            w.hiddenWeights[k * rows + r] = whh[r][k];
        // The two biases are added in single precision and only then widened, so the reference
        // works with the float-rounded sum and not with the more exact double one.
        w.bias.push_back (double (float (bih[r]) + float (bhh[r])));
    }
    // The dense layer has one output, so its weight is a matrix with a single row and its bias a
    // list with a single element; at (0) unwraps both.
    w.dense = sd.at ("lin.weight").at (0).get<std::vector<double>>();
    w.denseBias = sd.at ("lin.bias").at (0).get<double>();
    return zandek::exact::DoubleLstm (std::move (w));
}

std::vector<const lstm::KernelSet*> allKernelSets()
{
    // avx2Kernels() may return null, and two getters may return the same set. Both cases are
    // dropped here, since a repeated set would give two test instances the same name, which
    // GoogleTest rejects.
    std::vector<const lstm::KernelSet*> sets{ &lstm::referenceKernels() };
    for (const auto* set : { &lstm::baselineKernels(), lstm::avx2Kernels() })
        if (set != nullptr && std::find (sets.begin(), sets.end(), set) == sets.end())
            sets.push_back (set);
    return sets;
}

// GoogleTest appends this to the test name, so set names must be unique and consist of letters,
// digits and underscores.
std::string kernelName (const testing::TestParamInfo<const lstm::KernelSet*>& info)
{
    return info.param->name;
}

// ---------------------------------------------------------------------------
// Numerical behaviour, for every kernel set the processor can run

class LstmKernelTest : public testing::TestWithParam<const lstm::KernelSet*>
{
protected:
    // Installs the kernel set under test after loading. A kernel test that called loadedModel()
    // alone would run whatever set the object picks for itself.
    RT_LSTM load (const std::string& text) const
    {
        auto model = loadedModel (text);
        model.setKernels (*GetParam());
        return model;
    }
};

TEST_P (LstmKernelTest, PlainModelMatchesPyTorch)
{
    const auto& expected = expectedOutputs().at ("plain");
    const auto input = expected.at ("input").get<std::vector<float>>();
    const auto reference = expected.at ("output").get<std::vector<float>>();
    auto model = load (plainModelText());

    // Uneven block sizes check that the state carries over between calls.
    std::vector<float> output (input.size());
    const int blockSizes[] = { 1, 2, 31, 64, 511 };
    // The five sizes add up to 609 samples before the cycle repeats, and the minimum cuts the last
    // block to what is left. The modulus has to match the length of the array.
    for (size_t pos = 0, b = 0; pos < input.size(); ++b)
    {
        const auto n = std::min (size_t (blockSizes[b % 5]), input.size() - pos);
        model.process (input.data() + pos, output.data() + pos, int (n));
        pos += n;
    }

    // Stops at the first bad sample, because an error in the recurrent state tends to spread to
    // the samples after it.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], reference[i], 1.0e-5) << "sample " << i;
}

TEST_P (LstmKernelTest, ConditionedModelMatchesPyTorchThroughRamps)
{
    const auto& expected = expectedOutputs().at ("conditioned");
    const auto input = expected.at ("input").get<std::vector<float>>();
    const auto reference = expected.at ("output").get<std::vector<float>>();
    auto model = load (conditionedModelText());
    // Checked first because the conditioned call passes audio through on a one-input model, which
    // would surface below only as a confusing sample mismatch.
    ASSERT_EQ (model.input_size, 2);

    std::vector<float> output (input.size());
    size_t pos = 0;
    // Each entry holds a length and a conditioning value. The lengths are part of the expected
    // result: a ramp is spread over its block, so other block boundaries would give other samples.
    for (const auto& block : expected.at ("blocks"))
    {
        const auto n = block.at (0).get<int>();
        model.process (input.data() + pos, block.at (1).get<float>(), output.data() + pos, n);
        pos += size_t (n);
    }
    // The blocks must cover the whole input, or the untouched zeros at the end of output would be
    // compared.
    ASSERT_EQ (pos, input.size());

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], reference[i], 1.0e-5) << "sample " << i;
}

TEST_P (LstmKernelTest, TenSecondsStayWithinToleranceOfDoublePrecision)
{
    // 480000 samples are ten seconds at the signal's 48 kHz rate, long enough for small errors fed
    // back through the state to build up if they are going to.
    const auto input = testSignal (480000, 3);
    auto reference = doubleReference (plainModelText());
    auto model = load (plainModelText());
    const auto output = processPlain (model, input);

    double worst = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double x[] = { double (input[i]) };
        // step() gives the network's part alone, while the runtime's output includes the dry
        // input, so the input is added here.
        const auto exact = reference.step (x) + double (input[i]);
        worst = std::max (worst, std::abs (double (output[i]) - exact));
    }

    // An absolute bound, about 100 dB below full scale.
    EXPECT_LE (worst, 1.0e-5);
}

TEST_P (LstmKernelTest, InPlaceGivesTheSameResultAsSeparateBuffers)
{
    const auto input = testSignal (4000, 5);

    for (const auto* text : { &plainModelText(), &conditionedModelText() })
    {
        auto separate = load (*text);
        auto inPlace = load (*text);
        std::vector<float> out (input.size()), buffer = input;

        for (size_t pos = 0; pos < input.size(); pos += 250)
        {
            // Yields 0, 0.25, 0.5, 0.75 and then 0 again, so each block after the first starts a
            // new ramp.
            const auto cond = float (pos % 1000) / 1000.0f;
            // The call form has to match the input count. With the wrong one both models would
            // copy their input and the comparison would hold without any network having run.
            if (separate.input_size == 1)
            {
                separate.process (input.data() + pos, out.data() + pos, 250);
                inPlace.process (buffer.data() + pos, buffer.data() + pos, 250);
            }
            else
            {
                separate.process (input.data() + pos, cond, out.data() + pos, 250);
                inPlace.process (buffer.data() + pos, cond, buffer.data() + pos, 250);
            }
        }

        // Exact equality is meant: writing over the input must not change a single bit.
        EXPECT_EQ (out, buffer);
    }
}

TEST_P (LstmKernelTest, StereoCallEqualsTwoMonoCalls)
{
    const auto left = testSignal (3001, 11), right = testSignal (3001, 12);
    auto monoLeft = load (plainModelText());
    auto monoRight = load (plainModelText());
    // The stereo pair are copies of the mono pair taken before any audio, and both pairs get the
    // same warm-up, so each channel enters the comparison with equal state.
    auto stereoLeft = monoLeft, stereoRight = monoRight;

    // Warm the states apart first so the two channels really differ.
    processPlain (monoLeft, testSignal (100, 1));
    processPlain (monoRight, testSignal (100, 2));
    processPlain (stereoLeft, testSignal (100, 1));
    processPlain (stereoRight, testSignal (100, 2));

    std::vector<float> monoOutLeft (left.size()), monoOutRight (right.size());
    auto stereoOutLeft = left, stereoOutRight = right;
    monoLeft.process (left.data(), monoOutLeft.data(), int (left.size()));
    monoRight.process (right.data(), monoOutRight.data(), int (right.size()));

    // 3001 samples in blocks of 1000 leave a last block of one sample, which covers the shortest
    // stereo call.
    for (size_t pos = 0; pos < left.size(); pos += 1000)
    {
        const auto n = int (std::min (size_t (1000), left.size() - pos));
        RT_LSTM::processStereo (stereoLeft, stereoRight, stereoOutLeft.data() + pos,
                                stereoOutLeft.data() + pos, stereoOutRight.data() + pos,
                                stereoOutRight.data() + pos, n);
    }

    EXPECT_EQ (stereoOutLeft, monoOutLeft);
    EXPECT_EQ (stereoOutRight, monoOutRight);
    // Makes sure the channels differ, since swapped channels could not be noticed if both outputs
    // were equal.
    EXPECT_NE (stereoOutLeft, stereoOutRight);
}

TEST_P (LstmKernelTest, NonFiniteSamplesPassThroughWithoutSpoilingTheState)
{
    const auto clean = testSignal (600, 8);
    auto withZero = clean, withBad = clean;
    // The reference gets zeros exactly where the other model gets a NaN or an infinity. If the
    // rest matches bit for bit, the network saw the bad samples as zeros, although the output at
    // those two places stays non-finite.
    withZero[100] = withZero[300] = 0.0f;
    withBad[100] = std::numeric_limits<float>::quiet_NaN();
    withBad[300] = -std::numeric_limits<float>::infinity();

    auto reference = load (plainModelText());
    auto model = load (plainModelText());
    const auto expected = processPlain (reference, withZero);
    const auto output = processPlain (model, withBad);

    EXPECT_TRUE (std::isnan (output[100]));
    EXPECT_TRUE (std::isinf (output[300]));
    for (size_t i = 0; i < clean.size(); ++i)
    {
        if (i != 100 && i != 300)
        {
            ASSERT_EQ (output[i], expected[i]) << "sample " << i;
        }
    }
}

TEST_P (LstmKernelTest, HugeSamplesSaturateTheGatesLikeTheReference)
{
    // Far beyond full scale the gate sums leave the range in which the fast
    // exponential can build its power of two; the gates must saturate as the
    // exact functions do, and the network recover afterwards.
    auto input = testSignal (1500, 13);
    // Each size comes as a positive and a negative sample in a row, to push the gates to both
    // ends. The largest float is about 3.4e38, so at 3.0e38 a product with a weight above roughly
    // 1.13 already overflows.
    const std::pair<size_t, float> huge[] = { { 200, 1.0e30f },  { 201, -1.0e30f }, { 600, 3.0e38f },
                                              { 601, -3.0e38f }, { 900, 4.0e4f },   { 901, -4.0e4f } };
    for (const auto& [index, value] : huge)
        input[index] = value;

    auto reference = loadedModel (plainModelText());
    reference.setKernels (lstm::referenceKernels());
    auto model = load (plainModelText());
    const auto expected = processPlain (reference, input);
    const auto output = processPlain (model, input);

    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (output[i])) << "sample " << i;
        // Subtracting the input leaves the network's share. At 1.0e30 neighbouring floats lie
        // about 7.6e22 apart, so that share vanishes and both differences are zero there; the
        // samples that follow show whether the state recovered.
        ASSERT_NEAR (output[i] - input[i], expected[i] - input[i], 1.0e-5) << "sample " << i;
    }
}

/** PyTorch's output for every shipped model on one fixed input, written by
    training/export_reference.py: "ZNDKREF1", model count M and sample count N
    (uint32), the input (N floats), then M outputs of N floats, little-endian. */
struct ShippedReference
{
    // outputs[m] belongs to the model file numbered m and has as many samples as input.
    std::vector<float> input;
    std::vector<std::vector<float>> outputs;
};

const ShippedReference& shippedReference()
{
    static const auto reference = []
    {
        const auto data = readTextFile ("tests/data/shipped_model_outputs.bin");
        // The header takes 16 bytes: eight for the mark and four for each count. Checking the size
        // first keeps the two count reads further down inside the data.
        if (data.size() < 16 || data.compare (0, 8, "ZNDKREF1") != 0)
            throw std::runtime_error ("not a reference output file");

        auto readU32 = [&data] (size_t at)
        {
            std::uint32_t v = 0;
            // Builds the value from the lowest byte up, so the host's byte order does not matter.
            // The cast to unsigned char prevents sign extension, which would turn a byte of 0xff
            // into 0xffffffff.
            for (size_t b = 0; b < 4; ++b)
                v |= std::uint32_t (static_cast<unsigned char> (data[at + b])) << (8 * b);
            return v;
        };
        auto readFloats = [&data] (size_t at, size_t count)
        {
            std::vector<float> v (count);
            // Copies the bytes as they are, so unlike the counts the floats need a little-endian
            // host. memcpy also avoids reading floats through a misaligned pointer into the
            // string.
            std::memcpy (v.data(), data.data() + at, count * sizeof (float));
            return v;
        };

        const size_t models = readU32 (8), samples = readU32 (12);
        // The input occupies one slot ahead of the outputs, hence models + 1. For 75 models the
        // size must be 16 + 76 * N * 4 bytes exactly, so surplus data is refused as well.
        if (data.size() != 16 + (models + 1) * samples * sizeof (float))
            throw std::runtime_error ("truncated reference output file");

        ShippedReference r;
        r.input = readFloats (16, samples);
        // Output m starts one slot later than its number suggests: output 0 follows the input at
        // 16 + N * 4.
        for (size_t m = 0; m < models; ++m)
            r.outputs.push_back (readFloats (16 + (m + 1) * samples * sizeof (float), samples));
        return r;
    }();
    return reference;
}

TEST_P (LstmKernelTest, ShippedModelsMatchPyTorch)
{
    const auto& reference = shippedReference();
    const juce::File models (juce::String (ZANDEK_SOURCE_DIR) + "/resources/models");
    // Ties the reference file to the number of models expected, so a stale or partial export stops
    // the test before any file lookup.
    ASSERT_EQ (reference.outputs.size(), 75u);

    for (size_t m = 0; m < reference.outputs.size(); ++m)
    {
        // The two-digit number links a file to its output, so model 7 is looked up as
        // model_07_*.json. The rest of the name is free, but exactly one file may match, or the
        // pairing would be ambiguous.
        const auto files = models.findChildFiles (juce::File::findFiles, false,
                                                  juce::String::formatted ("model_%02d_*.json", int (m)));
        ASSERT_EQ (files.size(), 1) << "model " << m;
        SCOPED_TRACE (files[0].getFileName().toStdString() +
                      " (after changing a model, rerun training/export_reference.py)");

        juce::MemoryBlock block;
        ASSERT_TRUE (files[0].loadFileAsData (block));
        RT_LSTM model;
        model.load_json (block);
        model.setKernels (*GetParam());
        ASSERT_EQ (model.input_size, 1);

        auto output = reference.input;
        model.process (output.data(), output.data(), int (output.size()));

        // every model is checked, so that one run names all that fail
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < output.size(); ++i)
        {
            const auto diff = std::abs (double (output[i]) - double (reference.outputs[m][i]));
            // Written as a negation so that a NaN difference also enters the branch and becomes
            // the worst value, which then fails the check below. The break keeps it there: every
            // comparison with a NaN is false, so the next sample would otherwise replace it with
            // an ordinary number.
            if (! (diff <= worst))
            {
                worst = diff;
                worstAt = i;
                if (std::isnan (diff))
                    break;
            }
        }
        EXPECT_LE (worst, 1.0e-5) << "sample " << worstAt;
    }
}

// Registers the TEST_P cases above for the kernel sets available on the running machine, so the
// number of tests can differ between machines.
INSTANTIATE_TEST_SUITE_P (Kernels, LstmKernelTest, testing::ValuesIn (allKernelSets()), kernelName);

// ---------------------------------------------------------------------------
// Pass-through, conditioning ramp, reset, copies

TEST (RTLSTM, NetworksWithoutWeightsPassAudioThrough)
{
    const auto input = testSignal (300, 4);
    std::vector<float> out (input.size());

    // A new object reports one input yet holds no weights, so both call forms must copy the input
    // bit for bit.
    RT_LSTM fresh;
    EXPECT_EQ (fresh.input_size, 1);
    fresh.process (input.data(), out.data(), int (input.size()));
    EXPECT_EQ (out, input);
    fresh.process (input.data(), 0.7f, out.data(), int (input.size()));
    EXPECT_EQ (out, input);

    // Each call runs its own network; the other one has no weights.
    auto plain = loadedModel (plainModelText());
    plain.process (input.data(), 0.3f, out.data(), int (input.size()));
    EXPECT_EQ (out, input);

    auto conditioned = loadedModel (conditionedModelText());
    conditioned.process (input.data(), out.data(), int (input.size()));
    EXPECT_EQ (out, input);

    // ...and a conditioned model does change the audio on its own path.
    conditioned.process (input.data(), 0.3f, out.data(), int (input.size()));
    EXPECT_NE (out, input);
}

TEST (RTLSTM, EmptyCallsWriteNothing)
{
    auto model = loadedModel (plainModelText());
    // The -1 in out is a marker: it survives only if a zero or negative count writes nothing.
    float sample = 0.5f, out = -1.0f;
    model.process (&sample, &out, 0);
    model.process (&sample, &out, -3);
    EXPECT_EQ (out, -1.0f);

    auto conditioned = loadedModel (conditionedModelText());
    conditioned.process (&sample, 0.9f, &out, 0);
    EXPECT_EQ (out, -1.0f);
    // An empty conditioned call still stores its value, with no ramp since there are no samples to
    // spread it over. Later tests use this to set the conditioning without processing audio.
    EXPECT_EQ (conditioned.cond_prev, 0.9f);
    EXPECT_FALSE (conditioned.cond_ramping);
}

/** The conditioned model fed one sample per call with the given conditioning
    values; a one-sample call whose value is an exact step from the previous
    one sees exactly that value. */
std::vector<float> singleSteps (const std::vector<float>& input, const std::vector<float>& values,
                                float startValue)
{
    auto model = loadedModel (conditionedModelText());
    // Sets the starting point directly, so the first call steps from startValue and not from the
    // constructed 0.
    model.cond_prev = startValue;
    std::vector<float> out (input.size());
    // In a one-sample call the ramp has a single step that lands on the target: from 0.25 to 0.5
    // the step is 0.25 and the sample sees 0.5. The values list must be at least as long as the
    // input.
    for (size_t i = 0; i < input.size(); ++i)
        model.process (&input[i], values[i], &out[i], 1);
    return out;
}

TEST (RTLSTM, ConditioningRampsFromThePreviousValue)
{
    const std::vector<float> input{ 0.1f, -0.2f, 0.3f, 0.05f, 0.2f, 0.2f, -0.1f, 0.0f };
    auto model = loadedModel (conditionedModelText());
    std::vector<float> out (input.size());

    // From 0 to 1 over four samples gives a step of 0.25. The value moves before each sample is
    // computed, so the samples see 0.25, 0.5, 0.75 and 1, and the target is reached on the last
    // one.
    model.process (input.data(), 1.0f, out.data(), 4);
    EXPECT_TRUE (model.cond_ramping);
    EXPECT_EQ (model.cond_step, 0.25f);
    EXPECT_EQ (model.cond_prev, 1.0f);

    // The target equals the stored value now, so the flag has to drop and the block runs at a
    // constant 1.
    model.process (input.data() + 4, 1.0f, out.data() + 4, 4);
    EXPECT_FALSE (model.cond_ramping);

    // Quarters are exact in binary, so the ramp gathers no rounding error and the two ways of
    // running can be compared for equality.
    EXPECT_EQ (out, singleSteps (input, { 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 0.0f));
}

TEST (RTLSTM, ValueSetByAnEmptyCallStartsTheNextCallWithoutARamp)
{
    const std::vector<float> input{ 0.1f, -0.2f, 0.3f, 0.05f };
    auto model = loadedModel (conditionedModelText());
    std::vector<float> out (input.size());

    // Stores 0.5 without audio. The next call then sees no change and holds 0.5 from its first
    // sample, where it would otherwise have climbed from 0 in steps of 0.125.
    model.process (input.data(), 0.5f, out.data(), 0);
    model.process (input.data(), 0.5f, out.data(), 4);
    EXPECT_FALSE (model.cond_ramping);
    EXPECT_EQ (out, singleSteps (input, { 0.5f, 0.5f, 0.5f, 0.5f }, 0.5f));
}

TEST (RTLSTM, NotANumberConditionCountsAsAChange)
{
    auto model = loadedModel (conditionedModelText());
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    float samples[4] = { 0.1f, 0.2f, 0.3f, 0.4f };

    model.cond_prev = nan;
    // A NaN is unequal to itself, so the value counts as changed although the stored and the new
    // one are both NaN.
    model.process (samples, nan, samples, 4);
    EXPECT_TRUE (model.cond_ramping);
    model.process (samples, 0.5f, samples, 4);
    EXPECT_TRUE (model.cond_ramping);
    EXPECT_EQ (model.cond_prev, 0.5f);
    // The second block starts from a stored NaN. Had a NaN entered the recurrent state in either
    // call it would stay there, so finite samples at the end speak for both blocks.
    for (auto s : samples)
        EXPECT_TRUE (std::isfinite (s));
}

TEST (RTLSTM, ResetReturnsToTheFreshlyLoadedResponse)
{
    const auto warmUp = testSignal (500, 21), probe = testSignal (200, 22);

    for (const auto* text : { &plainModelText(), &conditionedModelText() })
    {
        auto fresh = loadedModel (*text);
        auto used = loadedModel (*text);
        // Advances the model it is given but works on its own copy of the samples, so one probe
        // can be used repeatedly.
        auto run = [] (RT_LSTM& m, std::vector<float> x)
        {
            if (m.input_size == 1)
                m.process (x.data(), x.data(), int (x.size()));
            else
                m.process (x.data(), 0.4f, x.data(), int (x.size()));
            return x;
        };

        run (used, warmUp);
        const auto condBefore = used.cond_prev;
        // reset() keeps the last conditioning value, so the fresh model needs the same one.
        // Otherwise it would ramp from 0 to 0.4 while the used model starts at 0.4, and the
        // outputs would differ for that reason.
        fresh.cond_prev = condBefore;
        auto usedCopy = used, freshCopy = fresh;
        // Shows that the warm-up really moved the state; without this, the check after reset()
        // could pass by doing nothing. The copies take the probe so that the originals do not
        // advance.
        EXPECT_NE (run (usedCopy, probe), run (freshCopy, probe));

        used.reset();
        EXPECT_EQ (used.cond_prev, condBefore);
        EXPECT_EQ (run (used, probe), run (fresh, probe));
    }
}

TEST (RTLSTM, CopiesShareWeightsAndKeepTheirOwnState)
{
    auto original = loadedModel (plainModelText());
    processPlain (original, testSignal (300, 30));

    auto copy = original;
    EXPECT_TRUE (copy.hasSameWeights (original));
    EXPECT_EQ (copy.getWeightBytes(), original.getWeightBytes());

    const auto probe = testSignal (200, 31);
    // The original was warmed up before copying, so equal outputs mean that the copy took over the
    // recurrent state and not the weights alone.
    EXPECT_EQ (processPlain (copy, probe), processPlain (original, probe));

    // Different inputs drive the two states apart.
    processPlain (copy, testSignal (200, 32));
    EXPECT_NE (processPlain (copy, probe), processPlain (original, probe));

    RT_LSTM assigned;
    // Assignment to an object that already exists must carry over weights and state just as copy
    // construction does.
    assigned = original;
    EXPECT_EQ (processPlain (assigned, probe), processPlain (original, probe));
}

TEST (RTLSTM, ObjectsLoadedFromOneFileRunIdentically)
{
    auto a = loadedModel (plainModelText());
    auto b = loadedModel (plainModelText());
    // Two separate loads of one text count as the same weights, so models loaded on their own can
    // still qualify for a joint stereo call.
    EXPECT_TRUE (a.hasSameWeights (b));
    EXPECT_FALSE (a.hasSameWeights (loadedModel (conditionedModelText())));
    EXPECT_FALSE (a.hasSameWeights (RT_LSTM()));
    // Two objects without weights are equal to each other, while a loaded and an empty one are
    // not.
    EXPECT_TRUE (RT_LSTM().hasSameWeights (RT_LSTM()));

    const auto input = testSignal (1000, 40);
    EXPECT_EQ (processPlain (a, input), processPlain (b, input));
}

TEST (RTLSTM, StereoCallWithMismatchedModelsRunsEachChannelOnItsOwn)
{
    // A caller that skips the hasSameWeights check still gets each channel's
    // own model rather than the left one's weights on the right state.
    auto json1 = json::parse (plainModelText());
    // Only the bias of the dense output layer changes. It lies behind the recurrent part, so a
    // right channel run with the left weights would differ by a constant offset and be caught.
    json1["state_dict"]["lin.bias"][0] = 0.25;
    const auto otherText = json1.dump();

    auto left = loadedModel (plainModelText()), right = loadedModel (otherText);
    // Copied before the stereo call, which advances left and right; the mono runs below need the
    // starting state.
    auto monoLeft = left, monoRight = right;
    const auto input = testSignal (256, 50);
    auto outLeft = input, outRight = input;

#if JUCE_DEBUG
    // GTEST_SKIP returns from the test, so in debug builds the call below is compiled but not
    // reached.
    GTEST_SKIP() << "asserts on the mismatch in debug builds";
#endif
    RT_LSTM::processStereo (left, right, outLeft.data(), outLeft.data(), outRight.data(), outRight.data(),
                            int (input.size()));
    EXPECT_EQ (outLeft, processPlain (monoLeft, input));
    EXPECT_EQ (outRight, processPlain (monoRight, input));
}

TEST (RTLSTM, LoadedObjectStaysWithinItsMemoryBudget)
{
    EXPECT_LT (sizeof (RT_LSTM), 1024u);
    // With one bias per gate row the plain model has 160 + 6400 + 160 + 40 + 1 = 6761 values,
    // about 27 KB as floats. The limit leaves room for padding but not for a second copy of the
    // weights.
    EXPECT_LE (loadedModel (plainModelText()).getWeightBytes() + sizeof (RT_LSTM), 40u * 1024u);
    EXPECT_LE (loadedModel (conditionedModelText()).getWeightBytes() + sizeof (RT_LSTM), 40u * 1024u);
    EXPECT_EQ (RT_LSTM().getWeightBytes(), 0u);
}

// ---------------------------------------------------------------------------
// Model file reading

std::string edited (const std::string& text, const std::function<void (json&)>& edit)
{
    auto doc = json::parse (text);
    edit (doc);
    return doc.dump();
}

/** Output of a model for a fixed probe, to tell which weights it runs. */
std::vector<float> signature (RT_LSTM model)
{
    const auto probe = testSignal (64, 60);
    auto out = processPlain (model, probe);
    auto conditioned = probe;
    model.process (conditioned.data(), 0.5f, conditioned.data(), int (conditioned.size()));
    out.insert (out.end(), conditioned.begin(), conditioned.end());
    return out;
}

TEST (ModelFile, HeaderMembersOtherThanInputSizeAreIgnored)
{
    const auto expected = signature (loadedModel (plainModelText()));

    // Each edit leaves the weights alone. The odd input counts still mean one input: 1.9 is cut to
    // 1 and true reads as 1.
    const std::vector<std::pair<const char*, std::function<void (json&)>>> variants{
        { "skip 0", [] (json& d) { d["model_data"]["skip"] = 0; } },
        { "other sizes",
          [] (json& d)
          {
              // These sizes contradict the weight arrays, which are built for 40 hidden units in
              // one layer. Loading must go on regardless, so the header cannot be what sizes the
              // network.
              d["model_data"]["hidden_size"] = 64;
              d["model_data"]["num_layers"] = 3;
              d["model_data"]["unit_type"] = "GRU";
              d["model_data"]["output_size"] = 2;
          } },
        { "no optional header members",
          [] (json& d) {
              d["model_data"] = { { "input_size", 1 } };
          } },
        { "input_size 1.9", [] (json& d) { d["model_data"]["input_size"] = 1.9; } },
        { "input_size true", [] (json& d) { d["model_data"]["input_size"] = true; } },
        { "extra members",
          [] (json& d)
          {
              d["state_dict"]["rec.weight_ih_l1"] = json::array ({ 1, 2, 3 });
              d["model_data"]["comment"] = "second layer below is not read";
              d["training"] = { { "epochs", 12 } };
          } },
    };

    for (const auto& [name, edit] : variants)
        EXPECT_EQ (signature (loadedModel (edited (plainModelText(), edit))), expected) << name;
}

TEST (ModelFile, MemberOrderAndNumberSpellingDoNotMatter)
{
    // The library's default object type sorts its keys, so dump() cannot produce another order and
    // the text is put together by hand. Placing state_dict first means that the weights come
    // before the input count that their column number is checked against.
    const auto doc = json::parse (plainModelText());

    // Members in reverse order, with white space and a trailing newline.
    std::string text = "{\n  \"state_dict\" : {";
    const auto& sd = doc.at ("state_dict");
    std::vector<std::string> keys;
    for (const auto& item : sd.items())
        keys.push_back (item.key());
    // The test on k + 1 leaves the comma off after the last member, since a trailing one would
    // make the text invalid.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        text += "\"" + *k + "\": " + sd.at (*k).dump() + (k + 1 != keys.rend() ? ",\n" : "");
    text += "},\n \"model_data\": " + doc.at ("model_data").dump() + "}\n";

    EXPECT_EQ (signature (loadedModel (text)), signature (loadedModel (plainModelText())));

    // Integers and booleans are numbers: a weight of 1 spelled three ways.
    auto spelled = [] (const json& one)
    { return edited (plainModelText(), [&] (json& d) { d["state_dict"]["rec.weight_hh_l0"][5][7] = one; }); };
    const auto asFloat = signature (loadedModel (spelled (1.0)));
    EXPECT_EQ (signature (loadedModel (spelled (1))), asFloat);
    EXPECT_EQ (signature (loadedModel (spelled (true))), asFloat);
}

TEST (ModelFile, InputCountSelectsTheNetwork)
{
    RT_LSTM model;
    model.load_json (conditionedModelText().data(), conditionedModelText().size());
    EXPECT_EQ (model.input_size, 2);

    auto threeInputs = edited (plainModelText(),
                               [] (json& d)
                               {
                                   d["model_data"]["input_size"] = 3;
                                   // Every row is widened to three columns, because a row length
                                   // that disagrees with input_size is rejected as a bad file.
                                   for (auto& row : d["state_dict"]["rec.weight_ih_l0"])
                                       row = json::array ({ row[0], 0.5, -0.5 });
                               });
    RT_LSTM three = loadedModel (threeInputs);
    EXPECT_EQ (three.input_size, 3);
    EXPECT_EQ (signature (three), signature (RT_LSTM())) << "the three-input network is never run";

    // Any other count loads nothing and keeps the weights there were.
    auto plain = loadedModel (plainModelText());
    const auto before = signature (plain);
    // -0.5 belongs here because the count is cut towards zero and becomes 0. These values fit an
    // int and load without an exception, unlike the out-of-range counts in the bad-file table.
    for (const auto& count : { json (7), json (0), json (-2), json (-0.5) })
    {
        const auto text = edited (plainModelText(), [&] (json& d) { d["model_data"]["input_size"] = count; });
        // A copy for each count, so every round starts from the same weights and state.
        auto kept = plain;
        kept.load_json (text.data(), text.size());
        // input_size follows the file even though the weights stay, so after such a load it no
        // longer tells which network the object holds.
        EXPECT_EQ (kept.input_size, count.get<int>());
        EXPECT_EQ (signature (kept), before) << count;

        EXPECT_EQ (signature (loadedModel (text)), signature (RT_LSTM())) << count;
    }
}

TEST (ModelFile, LoadingKeepsTheRecurrentState)
{
    auto model = loadedModel (plainModelText());
    auto twin = model;
    processPlain (model, testSignal (300, 70));
    processPlain (twin, testSignal (300, 70));

    // Only one of two models with equal history is reloaded. Had the load cleared the state, the
    // first samples of the probe would already differ from the twin's.
    model.load_json (plainModelText().data(), plainModelText().size());
    const auto probe = testSignal (50, 71);
    EXPECT_EQ (processPlain (model, probe), processPlain (twin, probe));
}

TEST (ModelFile, ANetworkOfAnotherInputCountStartsFromZeroState)
{
    // The history gathered by the one-input network must not leak into the two-input one. Both
    // models below also ramp from the same conditioning value, so equal output means equal
    // starting state.
    auto model = loadedModel (plainModelText());
    processPlain (model, testSignal (300, 72));
    model.load_json (conditionedModelText().data(), conditionedModelText().size());

    auto fresh = loadedModel (conditionedModelText());
    auto a = testSignal (100, 73), b = a;
    model.process (a.data(), 0.3f, a.data(), int (a.size()));
    fresh.process (b.data(), 0.3f, b.data(), int (b.size()));
    EXPECT_EQ (a, b);
}

// text is a function, so each broken file is built when its case runs and the table does not hold
// dozens of full model texts.
struct BadFile
{
    const char* name;
    std::function<std::string()> text;
};

// The edit is captured by value because the returned function outlives this call.
std::function<std::string()> editPlain (std::function<void (json&)> edit)
{
    return [edit] { return edited (plainModelText(), edit); };
}

// Replaces the whole entry under key. Only the pointer to the key is captured, so it has to
// outlive the returned function, as a string literal does.
std::function<void (json&)> setWeight (const char* key, json value)
{
    return [key, value] (json& d) { d["state_dict"][key] = value; };
}

const std::vector<BadFile>& badFiles()
{
    // Covers syntax, header, missing keys, array shapes and single values in turn. Limits are
    // tested just beyond the edge: 159 and 161 rows where 160 are needed, 39 and 41 columns where
    // 40 are, and counts one past either end of a 32-bit int. The numbers 1.0e39 and -3.5e38 are
    // valid doubles but exceed the largest float, about 3.4e38.
    static const std::vector<BadFile> files{
        { "empty", [] { return std::string(); } },
        { "truncated", [] { return plainModelText().substr (0, plainModelText().size() / 2); } },
        { "comment", [] { return "// model\n" + plainModelText(); } },
        { "block comment", [] { return "/* model */" + plainModelText(); } },
        { "second value", [] { return plainModelText() + " {}"; } },
        { "trailing comma", [] { return plainModelText() + ","; } },
        { "array root", [] { return "[" + plainModelText() + "]"; } },
        { "no model_data", editPlain ([] (json& d) { d.erase ("model_data"); }) },
        { "model_data not an object", editPlain ([] (json& d) { d["model_data"] = 1; }) },
        { "no input_size", editPlain ([] (json& d) { d["model_data"].erase ("input_size"); }) },
        { "input_size text", editPlain ([] (json& d) { d["model_data"]["input_size"] = "1"; }) },
        { "input_size null", editPlain ([] (json& d) { d["model_data"]["input_size"] = nullptr; }) },
        { "input_size array", editPlain ([] (json& d) { d["model_data"]["input_size"] = { 1 }; }) },
        { "input_size 2^31", editPlain ([] (json& d) { d["model_data"]["input_size"] = 2147483648u; }) },
        { "input_size -2^31-1", editPlain ([] (json& d) { d["model_data"]["input_size"] = -2147483649ll; }) },
        { "input_size 2^64-1",
          editPlain ([] (json& d) { d["model_data"]["input_size"] = 18446744073709551615ull; }) },
        { "input_size 1e10", editPlain ([] (json& d) { d["model_data"]["input_size"] = 1.0e10; }) },
        { "input_size 2147483648.5",
          editPlain ([] (json& d) { d["model_data"]["input_size"] = 2147483648.5; }) },
        { "no state_dict", editPlain ([] (json& d) { d.erase ("state_dict"); }) },
        { "state_dict array", editPlain ([] (json& d) { d["state_dict"] = json::array(); }) },
        { "no weight_ih", editPlain ([] (json& d) { d["state_dict"].erase ("rec.weight_ih_l0"); }) },
        { "no weight_hh", editPlain ([] (json& d) { d["state_dict"].erase ("rec.weight_hh_l0"); }) },
        { "no bias_ih", editPlain ([] (json& d) { d["state_dict"].erase ("rec.bias_ih_l0"); }) },
        { "no bias_hh", editPlain ([] (json& d) { d["state_dict"].erase ("rec.bias_hh_l0"); }) },
        { "no lin.weight", editPlain ([] (json& d) { d["state_dict"].erase ("lin.weight"); }) },
        { "no lin.bias", editPlain ([] (json& d) { d["state_dict"].erase ("lin.bias"); }) },
        { "weight_ih 159 rows", editPlain ([] (json& d) { d["state_dict"]["rec.weight_ih_l0"].erase (0); }) },
        { "weight_ih 161 rows",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_ih_l0"].push_back ({ 0.5 }); }) },
        { "weight_ih 2 columns for input_size 1",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_ih_l0"][17].push_back (0.5); }) },
        { "weight_ih empty row",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_ih_l0"][3].clear(); }) },
        { "weight_ih 1 column for input_size 2",
          [] { return edited (plainModelText(), [] (json& d) { d["model_data"]["input_size"] = 2; }); } },
        { "weight_ih flat", editPlain ([] (json& d) { d["state_dict"]["rec.weight_ih_l0"][0] = 0.5; }) },
        { "weight_hh 39 columns",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_hh_l0"][159].erase (39); }) },
        { "weight_hh 41 columns",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_hh_l0"][0].push_back (1); }) },
        { "weight_hh 40 rows", editPlain (
                                   [] (json& d)
                                   {
                                       // Cuts the 160 rows to 40, which leaves a square matrix of
                                       // the hidden size, a shape that a check on the columns
                                       // alone would let through.
                                       auto& rows = d["state_dict"]["rec.weight_hh_l0"];
                                       rows.erase (rows.begin() + 40, rows.end());
                                   }) },
        { "weight_hh object", editPlain (setWeight ("rec.weight_hh_l0", { { "rows", 160 } })) },
        { "bias_ih 159", editPlain ([] (json& d) { d["state_dict"]["rec.bias_ih_l0"].erase (159); }) },
        { "bias_hh 161", editPlain ([] (json& d) { d["state_dict"]["rec.bias_hh_l0"].push_back (0); }) },
        { "bias nested", editPlain ([] (json& d) { d["state_dict"]["rec.bias_hh_l0"][9] = { 0.5 }; }) },
        { "lin.weight flat",
          editPlain ([] (json& d) { d["state_dict"]["lin.weight"] = d["state_dict"]["lin.weight"][0]; }) },
        { "lin.weight 2 rows",
          editPlain ([] (json& d)
                     { d["state_dict"]["lin.weight"].push_back (d["state_dict"]["lin.weight"][0]); }) },
        { "lin.weight 39", editPlain ([] (json& d) { d["state_dict"]["lin.weight"][0].erase (0); }) },
        { "lin.bias empty", editPlain (setWeight ("lin.bias", json::array())) },
        { "lin.bias 2", editPlain (setWeight ("lin.bias", { 0.1, 0.2 })) },
        { "lin.bias number", editPlain (setWeight ("lin.bias", 0.1)) },
        { "weight text", editPlain ([] (json& d) { d["state_dict"]["rec.weight_hh_l0"][80][20] = "0.5"; }) },
        { "weight null", editPlain ([] (json& d) { d["state_dict"]["rec.bias_ih_l0"][0] = nullptr; }) },
        { "weight beyond float range",
          editPlain ([] (json& d) { d["state_dict"]["rec.weight_hh_l0"][1][1] = 1.0e39; }) },
        { "dense weight text", editPlain ([] (json& d) { d["state_dict"]["lin.weight"][0][39] = "x"; }) },
        { "dense bias beyond float range", editPlain (setWeight ("lin.bias", { -3.5e38 })) },
    };
    return files;
}

TEST (ModelFile, BadFilesAreRejectedAndLeaveTheConstructedState)
{
    const auto fresh = signature (RT_LSTM());

    for (const auto& bad : badFiles())
    {
        SCOPED_TRACE (bad.name);
        const auto text = bad.text();

        // A working model with state and a conditioning history, then the bad file.
        auto model = loadedModel (plainModelText());
        processPlain (model, testSignal (100, 80));
        // Null pointers are acceptable here because the count is zero. The call stores 0.8 as the
        // last conditioning value, so its return to 0 after the failed load can be seen.
        model.process (nullptr, 0.8f, nullptr, 0);

        // A rejected file takes the object back to its constructed state, weights included. That
        // differs from a well-formed file with an unsupported count, which does not throw and
        // keeps the weights.
        EXPECT_THROW (model.load_json (text.data(), text.size()), json::exception);
        EXPECT_EQ (model.input_size, 1);
        EXPECT_EQ (model.cond_prev, 0.0f);
        EXPECT_FALSE (model.cond_ramping);
        EXPECT_EQ (model.getWeightBytes(), 0u);
        EXPECT_EQ (signature (model), fresh);

        // The same bytes go through the MemoryBlock form too, which must fail with the same
        // exception family.
        juce::MemoryBlock block (text.data(), text.size());
        RT_LSTM other;
        EXPECT_THROW (other.load_json (block), json::exception);
    }
}

TEST (ModelFile, MissingHeaderIsReportedLikeAMissingWeightKey)
{
    // Returns the JSON library's numeric error id, or 0 when the load succeeds. Equal ids alone
    // would not prove a failure; the bad-file table contains the same three edits and requires
    // each to throw.
    auto errorId = [] (const std::string& text)
    {
        try
        {
            loadedModel (text);
        }
        catch (const json::exception& e)
        {
            return e.id;
        }
        return 0;
    };

    const auto missingWeight =
        errorId (edited (plainModelText(), [] (json& d) { d["state_dict"].erase ("lin.bias"); }));
    EXPECT_EQ (errorId (edited (plainModelText(), [] (json& d) { d.erase ("model_data"); })), missingWeight);
    EXPECT_EQ (errorId (edited (plainModelText(), [] (json& d) { d["model_data"].erase ("input_size"); })),
               missingWeight);
}

TEST (ModelFile, MemoryBlockAndPointerFormsReadTheSameBytes)
{
    // The block is read for exactly its size: no terminator is needed or read.
    const auto& text = plainModelText();
    juce::MemoryBlock block (text.data(), text.size());
    RT_LSTM fromBlock;
    fromBlock.load_json (block);
    EXPECT_EQ (signature (fromBlock), signature (loadedModel (text)));

    const auto withGarbage = text + "}";
    RT_LSTM exact;
    // The extra brace makes the longer text invalid, but the length passed leaves it out. A reader
    // that looked one byte too far would therefore throw here.
    exact.load_json (withGarbage.data(), text.size());
    EXPECT_EQ (signature (exact), signature (fromBlock));
}
} // namespace
