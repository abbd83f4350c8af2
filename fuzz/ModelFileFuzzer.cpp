// Feeds arbitrary bytes to RT_LSTM::load_json. Every input must either load
// or raise the JSON library's exception and leave the object as constructed;
// whatever loaded must then run through every process call without a fault.

#include "FuzzTarget.h"
#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void run (RT_LSTM& model)
{
    float samples[64];
    for (int i = 0; i < 64; ++i)
        samples[i] = float (i % 9) * 0.25f - 1.0f;

    model.process (samples, samples, 64);
    model.process (samples, 0.5f, samples, 32);
    model.process (samples, 0.25f, samples, 0);
    model.reset();

    auto right = model;
    float other[64] = {};
    RT_LSTM::processStereo (model, right, samples, samples, other, other, 64);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    RT_LSTM model;

    try
    {
        model.load_json (data, size);
    }
    catch (const nlohmann::json::exception&)
    {
        if (model.input_size != 1 || model.getWeightBytes() != 0 || model.cond_prev != 0.0f)
            fail ("a failed load left the object changed");
    }

    if (model.getWeightBytes() > 40 * 1024)
        fail ("a loaded model takes more than 40 KB");

    run (model);
    return 0;
}
