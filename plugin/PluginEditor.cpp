#include "PluginEditor.h"

VarirodavAudioProcessorEditor::VarirodavAudioProcessorEditor (VarirodavAudioProcessor& p)
    : GenericAudioProcessorEditor (p)
{
}

VarirodavAudioProcessorEditor::~VarirodavAudioProcessorEditor() = default;
