/*
 * Turns a JSON model into a weight block and runs audio through it, block by block. Loading checks
 * the input count, then copies each matrix into a new block while reordering and scaling its rows,
 * and swaps that block in only once it is complete. Processing looks up the block by input count,
 * hands it with the object's own recurrent state to the chosen kernel, then checks that state for
 * non-finite values. When no block has the needed input count, the input is copied to the output.
 */
#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using zandek::lstm::WeightBlock;
namespace lstm = zandek::lstm;

namespace
{
using json = nlohmann::json;

[[noreturn]] void throwShapeError (const std::string& key, const std::string& expected, const json& value)
{
    throw json::out_of_range::create (401, "\"" + key + "\" must be " + expected, &value);
}

float readFloat (const json& element)
{
    // true and false count as 1 and 0; get<double> raises the library's type
    // error for anything else that is not a number. A value beyond float range
    // would load as an infinity that leaves the network producing nothing but
    // non-numbers.
    if (element.is_boolean())
        return element.get<bool>() ? 1.0f : 0.0f;

    const auto value = element.get<double>();

    // The comparison is made in double, before narrowing, and is negated so that a not-a-number
    // fails it too. For example 1e39 is above the float limit of about 3.4e38 and throws.
    if (!(std::abs (value) <= double (FLT_MAX)))
        throw json::out_of_range::create (406, "weight " + element.dump() + " does not fit a float",
                                          &element);

    return float (value);
}

// Each number representation is range-checked in its own type, because a direct get<int> converts
// without checking: 4294967297 would wrap to 1 and pass as a valid count.
int readInputCount (const json& value)
{
    constexpr auto intMin = std::numeric_limits<int>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();

    auto outOfRange = [&value] {
        return json::out_of_range::create (406, "input_size " + value.dump() + " does not fit an int",
                                           &value);
    };

    // Must come before the signed test, since is_number_integer is also true for unsigned values
    // and a huge one would turn negative there.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t (intMax))
            throw outOfRange();
        return int (v);
    }

    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v < intMin || v > intMax)
            throw outOfRange();
        return int (v);
    }

    if (value.is_number_float())
    {
        // Truncation toward zero, so anything in (intMin - 1, intMax + 1) fits.
        const auto v = value.get<double>();
        // 2147483647.5 passes and truncates to 2147483647, while 2147483648.0 throws. The negated
        // form also rejects a not-a-number.
        if (!(v > double (intMin) - 1.0 && v < double (intMax) + 1.0))
            throw outOfRange();
        return int (v);
    }

    // Booleans give 0 and 1; anything else raises the library's type error.
    return value.get<int>();
}

// The returned reference points into stateDict, which must outlive it. A missing key or a value
// that is not an array throws from the library before the length is compared.
const json::array_t& readArray (const json& stateDict, const std::string& key, std::size_t size,
                                const std::string& expected)
{
    const auto& value = stateDict.at (key);
    const auto& array = value.get_ref<const json::array_t&>();

    if (array.size() != size)
        throwShapeError (key, expected, value);

    return array;
}

/** Reads a rows x columns matrix in PyTorch's gate order into the block's
    column layout through store (gate row, column, value). */
template <typename Store>
void readGateMatrix (const json& stateDict, const std::string& key, int columns, Store&& store)
{
    const auto expected = std::to_string (lstm::gateRows) + " x " + std::to_string (columns);
    const auto& rows = readArray (stateDict, key, std::size_t (lstm::gateRows), expected);

    for (int r = 0; r < lstm::gateRows; ++r)
    {
        const auto& row = rows[std::size_t (r)];
        const auto& elements = row.get_ref<const json::array_t&>();

        // Every row is checked separately, before its elements are indexed. Values already stored
        // from earlier rows do no harm, as the caller drops the whole block on an exception.
        if (elements.size() != std::size_t (columns))
            throwShapeError (key, expected, row);

        for (int k = 0; k < columns; ++k)
            store (r, k, readFloat (elements[std::size_t (k)]));
    }
}

// PyTorch stacks the gates, so the quotient is the gate and the remainder the unit: with 40 units,
// row 85 is gate 2, unit 5.
int storedRowOf (int pytorchRow) noexcept
{
    return lstm::storedRow (pytorchRow / lstm::hiddenSize, pytorchRow % lstm::hiddenSize);
}

