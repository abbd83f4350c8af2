#pragma once

#include "FaceLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

/** Shows a value owned by the processor as one frame of a film strip: an image
    of equal frames stacked top to bottom, frame 0 at the top.

    The owner assigns `image` and `numFrames` right after construction and
    starts the timer; every tick repaints, whether or not the value moved.
*/
class FilmStripComponent : public juce::Component, public juce::Timer
{
public:
    /** No strip is ever drawn beyond this frame, whatever its length. */
    static constexpr int maximumFrameIndex = 60;

    FilmStripComponent (std::atomic<float>& valueToShow, float opacityToUse);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    juce::Image image;
    std::uint64_t numFrames = 0;

private:
    std::atomic<float>& value;
    float opacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};

//==============================================================================
/** A knob look that draws one frame of a strip chosen by the slider's value.

    The frame depends only on where the value lies in the slider's range,
    linearly: the rotary angles, the skew and the proportional position that
    the framework passes are not used. Which strip and which frame for a
    position come from the face layout (FaceLayout::Strip).
*/
class FilmStripKnobLook : public juce::LookAndFeel_V4
{
public:
    explicit FilmStripKnobLook (const FaceLayout::Strip&);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) final;

    const juce::String& getStripName() const noexcept { return strip.name; }

    juce::Image image;

private:
    /** The frame for a position t in [0, 1] along the range; the caller clamps it
        into the strip, so it may return anything, including NaN. */
    double framePosition (double t) const noexcept;
    int frameIndexFor (double value, double minimum, double maximum) const noexcept;

    FaceLayout::Strip strip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripKnobLook)
};
