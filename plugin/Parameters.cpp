#include "Parameters.h"

#include <cmath>

BlockSnapshot::BlockSnapshot() noexcept
{
    for (const auto& entry : parameterTable)
    {
        if (entry.floatSlot != nullptr)
            this->*entry.floatSlot = entry.defaultValue;
        else if (entry.boolSlot != nullptr)
            this->*entry.boolSlot = entry.defaultValue != 0.0f;
    }
}

BlockSnapshot BlockSnapshot::read (const ParameterPointers& p) noexcept
{
    BlockSnapshot s;

    for (std::size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& entry = parameterTable[i];
        const auto x = p.values[i]->load (std::memory_order_relaxed);

        // A value that is not a number (a host or a damaged state can hand one
        // to a parameter) reads as the parameter's default: the chain and the
        // model selection never see NaN or infinity.
        if (entry.floatSlot != nullptr)
            s.*entry.floatSlot = std::isfinite (x) ? x : entry.defaultValue;
        else if (entry.boolSlot != nullptr)
            s.*entry.boolSlot = x != 0.0f;
    }

    return s;
}

const ParameterInfo& parameterInfo (std::string_view id) noexcept
{
    for (const auto& entry : parameterTable)
        if (id == entry.id)
            return entry;

    jassertfalse;
    return parameterTable.front();
}

void ParameterPointers::fetch (juce::AudioProcessorValueTreeState& state)
{
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
    {
        values[i] = state.getRawParameterValue (parameterTable[i].id);
        jassert (values[i] != nullptr);
    }
}