// One factor covers a row's input weights, hidden weights and bias alike, so the row's whole sum
// is scaled and the balance between its terms is kept.
float scaleOfRow (int pytorchRow) noexcept
{
    return lstm::gateScale (pytorchRow / lstm::hiddenSize);
}

// The caller owns the returned block and must free it with WeightBlock::Deleter. Until the release
// at the end, the unique_ptr frees it if any read throws.
WeightBlock* readWeights (const json& root, int inputs)
{
    const auto& stateDict = root.at ("state_dict");
    std::unique_ptr<WeightBlock, WeightBlock::Deleter> block (WeightBlock::create (inputs));

    readGateMatrix (stateDict, "rec.weight_ih_l0", inputs,
                    [&] (int r, int j, float v)
                    { block->inputColumn (j)[storedRowOf (r)] = v * scaleOfRow (r); });

    readGateMatrix (stateDict, "rec.weight_hh_l0", lstm::hiddenSize,
                    [&] (int r, int k, float v)
                    { block->hiddenColumn (k)[storedRowOf (r)] = v * scaleOfRow (r); });

    const auto biasShape = std::to_string (lstm::gateRows);
    const auto& biasIH = readArray (stateDict, "rec.bias_ih_l0", std::size_t (lstm::gateRows), biasShape);
    const auto& biasHH = readArray (stateDict, "rec.bias_hh_l0", std::size_t (lstm::gateRows), biasShape);

    // PyTorch keeps two bias vectors that are only ever added together, so one stored sum replaces
    // them: 0.25 and 0.5 become 0.75 times the row's scale.
    for (std::size_t r = 0; r < std::size_t (lstm::gateRows); ++r)
        block->bias()[storedRowOf (int (r))] =
            (readFloat (biasIH[r]) + readFloat (biasHH[r])) * scaleOfRow (int (r));

    const auto denseShape = "1 x " + std::to_string (lstm::hiddenSize);
    const auto& denseRows = readArray (stateDict, "lin.weight", 1, denseShape);
    const auto& denseRow = denseRows[0].get_ref<const json::array_t&>();

    // readArray has only checked that there is one outer row; its length needs a test of its own
    // before the loop indexes it.
    if (denseRow.size() != std::size_t (lstm::hiddenSize))
        throwShapeError ("lin.weight", denseShape, denseRows[0]);

    for (std::size_t k = 0; k < std::size_t (lstm::hiddenSize); ++k)
        block->dense()[k] = readFloat (denseRow[k]);

    block->setDenseBias (readFloat (readArray (stateDict, "lin.bias", 1, "1")[0]));
    // Has to follow the last weight write, so that it sees the finished block.
    block->seal();
    return block.release();
}
} // namespace

RT_LSTM::RT_LSTM() noexcept
    : kernels (&lstm::bestKernels())
{
    clearState();
}

RT_LSTM::RT_LSTM (const RT_LSTM&) = default;
RT_LSTM& RT_LSTM::operator= (const RT_LSTM&) = default;

void RT_LSTM::load_json (const juce::MemoryBlock& fileData)
{
    load_json (fileData.getData(), fileData.getSize());
}

// Nothing here locks, and processing uses a plain pointer to the block, so a load must not overlap
// a process call on the same object.
void RT_LSTM::load_json (const void* data, std::size_t numBytes)
{
    try
    {
        const std::string text (static_cast<const char*> (data), numBytes);
        const auto root = json::parse (text);
        const auto inputs = readInputCount (root.at (json::json_pointer ("/model_data/input_size")));

        if (inputs >= 1 && inputs <= lstm::maxInputs)
        {
            WeightPointer loaded (readWeights (root, inputs), WeightBlock::Deleter{});

            // Each network keeps its own state; the one now filled has never run.
            if (weights != nullptr && weights->numInputs() != inputs)
                clearState();

            // Copies of this object that share the old block keep it alive and go on using it.
            weights = std::move (loaded);
        }

        input_size = inputs;
    }
    catch (...)
    {
        // A failed load also drops a model loaded earlier, so the object passes audio through
        // afterwards. The kernel choice survives.
        restoreConstructedState();
        throw;
    }
}

