#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A short stereo clip (drums, bass, chords) synthesised from a fixed seed, so
    that the renderer has something musical to play without any input file. */
namespace DemoSong
{
/** Renders the whole clip (about 10 seconds) at the given sample rate. */
juce::AudioBuffer<float> render (double sampleRate);
} // namespace DemoSong
