#include "EditorTestSupport.h"

#include <cmath>

namespace
{
/** The meter's children in z-order: lamp, peak bar, RMS bar. */
struct MeterParts
{
    explicit MeterParts (MeterComponent& meter)
        : lamp (dynamic_cast<juce::ImageComponent*> (meter.getChildComponent (0)))
        , peak (dynamic_cast<FilmStripComponent*> (meter.getChildComponent (1)))
        , rms (dynamic_cast<FilmStripComponent*> (meter.getChildComponent (2)))
    {
    }

    juce::ImageComponent* lamp;
    FilmStripComponent* peak;
    FilmStripComponent* rms;
};
} // namespace

TEST (Meter, ClipLampFollowsPeakAndRmsThresholdsWithoutHold)
{
    VarirodavAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setSize (46, 980);
    MeterParts parts (meter);
    ASSERT_EQ (meter.getNumChildComponents(), 3);
    ASSERT_NE (parts.lamp, nullptr);

    struct Case
    {
        float peak, rms;
        bool lit;
    };

    // One meter through a sequence: each row must hold at the very next tick,
    // so a lamp that stayed lit (a hold) fails the row after a lit one.
    const Case cases[] = {
        { 0.0f, 0.0f, false },
        { 0.8f, 0.0f, true },
        { 0.0f, 0.0f, false },
        { 0.78958201f, 0.0f, true },  // the float nearest the threshold lies above it
        { 0.78958195f, 0.0f, false }, // the next float down does not
        { 0.7f, 1.0f, false },        // RMS must exceed 1.0
        { 0.0f, std::nextafter (1.0f, 2.0f), true },
        { 0.5f, 0.5f, false },
        { 1.5f, 1.5f, true },
        { 0.0f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        level.peak = c.peak;
        level.rms = c.rms;
        meter.timerCallback();
        EXPECT_EQ (parts.lamp->isVisible(), c.lit) << "peak " << c.peak << ", rms " << c.rms;
    }
}

TEST (Meter, BarsShowPeakAndRmsOfTheirChannelCappedAtFrameSixty)
{
    VarirodavAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setSize (46, 980);
    MeterParts parts (meter);
    ASSERT_NE (parts.peak, nullptr);
    ASSERT_NE (parts.rms, nullptr);

    // The real strip, decoded once, has the size the cap is made for.
    EXPECT_EQ (parts.peak->image.getWidth(), 4);
    EXPECT_EQ (parts.peak->image.getHeight(), 19740);
    EXPECT_EQ (parts.peak->numFrames, 141u);
    EXPECT_EQ (parts.rms->numFrames, 141u);

    // Clip lamp above the bars, which fill the meter.
    meter.timerCallback();
    EXPECT_EQ (parts.lamp->getBounds(), juce::Rectangle<int> (2, 50, 46, 980));
    EXPECT_EQ (parts.peak->getBounds(), meter.getLocalBounds());
    EXPECT_EQ (parts.rms->getBounds(), meter.getLocalBounds());

    for (auto* strip : { parts.peak, parts.rms })
        strip->image = editortest::codedStrip (4, 140, 141);

    const auto frameOf = [] (FilmStripComponent& strip)
    { return editortest::frameAtCentre (editortest::paintOf (strip)); };

    level.peak = 0.3f;
    level.rms = 0.0f;
    EXPECT_EQ (frameOf (*parts.peak), 42);
    EXPECT_EQ (frameOf (*parts.rms), 0);

    level.peak = 1.0f;
    level.rms = 0.5f;
    EXPECT_EQ (frameOf (*parts.peak), 60);
    EXPECT_EQ (frameOf (*parts.rms), 60);

    // The peak strip draws fully opaque although it asks for an opacity of 2.
    EXPECT_EQ (editortest::paintOf (*parts.peak).getPixelAt (20, 490).getAlpha(), 255);
}
