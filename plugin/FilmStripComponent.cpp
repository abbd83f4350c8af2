/*
 * Draws one frame of a vertically stacked strip, in two ways. FilmStripComponent reloads its
 * atomic at each paint, with the timer forcing repaints, and takes the value as a fraction of the
 * strip. FilmStripKnobLook turns a slider's value into a range position and then into a frame.
 * Both clamp in floating point before converting to int, and both draw nothing without an image.
 */
#include "FilmStripComponent.h"

#include <algorithm>
#include <cmath>

FilmStripComponent::FilmStripComponent (std::atomic<float>& valueToShow, float opacityToUse)
    : value (valueToShow)
    , opacity (opacityToUse)
{
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (image.isNull() || numFrames == 0)
        return;

    const auto v = value.load();
    // The subtraction is unsigned, so the zero-frame return above must come first. With 100 frames
    // the limit is 60: a value of 0.9 gives 90 and shows frame 60.
    const auto last = static_cast<float> (std::min<std::uint64_t> (numFrames - 1, maximumFrameIndex));

    // Clamped while still a float: the audio thread may publish an infinite or
    // huge value, whose integer conversion would be undefined.
    auto position = std::isnan (v) ? 0.0f : std::max (0.0f, v) * static_cast<float> (numFrames);
    position = std::min (position, last);

    const auto index = static_cast<int> (position);
    const auto frameHeight = image.getHeight() / static_cast<int> (numFrames);

    // The meter's peak strip asks for an opacity of 2, meaning fully opaque.
    g.setOpacity (std::min (opacity, 1.0f));
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, index * frameHeight, image.getWidth(), frameHeight);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}

//==============================================================================
FilmStripKnobLook::FilmStripKnobLook (const FaceLayout::Strip& stripToDraw)
    : image (embeddedImage (stripToDraw.image))
    , strip (stripToDraw)
{
    jassert (strip.numFrames > 0);
}

double FilmStripKnobLook::framePosition (double t) const noexcept
{
    const auto f = std::ceil (strip.steps * t);

    if (!strip.centreOut)
        return f + strip.offset;

    const auto centre = std::floor (strip.steps / 2.0);
    // With 60 steps the centre is 30: t = 0 gives frame 30, t = 0.5 gives 0 and t = 1 gives 60.
    return f > centre ? f : centre - f;
}

int FilmStripKnobLook::frameIndexFor (double value, double minimum, double maximum) const noexcept
{
    const auto t = (value - minimum) / (maximum - minimum);
    auto frame = framePosition (t);

    // A degenerate range gives NaN or infinity; keep the conversion defined.
    if (std::isnan (frame))
        frame = 0.0;

    frame = std::clamp (frame, 0.0, static_cast<double> (strip.numFrames - 1));
    return static_cast<int> (frame);
}

void FilmStripKnobLook::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float,
                                          float, juce::Slider& slider)
{
    if (image.isNull())
        return;

    const auto index = frameIndexFor (slider.getValue(), slider.getMinimum(), slider.getMaximum());
    // Multiplied before dividing so that rounding does not add up: 1000 rows in 61 frames put
    // frame 60 at row 983, not at 60 * 16 = 960.
    const auto sourceY = (index * image.getHeight()) / strip.numFrames;
    const auto frameHeight = image.getHeight() / strip.numFrames;

    g.drawImage (image, 0, 0, width, height, 0, sourceY, image.getWidth(), frameHeight);
}
