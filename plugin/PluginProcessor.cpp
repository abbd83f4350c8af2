#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PresetBox.h"

//==============================================================================
VarirodavAudioProcessor::VarirodavAudioProcessor (const juce::File& documentsFolder)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    parameterState = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, juce::Identifier ("ZANDEK"), generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (
        *this, *parameterState,
        ProcessorPresetManager::presetFolderIn (
            documentsFolder != juce::File() ? documentsFolder
                                            : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)),
        ".rcp");
    parameters.fetch (*parameterState);
}

VarirodavAudioProcessor::~VarirodavAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VarirodavAudioProcessor::generateLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : floatParameterSpecs)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{ spec.id, 0 }, spec.name,
            juce::NormalisableRange<float> (spec.minimum, spec.maximum, spec.step), spec.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (spec.id)));
    }

    for (const auto& spec : boolParameterSpecs)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (
            juce::ParameterID{ spec.id, 0 }, spec.name, spec.defaultValue,
            juce::AudioParameterBoolAttributes().withLabel (spec.id)));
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
    return new VarirodavAudioProcessorEditor (*this);
}

int VarirodavAudioProcessor::getNumPrograms()
{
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

bool VarirodavAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void VarirodavAudioProcessor::prepareToPlay (double, int)
{
    prepared = true;
}

void VarirodavAudioProcessor::releaseResources()
{
    prepared = false;
}

void VarirodavAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (!prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

//==============================================================================
void VarirodavAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first flushes parameter values that the host set but the
    // tree has not yet caught up with, so a save never loses a recent change.
    juce::MemoryOutputStream stream (destData, false);
    parameterState->copyState().writeToStream (stream);
}

void VarirodavAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto tree = juce::ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));

    if (!tree.isValid())
        return;

    // A tree that lacks a parameter's node must leave that parameter where it
    // is; the parameter-state object alone would reset it to its default.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& id = ranged->getParameterID();

            if (!tree.getChildWithProperty ("id", id).isValid())
                tree.appendChild (
                    juce::ValueTree (
                        "PARAM", { { "id", id }, { "value", ranged->convertFrom0to1 (ranged->getValue()) } }),
                    nullptr);
        }
    }

    parameterState->replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarirodavAudioProcessor();
}
