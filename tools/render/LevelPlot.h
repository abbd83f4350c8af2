#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

/** Draws the short-term level of an input and an output signal over time. */
namespace LevelPlot
{
/** RMS level in dBFS (floor -100) of consecutive windows, averaged over channels. */
std::vector<float> levelsDb (const juce::AudioBuffer<float>& audio, int windowSamples);

juce::Image draw (const std::vector<float>& inputDb, const std::vector<float>& outputDb, double windowSeconds,
                  const juce::String& title);

/** Writes the picture as PNG; returns false if the file could not be written. */
bool writePng (const juce::Image& image, const juce::File& file);
} // namespace LevelPlot