void RT_LSTM::restoreConstructedState() noexcept
{
    weights.reset();
    input_size = 1;
    cond_prev = 0.0f;
    cond_step = 0.0f;
    cond_ramping = false;
    clearState();
}

// The pointer is borrowed and stays valid only until weights is replaced or reset. Null tells the
// caller to pass the audio through.
const WeightBlock* RT_LSTM::networkWithInputs (int inputs) const noexcept
{
    return weights != nullptr && weights->numInputs() == inputs ? weights.get() : nullptr;
}

void RT_LSTM::clearState() noexcept
{
    // Relies on State being plain data in which all-zero bytes mean 0.0f.
    std::memset (&state, 0, sizeof (state));
}

// The conditioning values are left alone, so the next conditioned block still ramps from the last
// condition.
void RT_LSTM::reset() noexcept
{
    // Each network has its own state, and a network without weights never
    // leaves zero, so only the loaded one can need clearing.
    if (networkWithInputs (input_size == 1 ? 1 : 2) != nullptr)
        clearState();
}

// The state feeds back into every later sample, so one bad value would otherwise persist across
// blocks. Output already written is not changed.
void RT_LSTM::recoverFromNonFiniteState() noexcept
{
    // Anything times zero is zero unless it is an infinity or not a number.
    auto probe = 0.0f;
    for (int k = 0; k < lstm::hiddenSize; ++k)
        probe += state.h[k] * 0.0f + state.c[k] * 0.0f;

    // Infinity or not-a-number times zero gives not-a-number, which survives the sum and compares
    // unequal to zero. This needs strict floating-point rules; fast-math options may remove the
    // test.
    if (probe != 0.0f)
        clearState();
}

void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (const auto* net = networkWithInputs (1))
    {
        kernels->plain (*net, state, input, output, numSamples);
        recoverFromNonFiniteState();
    }
    else if (input != output)
    {
        std::memmove (output, input, size_t (numSamples) * sizeof (float));
    }
}

void RT_LSTM::process (const float* input, float condition, float* output, int numSamples) noexcept
{
    // Any difference restarts the ramp, including a not-a-number on either side.
    cond_ramping = numSamples > 0 && !(condition == cond_prev);
    // Going from 0 to 1 over 4 samples gives a step of 0.25.
    if (cond_ramping)
        cond_step = (condition - cond_prev) / float (numSamples);

    if (numSamples > 0)
    {
        if (const auto* net = networkWithInputs (2))
        {
            const lstm::ConditionRamp ramp{ cond_prev, cond_step, condition, cond_ramping };
            kernels->conditioned (*net, state, input, output, numSamples, ramp);
            recoverFromNonFiniteState();
        }
        else if (input != output)
        {
            std::memmove (output, input, size_t (numSamples) * sizeof (float));
        }
    }

    // Also runs for an empty block or a missing network, so the next call ramps from the newest
    // condition and not from an older one.
    cond_prev = condition;
}

void RT_LSTM::processStereo (RT_LSTM& left, RT_LSTM& right, const float* inLeft, float* outLeft,
                             const float* inRight, float* outRight, int numSamples) noexcept
{
    // One object passed twice would have both channels advancing the same recurrent state.
    jassert (&left != &right);
    jassert (left.hasSameWeights (right));

    if (numSamples <= 0)
        return;

    const auto* net = left.networkWithInputs (1);
    const auto* rightNet = right.networkWithInputs (1);

    // Full comparison costs too much for every block; a fingerprint mismatch
    // still keeps a caller's mistake from running one channel on the wrong model.
    if (net == nullptr || rightNet == nullptr ||
        (net != rightNet && net->getFingerprint() != rightNet->getFingerprint()))
    {
        left.process (inLeft, outLeft, numSamples);
        right.process (inRight, outRight, numSamples);
        return;
    }

    // The left object's kernels and weights serve both channels; from the right one only the state
    // is used.
    left.kernels->stereo (*net, left.state, right.state, inLeft, outLeft, inRight, outRight, numSamples);
    left.recoverFromNonFiniteState();
    right.recoverFromNonFiniteState();
}

bool RT_LSTM::hasSameWeights (const RT_LSTM& other) const noexcept
{
    // With at least one side empty, the pointers are equal only when both are null.
    if (weights == nullptr || other.weights == nullptr)
        return weights == other.weights;

    return weights->sameWeightsAs (*other.weights);
}
