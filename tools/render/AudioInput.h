#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Opens an audio file for rendering and finds how many frames it really
    holds, which for a truncated or hostile file is not what its header says. */
namespace AudioInput
{
struct Opened
{
    /** Reads at most heldFrames frames of real audio; null if the file is not
        WAV, AIFF or FLAC. */
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 declaredFrames = 0;
    juce::int64 heldFrames = 0;
};

Opened open (const juce::File& file);
} // namespace AudioInput
