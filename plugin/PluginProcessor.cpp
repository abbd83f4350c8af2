#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PresetManager.h"
#include "StandaloneSignals.h"
#include "StateBytes.h"

#include "ModelData.h"
#include "dsp/OutputStageTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

//==============================================================================
namespace
{
/** The user's documents folder, or none without a home folder to hold it: with
    HOME empty, or naming a folder that is not there, JUCE places it at the
    root or creates a home that never existed. */
juce::File userDocumentsFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (!home.isDirectory() || home.isRoot())
        return {};

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

/** The embedded models' resource names in bank order: they carry the
    zero-padded model number first, so sorting them gives that order. */
std::vector<const char*> modelResourceNames()
{
    std::vector<const char*> names;

    for (int i = 0; i < ModelData::namedResourceListSize; ++i)
        if (std::strncmp (ModelData::namedResourceList[i], "model_", 6) == 0)
            names.push_back (ModelData::namedResourceList[i]);

    std::sort (names.begin(), names.end(),
               [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });

    if (names.size() != static_cast<std::size_t> (ModelSlots::numModels))
        throw std::runtime_error ("expected " + std::to_string (ModelSlots::numModels) +
                                  " embedded models, found " + std::to_string (names.size()));

    return names;
}
} // namespace

VarirodavAudioProcessor::VarirodavAudioProcessor (const juce::File& documentsFolder)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    if (wrapperType == wrapperType_Standalone)
        standaloneSignals = std::make_unique<StandaloneSignals>();

    loadJsons();

    parameterState = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, juce::Identifier ("ZANDEK"), generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (
        *this, *parameterState,
        ProcessorPresetManager::presetFolderIn (documentsFolder != juce::File() ? documentsFolder
                                                                                : userDocumentsFolder()),
        ".rcp");
    parameters.fetch (*parameterState);
}

VarirodavAudioProcessor::~VarirodavAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VarirodavAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& entry : parameterTable)
    {
        if (entry.isBoolean())
            layout.add (std::make_unique<juce::AudioParameterBool> (
                juce::ParameterID{ entry.id, 0 }, entry.name, entry.defaultValue != 0.0f,
                juce::AudioParameterBoolAttributes().withLabel (entry.id)));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID{ entry.id, 0 }, entry.name,
                juce::NormalisableRange<float> (entry.minimum, entry.maximum, entry.step), entry.defaultValue,
                juce::AudioParameterFloatAttributes().withLabel (entry.id)));
    }

    return layout;
}

//==============================================================================
const juce::String VarirodavAudioProcessor::getName() const
{
    return "Zandek";
}

double VarirodavAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool VarirodavAudioProcessor::acceptsMidi() const
{
    return false;
}
bool VarirodavAudioProcessor::producesMidi() const
{
    return false;
}
bool VarirodavAudioProcessor::isMidiEffect() const
{
    return false;
}

bool VarirodavAudioProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* VarirodavAudioProcessor::createEditor()
{
    // The host takes ownership of the returned editor and deletes it.
    return new VarirodavAudioProcessorEditor (*this);
}

int VarirodavAudioProcessor::getNumPrograms()
{
    // One program is reported rather than none, because some hosts cope badly with a count of
    // zero.
    return 1;
}
int VarirodavAudioProcessor::getCurrentProgram()
{
    return 0;
}
void VarirodavAudioProcessor::setCurrentProgram (int) {}
const juce::String VarirodavAudioProcessor::getProgramName (int)
{
    return {};
}
void VarirodavAudioProcessor::changeProgramName (int, const juce::String&) {}

// Accepts mono to mono and stereo to stereo only. A mono input with a stereo output is refused
// because the two channel sets must be equal.
bool VarirodavAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void VarirodavAudioProcessor::loadJsons()
{
    const auto names = modelResourceNames();

    for (int model = 0; model < ModelSlots::numModels; ++model)
    {
        int size = 0;
        const auto* data = ModelData::getNamedResource (names[static_cast<std::size_t> (model)], size);

        if (data == nullptr || size <= 0)
            throw std::runtime_error (std::string ("empty model resource ") +
                                      names[static_cast<std::size_t> (model)]);

        loadModel (model, data, static_cast<std::size_t> (size));
    }
}

