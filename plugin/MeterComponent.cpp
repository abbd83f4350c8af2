/*
 * Shows one channel's level as two film strips and a clip lamp. Each strip runs its own 33 ms
 * timer on one value of the Level, while the component's 8 ms timer checks both values for the
 * lamp. The Level is held by reference, so it must outlive the component.
 */
#include "MeterComponent.h"

#include "BinaryData.h"

namespace
{
constexpr std::uint64_t meterFrames = 141;
constexpr int stripIntervalMs = 33;
constexpr int lampIntervalMs = 8;
} // namespace

MeterComponent::MeterComponent (VarirodavAudioProcessor::Level& levelToShow)
    : level (levelToShow)
    , clipLamp (juce::String())
    , peakStrip (level.peak, 2.0f)
    , rmsStrip (level.rms, 1.0f)
{
    clipLamp.setImage (
        juce::ImageCache::getFromMemory (BinaryData::meter_clip_png, BinaryData::meter_clip_pngSize));
    addAndMakeVisible (clipLamp);

    const auto strip =
        juce::ImageCache::getFromMemory (BinaryData::meter_strip_png, BinaryData::meter_strip_pngSize);

    for (auto* s : { &peakStrip, &rmsStrip })
    {
        s->image = strip;
        s->numFrames = meterFrames;
        s->startTimer (stripIntervalMs);
        addAndMakeVisible (*s);
    }

    startTimer (lampIntervalMs);
}

MeterComponent::~MeterComponent() = default;

void MeterComponent::resized()
{
    // The lamp's area is offset, not shrunk: its lower and right parts fall
    // outside the meter and are clipped.
    clipLamp.setBounds (2, 50, getWidth(), getHeight());
    peakStrip.setBounds (getLocalBounds());
    rmsStrip.setBounds (getLocalBounds());
}

void MeterComponent::timerCallback()
{
    // Both comparisons are strict: a peak of 0.79 lights the lamp, an RMS of exactly 1.0 does not.
    const auto clipping =
        static_cast<double> (level.peak.load()) > clipPeakThreshold || level.rms.load() > 1.0f;
    clipLamp.setVisible (clipping);
}
