#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Interim window: the framework's generic parameter editor, until the
    film-strip face is in place. */
class VarirodavAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit VarirodavAudioProcessorEditor (VarirodavAudioProcessor&);
    ~VarirodavAudioProcessorEditor() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarirodavAudioProcessorEditor)
};