juce::String VarirodavAudioProcessor::getModelFileName (int model)
{
    jassert (model >= 0 && model < ModelSlots::numModels);
    return ModelData::getNamedResourceOriginalFilename (
        modelResourceNames()[static_cast<std::size_t> (model)]);
}

void VarirodavAudioProcessor::loadModel (int model, const void* data, std::size_t numBytes)
{
    jassert (model >= 0 && model < ModelSlots::numModels);

    // Loaded aside first: a failed load_json leaves its object with no model.
    RT_LSTM loaded;
    loaded.load_json (data, numBytes);

    const auto slot = static_cast<std::size_t> (ModelSlots::slotForModel (model));
    lstmBankLeft[slot] = loaded;
    lstmBankRight[slot] = loaded;
}

// Turns a model pointer into its bank index by pointer subtraction, or -1 for null. The pointer
// must point into lstmBankLeft; one from the right bank would give a meaningless result.
int VarirodavAudioProcessor::slotOf (const RT_LSTM* model) const noexcept
{
    if (model == nullptr)
        return -1;

    return static_cast<int> (model - lstmBankLeft.data());
}

//==============================================================================
void VarirodavAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto numChannels = std::max (getTotalNumOutputChannels(), 1);
    const auto bufferChannels = std::max (numChannels, getTotalNumInputChannels());
    maximumBlockSize = std::max (maximumExpectedSamplesPerBlock, 1);
    const juce::dsp::ProcessSpec processSetup{ sampleRate, static_cast<juce::uint32> (maximumBlockSize),
                                               static_cast<juce::uint32> (numChannels) };

    bandLimits.prepare (processSetup);
    models.prepare (sampleRate, numChannels);

    needle.prepare (sampleRate);

    const auto snapshot = BlockSnapshot::read (parameters);

    if (const auto slot = ModelSlots::select (sampleRate, snapshot.ultra, snapshot.ratio, snapshot.decay))
    {
        const auto index = static_cast<std::size_t> (*slot);
        pendingLstmLeft = &lstmBankLeft[index];
        pendingLstmRight = &lstmBankRight[index];
        models.setModels (pendingLstmLeft, pendingLstmRight);
        modelLoaded = true;
    }

    oversampling.prepare (sampleRate, numChannels, maximumBlockSize);

    meters.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    driveStage.prepare (processSetup);
    outputStage.prepare (processSetup);

    dryBuffer.setSize (bufferChannels, maximumBlockSize);
    inputReference.setSize (bufferChannels, maximumBlockSize);

    models.resetModels();

    setLatencySamples (oversampling.getLatencySamples());

    toneStage.prepare (sampleRate, numChannels);

    prepared = true;
    modelFade.startFadeIn();

    // LV2 hosts ask for the parameter values (patch:Get) and show 0 until
    // they hear them; the framework's LV2 wrapper leaves the request
    // unanswered and reports a value only when it changes. It prepares once,
    // when the host creates the instance: report every value then, and the
    // wrapper sends them all with the first run.
    if (wrapperType == wrapperType_LV2)
        for (auto* parameter : getParameters())
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void VarirodavAudioProcessor::releaseResources()
{
    toneStage.release();
    bandLimits.reset();
    models.reset();

    needle.release();

    prepared = false;
}

//==============================================================================
namespace
{
// Tests the bit pattern instead of comparing floats, so the result holds even in a build whose
// math settings let the compiler assume that NaN does not occur.
bool isFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // The mask keeps the eight exponent bits, which are all ones only for infinity and NaN. For
    // 1.0f the masked value is 0x3f800000, so it counts as finite.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

/** Replaces NaN and infinite samples by silence. Only writes when it finds
    one, so a buffer the host flagged as clear stays flagged. */
/** Silence for samples that are not numbers and a ceiling of +60 dBFS for the
    rest: one absurd value from upstream must not overflow a filter's, the
    tracker's or a detector's state and leave it stuck. Clean blocks are only
    read. */
void sanitiseInput (juce::AudioBuffer<float>& buffer) noexcept
{
    constexpr float ceiling = 1000.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* read = buffer.getReadPointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Also true for NaN, for which every comparison fails.
            if (!(std::abs (read[i]) <= ceiling))
            {
                auto* write = buffer.getWritePointer (ch);

                // Samples before i have already passed the test, so repair starts here and runs to
                // the end of the channel, which is why the outer scan can stop afterwards.
                for (int j = i; j < buffer.getNumSamples(); ++j)
                {
                    // Infinity becomes 0, not the ceiling, since it carries no usable level. A
                    // finite overshoot keeps its sign: -5000 becomes -1000.
                    if (!isFinite (write[j]))
                        write[j] = 0.0f;
                    else if (std::abs (write[j]) > ceiling)
                        write[j] = std::copysign (ceiling, write[j]);
                }

                break;
            }
        }
    }
}

} // namespace

void VarirodavAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (!prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    sanitiseInput (buffer);

    const auto snapshot = BlockSnapshot::read (parameters);
    const auto inputTrim = juce::Decibels::decibelsToGain (snapshot.intrimDb);
    needle.setCurve (snapshot.drive, inputTrim);

    // Every buffer and oversampler is sized for the prepared block length;
    // longer host blocks run as consecutive slices of at most that length.
    const auto numSamples = buffer.getNumSamples();

    if (numSamples <= maximumBlockSize)
    {
        processSlice (buffer, snapshot);
        return;
    }

    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (maximumBlockSize, numSamples - start));
        processSlice (slice, snapshot);
    }
}

void VarirodavAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, const BlockSnapshot& snapshot)
{
    if (!snapshot.power)
    {
        processBypass (buffer);
        return;
    }

    checkModelSelection (snapshot);
    inputReference.makeCopyOf (buffer, true);
    dryBuffer.makeCopyOf (buffer, true);

    if (snapshot.prePost)
    {
        processSaturation (buffer, snapshot);
        processToneFilters (buffer, snapshot);
    }
    else
    {
        processToneFilters (buffer, snapshot);
        processSaturation (buffer, snapshot);
    }

    // While the fade sequence scales or silences the wet path, its level says
    // nothing about the model's, and would pull the makeup gain.
    const auto fadeStep = modelFade.process (buffer);

    if (fadeStep == ModelSwitchFade::Step::swapModels)
        installPendingModels();

    if (fadeStep == ModelSwitchFade::Step::idle)
        trackLevelsAndProcessOutput (buffer, snapshot);
    else
        processOutput (buffer, dryBuffer, snapshot);

    meters.process (buffer, getTotalNumOutputChannels() >= 2 ? 1 : 0);
}

void VarirodavAudioProcessor::trackLevelsAndProcessOutput (juce::AudioBuffer<float>& buffer,
                                                           const BlockSnapshot& snapshot)
{
    // The output stage follows the tracker's 512-sample measurements, so that
    // an update reaches the makeup at the same point of the audio whatever the
    // host's block size.
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    for (int start = 0; start < numSamples;)
    {
        const auto n = std::min (numSamples - start, autoGain.getSamplesToNextBlock());
        juce::AudioBuffer<float> wet (buffer.getArrayOfWritePointers(), numChannels, start, n);
        juce::AudioBuffer<float> dry (dryBuffer.getArrayOfWritePointers(), dryBuffer.getNumChannels(), start,
                                      n);
        const juce::AudioBuffer<float> input (inputReference.getArrayOfWritePointers(),
                                              inputReference.getNumChannels(), start, n);
        trackLevels (input, wet, snapshot);
        processOutput (wet, dry, snapshot);
        start += n;
    }
}

void VarirodavAudioProcessor::processBypass (juce::AudioBuffer<float>& buffer)
{
    // The bypassed signal keeps the latency the host compensates for.
    oversampling.delayBypassed (buffer);

    needle.stepTowardRest();

    meters.publishSilence();
}

