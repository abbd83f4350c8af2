#pragma once

// The network in double precision with the exact functions: the yardstick for
// the runtime kernels' approximations. Framework-free, so that the kernel check
// can be cross-compiled with it.

#include "lstm/LstmKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace zandek::exact
{
/** Weights in PyTorch's layout (row = gate * 40 + unit), each a float value,
    stored by columns so that a step runs several rows at a time. */
struct DoubleLstmWeights
{
    int inputs = 1;
    std::vector<double> inputWeights;  // [j * 160 + row]
    std::vector<double> hiddenWeights; // [k * 160 + row]
    std::vector<double> bias;          // bias_ih + bias_hh, summed in float as the loader does
    std::vector<double> dense;
    double denseBias = 0.0;
};

class DoubleLstm
{
public:
    explicit DoubleLstm (DoubleLstmWeights weights)
        : n (std::move (weights))
    {
    }

    /** The network output for inputs x (without the skip path). Each gate sum
        adds bias, inputs, then h[0] to h[39], as PyTorch lays them out. */
    double step (const double* x)
    {
        constexpr auto rows = std::size_t (lstm::gateRows), units = std::size_t (lstm::hiddenSize);

        double gates[rows];
        std::copy (n.bias.begin(), n.bias.end(), gates);
        accumulate (gates, n.inputWeights.data(), x, std::size_t (n.inputs));
        accumulate (gates, n.hiddenWeights.data(), h, units);

        auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        auto y = n.denseBias;

        for (std::size_t u = 0; u < units; ++u)
        {
            const auto i = sigmoid (gates[u]), f = sigmoid (gates[units + u]);
            const auto g = std::tanh (gates[2 * units + u]), o = sigmoid (gates[3 * units + u]);
            c[u] = f * c[u] + i * g;
            h[u] = o * std::tanh (c[u]);
            y += n.dense[u] * h[u];
        }

        return y;
    }

    double h[lstm::hiddenSize]{}, c[lstm::hiddenSize]{};

private:
    static void accumulate (double* __restrict gates, const double* __restrict columns, const double* values,
                            std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            for (std::size_t r = 0; r < std::size_t (lstm::gateRows); ++r)
                gates[r] += columns[k * std::size_t (lstm::gateRows) + r] * values[k];
    }

    DoubleLstmWeights n;
};
} // namespace zandek::exact
