#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Draws the short-term level of an input and an output signal over time,
    and the gain of the model between them. */
namespace LevelPlot
{
/** The model's gain over time, gathered block by block from the levels just
    before and after it: what the needle shows, in decibels. Below 0 dB the
    model reduces the level. */
class ModelGain
{
public:
    /** Windows of windowSamples, over the first totalSamples samples. */
    ModelGain (int windowSamples, int totalSamples);

    /** Adds one processed block; samples beyond totalSamples are ignored. */
    void addBlock (float inputRms, float outputRms, int numSamples);

    /** The gain of each window in dB, NaN where the model's input was silent. */
    std::vector<float> gainDb() const;

private:
    struct Window
    {
        double inputEnergy = 0.0, outputEnergy = 0.0;
    };

    int windowSamples, totalSamples, position = 0;
    std::vector<Window> windows;
};

/** Of the windows with a gain, the gain at the given fraction of the sorted
    list (0 the lowest); NaN when there are none. */
float gainQuantile (const std::vector<float>& gainDb, double fraction);

/** RMS level in dBFS (floor -100) of consecutive windows, averaged over channels. */
std::vector<float> levelsDb (const juce::AudioBuffer<float>& audio, int windowSamples);

/** With a model gain trace the picture gains a lower panel for it. */
juce::Image draw (const std::vector<float>& inputDb, const std::vector<float>& outputDb, double windowSeconds,
                  const juce::String& title, const std::vector<float>& modelGainDb = {});

/** Writes the picture as PNG; returns false if the file could not be written. */
bool writePng (const juce::Image& image, const juce::File& file);
} // namespace LevelPlot