//==============================================================================
void VarirodavAudioProcessor::checkModelSelection (const BlockSnapshot& snapshot)
{
    if (snapshot.ultra != lastUltra)
    {
        selectionDirty = true;
        lastUltra = snapshot.ultra;
    }

    if (snapshot.decay != static_cast<float> (lastDecay))
    {
        selectionDirty = true;
        lastDecay = static_cast<int> (snapshot.decay);
    }

    if (snapshot.ratio != static_cast<float> (lastRatio))
    {
        selectionDirty = true;
        lastRatio = static_cast<int> (snapshot.ratio);
    }

    if (!selectionDirty)
        return;

    selectionDirty = false;

    if (const auto slot =
            ModelSlots::select (getSampleRate(), snapshot.ultra, snapshot.ratio, snapshot.decay))
    {
        pendingLstmLeft = &lstmBankLeft[static_cast<std::size_t> (*slot)];
        pendingLstmRight = &lstmBankRight[static_cast<std::size_t> (*slot)];
        modelFade.start();
        modelLoaded = true;
    }
}

void VarirodavAudioProcessor::installPendingModels() noexcept
{
    models.setModels (pendingLstmLeft, pendingLstmRight);
    bandLimits.resetHighPass();
}

//==============================================================================
void VarirodavAudioProcessor::processSaturation (juce::AudioBuffer<float>& buffer,
                                                 const BlockSnapshot& snapshot)
{
    const auto numChannels = std::max (getTotalNumOutputChannels(), 1);

    driveStage.setInputTrimDb (snapshot.intrimDb);
    driveStage.setDrive (snapshot.driveAmount());
    driveStage.process (juce::dsp::AudioBlock<float> (buffer));

    satInputRms = meanRms (buffer);
    models.setSampleRate (oversampling.getModelRate (getSampleRate(), snapshot.ultra));
    oversampling.process (buffer, dryBuffer, numChannels, snapshot.ultra,
                          [this, drive = snapshot.driveAmount()] (juce::dsp::AudioBlock<float> block)
                          { models.process (block, drive); });

    bandLimits.process (ModelOversampling::firstChannels (buffer, numChannels));

    satOutputRms = meanRms (buffer);

    const auto reading = needle.update (satInputRms, satOutputRms, snapshot.ratio == 0.0f, getSampleRate());

    if (!snapshot.prePost)
        needle.stepAgain (reading);
}

//==============================================================================
void VarirodavAudioProcessor::processToneFilters (juce::AudioBuffer<float>& buffer,
                                                  const BlockSnapshot& snapshot)
{
    const auto numChannels = std::min (getTotalNumOutputChannels() >= 2 ? 2 : 1, buffer.getNumChannels());
    toneStage.setHighPassCutoff (snapshot.highPassHz);
    toneStage.setLowPassCutoff (snapshot.lowPassHz);
    toneStage.setLowShelf (snapshot.lfFreqHz, snapshot.lfGainDb, snapshot.lfOn);
    toneStage.setHighPeak (snapshot.hfFreqHz, snapshot.hfGainDb, snapshot.hfOn);
    toneStage.process (buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples());
}

//==============================================================================
float VarirodavAudioProcessor::automaticMakeupDb (const BlockSnapshot& snapshot) const noexcept
{
    // The first term takes back most of the drive: an amount of 4 is 12.04 dB, and raised to 0.9
    // it gives 10.84 dB, so the makeup starts at -10.84 dB.
    const auto drive = snapshot.driveAmount();
    // The learned correction is bounded as a whole, not only the difference
    // it is made of: with a weight of 5.5 a difference at its limit would
    // otherwise add 132 dB right after the controls move from heavy
    // compression to none. 18 dB covers the gain reduction of the heavy
    // settings and keeps a full-scale input below +24 dBFS at unity gains.
    constexpr float correctionLimitDb = 18.0f;
    // With a weight of 5.5, a tracked difference of 4 dB would ask for 22 dB and is held at 18 dB.
    const auto correctionDb =
        juce::jlimit (-correctionLimitDb, correctionLimitDb,
                      OutputStageTables::trackingWeight (snapshot.ratio) * autoGain.agLevelDifference);
    return -juce::Decibels::gainToDecibels (std::pow (drive, 0.9f)) +
           OutputStageTables::modelTrimDb (snapshot.ratio, snapshot.decay, snapshot.hammer) + correctionDb;
}

