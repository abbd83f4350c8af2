/*
 * Connects the parameter tree to the audio code in two steps. fetch() resolves each ID to its
 * atomic once, and read() copies the values into a plain struct, so a block works with numbers
 * that do not change under it. fetch() must run first, because read() dereferences the pointers
 * unchecked.
 */
#include "Parameters.h"

#include <cmath>

void ParameterPointers::fetch (juce::AudioProcessorValueTreeState& state)
{
    // An ID without a layout entry yields null, which jassert reports in debug builds only, so
    // keep these IDs and the layout tables in step.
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
    // Any non-zero value counts as on, so 0.3 reads as true.
    const auto on = [] (const std::atomic<float>* v) { return v->load (std::memory_order_relaxed) != 0.0f; };

    // A value that is not a number (a host or a damaged state can hand one to
    // a parameter) reads as the parameter's default, the member's initial
    // value: the chain and the model selection never see NaN or infinity.
    BlockSnapshot s;
    const auto value = [] (const std::atomic<float>* v, float fallback)
    {
        const auto x = v->load (std::memory_order_relaxed);
        return std::isfinite (x) ? x : fallback;
    };

    // The argument is evaluated before the assignment, so the member still holds its default when
    // passed as the fallback: an infinite input trim becomes 0 dB.
    s.intrimDb = value (p.intrim, s.intrimDb);
    s.outtrimDb = value (p.outtrim, s.outtrimDb);
    s.drymix = value (p.drymix, s.drymix);
    s.drive = value (p.drive, s.drive);
    s.outP = value (p.outP, s.outP);
    s.ratio = value (p.ratio, s.ratio);
    s.decay = value (p.decay, s.decay);
    s.lowPassHz = value (p.lowPass, s.lowPassHz);
    s.highPassHz = value (p.highPass, s.highPassHz);
    s.lfFreqHz = value (p.lfFreq, s.lfFreqHz);
    s.hfFreqHz = value (p.hfFreq, s.hfFreqHz);
    s.lfGainDb = value (p.lfGain, s.lfGainDb);
    s.hfGainDb = value (p.hfGain, s.hfGainDb);
    s.ultra = on (p.ultra);
    s.power = on (p.power);
    s.hfOn = on (p.hfOn);
    s.lfOn = on (p.lfOn);
    s.autoGain = on (p.autoGain);
    s.hammer = on (p.hammer);
    s.prePost = on (p.prePost);
    return s;
}
