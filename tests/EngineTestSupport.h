/*
 * Gives the engine tests a common way to build a processor, set its parameters, prepare it and
 * play generated signals through it. A test normally calls makeProcessor, setParameter, prepare
 * and then run, which pulls samples from a Source and collects the output as a Signal. The caller
 * can hold the sample position across calls to run, so that a signal continues without a jump
 * while parameters change in between.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
/** A processor whose preset folder lives in a private temporary folder. */
inline std::unique_ptr<VarirodavAudioProcessor> makeProcessor (int numChannels = 2)
{
    // Static, so the folder name is chosen once, on the first call, and all processors of the test
    // program share it.
    static const auto documents = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("zandek-engine-documents", {}, false);
    auto p = std::make_unique<VarirodavAudioProcessor> (documents);

    if (numChannels == 1)
    {
        // Input and output must both be mono. The layout is set here, before the caller prepares
        // the processor.
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        p->setBusesLayout (mono);
    }

    return p;
}

// Takes the value in the parameter's own units, such as dB or Hz, and converts it to the 0 to 1
// range that setValueNotifyingHost expects. The id must name an existing parameter.
inline void setParameter (VarirodavAudioProcessor& p, const char* id, float rawValue)
{
    auto* parameter = p.parameterState->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
}

inline float parameterValue (VarirodavAudioProcessor& p, const char* id)
{
    return p.parameterState->getRawParameterValue (id)->load();
}

/** Prepares the processor the way a host does: rate and block size first. */
inline void prepare (VarirodavAudioProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

using Signal = std::vector<std::vector<float>>; // [channel][sample]

/** A signal generator: sample i of channel c. */
using Source = std::function<float (int channel, long long sample)>;

// Each channel is shifted by 0.3 radians against the one before, so swapped or mixed channels show
// up in a comparison.
inline Source sineSource (double frequency, double sampleRate, float amplitude = 0.5f)
{
    return [=] (int channel, long long i)
    {
        return amplitude *
               static_cast<float> (
                   std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / sampleRate + 0.3 * channel));
    };
}

/** Runs numBlocks blocks of blockSize samples from the source and returns the
    output, channel by channel. */
inline Signal run (VarirodavAudioProcessor& p, const Source& source, int numBlocks, int blockSize,
                   long long& position,
                   const std::function<void (int block, juce::AudioBuffer<float>&)>& beforeBlock = {})
{
    // processBlock works in place, so the buffer needs room for whichever side has more channels.
    // Channels without an input are filled with zeros.
    const auto numChannels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    Signal out (static_cast<std::size_t> (numChannels));
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i,
                                  ch < p.getTotalNumInputChannels() ? source (ch, position + i) : 0.0f);

        // Called once the source has filled the buffer, so the callback can change parameters or
        // overwrite the input of this block.
        if (beforeBlock)
            beforeBlock (b, buffer);

        p.processBlock (buffer, midi);
        position += blockSize;

        for (int ch = 0; ch < numChannels; ++ch)
            out[static_cast<std::size_t> (ch)].insert (out[static_cast<std::size_t> (ch)].end(),
                                                       buffer.getReadPointer (ch),
                                                       buffer.getReadPointer (ch) + blockSize);
    }

    return out;
}

// Starts the source at sample 0 on every call, while the processor keeps its state from earlier
// calls.
inline Signal run (VarirodavAudioProcessor& p, const Source& source, int numBlocks, int blockSize)
{
    long long position = 0;
    return run (p, source, numBlocks, blockSize, position);
}

inline double rms (const std::vector<float>& x, std::size_t start, std::size_t count)
{
    double sum = 0.0;

    for (std::size_t i = start; i < start + count && i < x.size(); ++i)
        sum += static_cast<double> (x[i]) * static_cast<double> (x[i]);

    // Divides by count even when x ends sooner, so missing samples weigh in as zeros. An empty
    // window gives 0.
    return count > 0 ? std::sqrt (sum / static_cast<double> (count)) : 0.0;
}

/** True when the shipped file for this slot still has all-zero weights
    (the model passes audio through unchanged). */
inline bool isPlaceholderModel (const VarirodavAudioProcessor& p, int slot)
{
    // Works on a copy, so the state of the model in the bank is left alone.
    RT_LSTM probe (p.getBankModel (0, slot));
    probe.reset();
    std::vector<float> x (64), y (64);

    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * static_cast<float> (std::sin (0.37 * static_cast<double> (i)));

    probe.process (x.data(), y.data(), 64);
    // An exact comparison: a single sample that differs marks the model as trained.
    return x == y;
}
} // namespace enginetest