void VarirodavAudioProcessor::trackLevels (const juce::AudioBuffer<float>& input,
                                           const juce::AudioBuffer<float>& processed,
                                           const BlockSnapshot& snapshot)
{
    // The wet signal leaves the makeup stage with this block's automatic
    // makeup applied; comparing that level with the input closes the loop.
    autoGain.addSamples (input.getArrayOfReadPointers(), input.getNumChannels(),
                         processed.getArrayOfReadPointers(), processed.getNumChannels(),
                         processed.getNumSamples(), automaticMakeupDb (snapshot));
}

void VarirodavAudioProcessor::processOutput (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& dry,
                                             const BlockSnapshot& snapshot)
{
    outputStage.setWetFraction (snapshot.drymix / 100.0f);
    outputStage.setMakeupGain (
        snapshot.autoGain
            ? juce::Decibels::decibelsToGain (automaticMakeupDb (snapshot))
            : juce::Decibels::decibelsToGain (juce::Decibels::gainToDecibels (snapshot.driveAmount())));
    outputStage.setOutputLevel (
        OutputStageTables::outputLevel (snapshot.outP, snapshot.autoGain, snapshot.hammer));
    outputStage.setOutputTrimDb (snapshot.outtrimDb);
    outputStage.process (buffer, dry);
}

//==============================================================================
float VarirodavAudioProcessor::meanRms (const juce::AudioBuffer<float>& buffer) const noexcept
{
    // The divisor is the processor's input count; a channel the buffer lacks adds 0 to the sum but
    // still counts.
    const auto numInputs = getTotalNumInputChannels();

    if (numInputs <= 0)
        return 0.0f;

    auto sum = 0.0f;

    for (int ch = 0; ch < numInputs; ++ch)
        sum += channelRms (buffer, ch);

    return sum / static_cast<float> (numInputs);
}

//==============================================================================
void VarirodavAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first flushes parameter values that the host set but the
    // tree has not yet caught up with, so a save never loses a recent change.
    juce::MemoryOutputStream stream (destData, false);
    // Writes the binary tree format that setStateInformation reads back.
    parameterState->copyState().writeToStream (stream);
}

namespace
{
/** The number a stored parameter value holds, if it holds one. Text counts
    when it is wholly a number, as the values of a state passed through XML
    are. */
std::optional<double> storedNumber (const juce::var& stored)
{
    if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
        return static_cast<double> (stored);

    if (!stored.isString())
        return std::nullopt;

    const auto text = stored.toString().trim();

    if (!text.containsAnyOf ("0123456789"))
        return std::nullopt;

    auto rest = text.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (rest);

    if (!rest.isEmpty())
        return std::nullopt;

    return value;
}
} // namespace

void VarirodavAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Host blocks come from project files that may be damaged; only a block
    // that holds a well-formed tree reaches the framework's reader.
    if (sizeInBytes <= 0 ||
        !StateBytes::isWellFormedTree (data, static_cast<size_t> (sizeInBytes), nullptr, false))
        return;

    const auto restored = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    if (!restored.isValid())
        return;

    // A tree of another type is taken for what it holds, but the state keeps
    // this plug-in's own type: everything saved from it must load again, and
    // the preset loader takes only this type.
    juce::ValueTree tree (parameterState->state.getType());
    tree.copyPropertiesAndChildrenFrom (restored, nullptr);

    // A tree that lacks a parameter's node must leave that parameter where it
    // is (the parameter-state object alone would reset it to its default), and
    // so must a node whose value is not a finite number: the framework would
    // take NaN as it is and the chain would never recover from it, and read
    // text or binary data as 0, silencing the output for an "outPKnob". The
    // framework applies every child that carries a parameter's id, whatever
    // its type, the last one winning, so each of them is held to this.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        const auto& range = ranged->getNormalisableRange();
        const auto current = static_cast<double> (ranged->convertFrom0to1 (ranged->getValue()));
        auto found = false;

        for (auto child : tree)
        {
            if (child.getProperty ("id").toString() != id)
                continue;

            found = true;
            const auto value = storedNumber (child.getProperty ("value")).value_or (current);

            child.setProperty ("value",
                               std::isfinite (value) ? juce::jlimit (static_cast<double> (range.start),
                                                                     static_cast<double> (range.end), value)
                                                     : current,
                               nullptr);
        }

        if (!found)
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", current } }), nullptr);
    }

    parameterState->replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor.
    return new VarirodavAudioProcessor();
}
