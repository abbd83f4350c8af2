#include "Parameters.h"

void ParameterPointers::fetch (juce::AudioProcessorValueTreeState& state)
{
    const auto get = [&state] (const char* id)
    {
        auto* value = state.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    intrim = get (ParameterIDs::intrim);
    outtrim = get (ParameterIDs::outtrim);
    drymix = get (ParameterIDs::drymix);
    drive = get (ParameterIDs::drive);
    outP = get (ParameterIDs::outP);
    ratio = get (ParameterIDs::ratio);
    decay = get (ParameterIDs::decay);
    lowPass = get (ParameterIDs::lowPass);
    highPass = get (ParameterIDs::highPass);
    lfFreq = get (ParameterIDs::lfFreq);
    hfFreq = get (ParameterIDs::hfFreq);
    lfGain = get (ParameterIDs::lfGain);
    hfGain = get (ParameterIDs::hfGain);
    ultra = get (ParameterIDs::ultra);
    power = get (ParameterIDs::power);
    hfOn = get (ParameterIDs::hfOn);
    lfOn = get (ParameterIDs::lfOn);
    attack = get (ParameterIDs::attack);
    autoGain = get (ParameterIDs::autoGain);
    hammer = get (ParameterIDs::hammer);
    prePost = get (ParameterIDs::prePost);
}

BlockSnapshot BlockSnapshot::read (const ParameterPointers& p) noexcept
{
    const auto value = [] (const std::atomic<float>* v) { return v->load (std::memory_order_relaxed); };
    const auto on = [&value] (const std::atomic<float>* v) { return value (v) != 0.0f; };

    BlockSnapshot s;
    s.intrimDb = value (p.intrim);
    s.outtrimDb = value (p.outtrim);
    s.drymix = value (p.drymix);
    s.drive = value (p.drive);
    s.outP = value (p.outP);
    s.ratio = value (p.ratio);
    s.decay = value (p.decay);
    s.lowPassHz = value (p.lowPass);
    s.highPassHz = value (p.highPass);
    s.lfFreqHz = value (p.lfFreq);
    s.hfFreqHz = value (p.hfFreq);
    s.lfGainDb = value (p.lfGain);
    s.hfGainDb = value (p.hfGain);
    s.ultra = on (p.ultra);
    s.power = on (p.power);
    s.hfOn = on (p.hfOn);
    s.lfOn = on (p.lfOn);
    s.autoGain = on (p.autoGain);
    s.hammer = on (p.hammer);
    s.prePost = on (p.prePost);
    return s;
}
