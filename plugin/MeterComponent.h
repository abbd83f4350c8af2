#pragma once

#include "FilmStripComponent.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** One channel's level as a vertical bar with a clip lamp above it.

    It draws the processor's peak and RMS values as they stand at each repaint,
    with no ballistics of its own: the RMS bar is drawn over the peak bar from
    the same strip, so the taller of the two shows.
*/
class MeterComponent : public juce::Component, public juce::Timer
{
public:
    /** The lamp lights above this peak value (-2.05 dBFS), compared in double precision. */
    static constexpr double clipPeakThreshold = 0.789582;

    explicit MeterComponent (VarirodavAudioProcessor::Level& levelToShow);
    ~MeterComponent() override;

    void resized() override;
    void timerCallback() override;

private:
    VarirodavAudioProcessor::Level& level;
    juce::ImageComponent clipLamp;
    FilmStripComponent peakStrip;
    FilmStripComponent rmsStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
