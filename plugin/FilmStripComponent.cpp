#include "FilmStripComponent.h"

#include "BinaryData.h"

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
FilmStripKnobLook::FilmStripKnobLook (const void* imageData, int imageDataSize, int numFramesInStrip)
    : image (juce::ImageCache::getFromMemory (imageData, imageDataSize))
    , numFrames (numFramesInStrip)
{
    jassert (numFrames > 0);
}

int FilmStripKnobLook::frameIndexFor (double value, double minimum, double maximum) const noexcept
{
    const auto t = (value - minimum) / (maximum - minimum);
    auto frame = framePosition (t);

    // A degenerate range gives NaN or infinity; keep the conversion defined.
    if (std::isnan (frame))
        frame = 0.0;

    frame = std::clamp (frame, 0.0, static_cast<double> (numFrames - 1));
    return static_cast<int> (frame);
}

void FilmStripKnobLook::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float, float,
                                          float, juce::Slider& slider)
{
    if (image.isNull())
        return;

    const auto index = frameIndexFor (slider.getValue(), slider.getMinimum(), slider.getMaximum());
    const auto sourceY = (index * image.getHeight()) / numFrames;
    const auto frameHeight = image.getHeight() / numFrames;

    g.drawImage (image, 0, 0, width, height, 0, sourceY, image.getWidth(), frameHeight);
}

//==============================================================================
CustomLookAndFeelBI::CustomLookAndFeelBI()
    : FilmStripKnobLook (BinaryData::trim_knob_strip_png, BinaryData::trim_knob_strip_pngSize, 130)
{
}

double CustomLookAndFeelBI::framePosition (double t) const noexcept
{
    const auto f = std::ceil (128.0 * t);
    return f >= 65.0 ? f : 64.0 - f;
}

CustomLookAndFeelREV::CustomLookAndFeelREV()
    : FilmStripKnobLook (BinaryData::lowpass_knob_strip_png, BinaryData::lowpass_knob_strip_pngSize, 60)
{
}

double CustomLookAndFeelREV::framePosition (double t) const noexcept
{
    return std::ceil (58.0 * t);
}

CustomLookAndFeelKn::CustomLookAndFeelKn()
    : FilmStripKnobLook (BinaryData::small_knob_strip_png, BinaryData::small_knob_strip_pngSize, 60)
{
}

double CustomLookAndFeelKn::framePosition (double t) const noexcept
{
    return std::ceil (58.0 * t);
}

CustomLookAndFeelB::CustomLookAndFeelB()
    : FilmStripKnobLook (BinaryData::shelf_gain_knob_strip_png, BinaryData::shelf_gain_knob_strip_pngSize, 60)
{
}

double CustomLookAndFeelB::framePosition (double t) const noexcept
{
    return std::ceil (58.0 * t) + 1.0;
}

CustomLookAndFeelC::CustomLookAndFeelC()
    : FilmStripKnobLook (BinaryData::large_knob_strip_png, BinaryData::large_knob_strip_pngSize, 60)
{
}

double CustomLookAndFeelC::framePosition (double t) const noexcept
{
    return std::ceil (58.0 * t);
}

CustomLookAndFeelD::CustomLookAndFeelD()
    : FilmStripKnobLook (BinaryData::decay_switch_strip_png, BinaryData::decay_switch_strip_pngSize, 6)
{
}

double CustomLookAndFeelD::framePosition (double t) const noexcept
{
    return std::ceil (5.0 * t);
}

CustomLookAndFeelE::CustomLookAndFeelE()
    : FilmStripKnobLook (BinaryData::ratio_switch_strip_png, BinaryData::ratio_switch_strip_pngSize, 5)
{
}

double CustomLookAndFeelE::framePosition (double t) const noexcept
{
    return std::ceil (4.0 * t);
}

CustomLookAndFeelF::CustomLookAndFeelF()
    : FilmStripKnobLook (BinaryData::shelf_freq_knob_strip_png, BinaryData::shelf_freq_knob_strip_pngSize, 60)
{
}

double CustomLookAndFeelF::framePosition (double t) const noexcept
{
    return std::ceil (59.0 * t);
}
