#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class ProcessorPresetManager;

class VarirodavAudioProcessor : public juce::AudioProcessor
{
public:
    /** The meter values of one output channel, written by the audio thread. */
    struct Level
    {
        std::atomic<float> peak{ 0.0f };
        std::atomic<float> rms{ 0.0f };
    };

    /** The preset folder lives inside documentsFolder; by default that is the
        user's documents folder. */
    explicit VarirodavAudioProcessor (const juce::File& documentsFolder = {});
    ~VarirodavAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 21 parameters, in the order hosts list them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    std::unique_ptr<ProcessorPresetManager> presetManager;
    std::atomic<float> needleValue{ 0.0f };
    Level levelLeft, levelRight;
    std::atomic<int> fadeCounter{ 0 };

private:
    ParameterPointers parameters;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarirodavAudioProcessor)
};
