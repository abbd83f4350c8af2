#pragma once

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
    the framework passes are not used.
*/
class FilmStripKnobLook : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) final;

    juce::Image image;

protected:
    FilmStripKnobLook (const void* imageData, int imageDataSize, int numFramesInStrip);

    /** The frame for a position t in [0, 1] along the range; the caller clamps it
        into the strip, so it may return anything, including NaN. */
    virtual double framePosition (double t) const noexcept = 0;

private:
    int frameIndexFor (double value, double minimum, double maximum) const noexcept;

    int numFrames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripKnobLook)
};

/** Centre-out trim knob: the lit arc grows from the top of the scale towards
    either end; frames 0 and 65 are both the unlit centre. */
class CustomLookAndFeelBI : public FilmStripKnobLook
{
public:
    CustomLookAndFeelBI();

private:
    double framePosition (double t) const noexcept override;
};

/** Low-pass knob: the strip runs from fully lit to unlit. */
class CustomLookAndFeelREV : public FilmStripKnobLook
{
public:
    CustomLookAndFeelREV();

private:
    double framePosition (double t) const noexcept override;
};

/** Small knob (dry mix, high-pass). */
class CustomLookAndFeelKn : public FilmStripKnobLook
{
public:
    CustomLookAndFeelKn();

private:
    double framePosition (double t) const noexcept override;
};

/** Shelf gain knob; its first frame is never shown. */
class CustomLookAndFeelB : public FilmStripKnobLook
{
public:
    CustomLookAndFeelB();

private:
    double framePosition (double t) const noexcept override;
};

/** Large knob (drive, output). */
class CustomLookAndFeelC : public FilmStripKnobLook
{
public:
    CustomLookAndFeelC();

private:
    double framePosition (double t) const noexcept override;
};

/** Six-position decay switch. */
class CustomLookAndFeelD : public FilmStripKnobLook
{
public:
    CustomLookAndFeelD();

private:
    double framePosition (double t) const noexcept override;
};

/** Five-position ratio switch. */
class CustomLookAndFeelE : public FilmStripKnobLook
{
public:
    CustomLookAndFeelE();

private:
    double framePosition (double t) const noexcept override;
};

/** Shelf frequency knob, using all 60 frames. */
class CustomLookAndFeelF : public FilmStripKnobLook
{
public:
    CustomLookAndFeelF();

private:
    double framePosition (double t) const noexcept override;
};
