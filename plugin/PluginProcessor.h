#pragma once

#include "Parameters.h"
#include "RTNeuralLSTM.h"
#include "dsp/AutoGainTracker.h"
#include "dsp/DriveStage.h"
#include "dsp/FixedBandLimits.h"
#include "dsp/LevelMeters.h"
#include "dsp/ModelOversampling.h"
#include "dsp/ModelPair.h"
#include "dsp/ModelSlots.h"
#include "dsp/ModelSwitchFade.h"
#include "dsp/NeedleBallistics.h"
#include "dsp/OutputStage.h"
#include "dsp/ToneFilterStage.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;
class StandaloneSignals;

class VarirodavAudioProcessor : public juce::AudioProcessor
{
public:
    /** The meter values of one output channel, written by the audio thread. */
    using Level = MeterLevel;

    /** The preset folder lives inside documentsFolder; by default that is the
        user's documents folder, and there is none without a home folder. */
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

    /** The length of the model-switch fade in blocks, where a model change
        and a toggle click in the editor set fadeCounter. */
    static constexpr int fadeSequenceBlocks = ModelSwitchFade::lengthBlocks;

    /** The longest glide of any gain or tone control, which is also how long
        a fresh processor takes to ramp its controls up from zero. */
    static constexpr double longestRampSeconds =
        std::max ({ DriveStage::rampSeconds, OutputStage::rampSeconds, OutputStage::outputLevelRampSeconds,
                    ToneFilterStage::glideSeconds });

    /** Read-only views of the engine, for tools and tests. The slots are bank
        indices, or -1 while no model is installed. */
    int getActiveModelSlot() const noexcept { return slotOf (models.getLeftModel()); }
    int getPendingModelSlot() const noexcept { return slotOf (pendingLstmLeft); }
    bool isModelLoaded() const noexcept { return modelLoaded; }
    bool isPrepared() const noexcept { return prepared; }
    const AutoGainTracker& getAutoGainTracker() const noexcept { return autoGain; }
    /** Mean RMS of the last block just before and just after the model, the
        two levels the needle reads. Only for the thread that runs the block. */
    float getModelInputRms() const noexcept { return satInputRms; }
    float getModelOutputRms() const noexcept { return satOutputRms; }
    const RT_LSTM& getBankModel (int channel, int slot) const noexcept
    {
        return (channel == 0 ? lstmBankLeft : lstmBankRight)[static_cast<std::size_t> (slot)];
    }

    /** The file name, as in resources/models, of embedded model n (0 to
        ModelSlots::numModels - 1). */
    static juce::String getModelFileName (int model);

    /** Puts the model of a model file's text in embedded model n's slot of
        both banks, so that tools can judge model files from elsewhere. Throws
        as RT_LSTM::load_json does, and the slot keeps its model then. Only
        while no audio runs; prepareToPlay takes the new model into use. */
    void loadModel (int model, const void* data, std::size_t numBytes);

private:
    void loadJsons();
    int slotOf (const RT_LSTM* model) const noexcept;

    void processSlice (juce::AudioBuffer<float>& buffer, const BlockSnapshot& snapshot);
    void processBypass (juce::AudioBuffer<float>& buffer);
    void checkModelSelection (const BlockSnapshot& snapshot);
    void processSaturation (juce::AudioBuffer<float>& buffer, const BlockSnapshot& snapshot);
    void processToneFilters (juce::AudioBuffer<float>& buffer, const BlockSnapshot& snapshot);
    void installPendingModels() noexcept;
    void trackLevels (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& processed,
                      const BlockSnapshot& snapshot);
    void trackLevelsAndProcessOutput (juce::AudioBuffer<float>& buffer, const BlockSnapshot& snapshot);
    void processOutput (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& dry,
                        const BlockSnapshot& snapshot);

    float automaticMakeupDb (const BlockSnapshot& snapshot) const noexcept;
    float meanRms (const juce::AudioBuffer<float>& buffer) const noexcept;

    ParameterPointers parameters;
    bool prepared = false;

    // Model bank: slot k of the right bank is a copy of slot k of the left one,
    // sharing its weights with a state of its own.
    std::array<RT_LSTM, ModelSlots::bankSize> lstmBankLeft, lstmBankRight;
    RT_LSTM* pendingLstmLeft = nullptr;
    RT_LSTM* pendingLstmRight = nullptr;
    bool modelLoaded = false;

    // Signal chain, sized by prepareToPlay.
    int maximumBlockSize = 0;
    ModelOversampling oversampling;
    juce::AudioBuffer<float> dryBuffer, inputReference;
    FixedBandLimits bandLimits;
    ModelPair models;
    ToneFilterStage toneStage;
    DriveStage driveStage;
    OutputStage outputStage;
    NeedleBallistics needle{ needleValue };
    ModelSwitchFade modelFade{ fadeCounter };
    LevelMeters meters{ levelLeft, levelRight };

    // Model selection.
    bool selectionDirty = true;
    bool lastUltra = false;
    int lastDecay = 0, lastRatio = 0;

    float satInputRms = 0.0f, satOutputRms = 0.0f;
    AutoGainTracker autoGain;

    std::unique_ptr<StandaloneSignals> standaloneSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarirodavAudioProcessor)
};
