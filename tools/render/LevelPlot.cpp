/*
 * Turns audio into a picture of its loudness over time. levelsDb reduces a buffer to one decibel
 * value per window, draw puts two such lists on a shared grid of seconds and decibels, and
 * writePng stores the finished image. The functions share no state. What links them is the window
 * length, which the caller gives to levelsDb in samples and to draw in seconds; both must describe
 * the same duration, or the time axis is wrong.
 */
#include "LevelPlot.h"

#include <cmath>

std::vector<float> LevelPlot::levelsDb (const juce::AudioBuffer<float>& audio, int windowSamples)
{
    std::vector<float> levels;

    if (windowSamples <= 0 || audio.getNumChannels() == 0)
        return levels;

    // The last window may be shorter and is measured over its own length: 1000 samples in windows
    // of 300 give four levels, the last from 100 samples.
    for (int start = 0; start < audio.getNumSamples(); start += windowSamples)
    {
        const auto length = std::min (windowSamples, audio.getNumSamples() - start);
        double sum = 0.0;

        // This averages RMS amplitudes, not powers: channels at 1.0 and 0.0 give 0.5, about -6 dB,
        // where a mean of powers would give about -3 dB.
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            sum += audio.getRMSLevel (ch, start, length);

        const auto mean = static_cast<float> (sum / audio.getNumChannels());
        levels.push_back (juce::Decibels::gainToDecibels (mean, -100.0f));
    }

    return levels;
}

juce::Image LevelPlot::draw (const std::vector<float>& inputDb, const std::vector<float>& outputDb,
                             double windowSeconds, const juce::String& title)
{
    constexpr int width = 1600, height = 640;
    constexpr float left = 80.0f, right = 30.0f, top = 60.0f, bottom = 60.0f;
    constexpr float floorDb = -60.0f, ceilingDb = 6.0f;

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff1c1f22));

    const juce::Rectangle<float> area (left, top, width - left - right, height - top - bottom);
    // The longer list sets the time axis, so a shorter curve ends early instead of being
    // stretched.
    const auto count = std::max (inputDb.size(), outputDb.size());
    const auto totalSeconds = static_cast<double> (count) * windowSeconds;

    const auto yFor = [&] (float db)
    {
        // Clamping keeps the curves inside the frame: silence, stored as -100 dB, runs along the
        // -60 dB line. The plot area is 520 pixels high, so 0 dB lies 60/66 of that, about 473
        // pixels, above its bottom edge.
        const auto clamped = juce::jlimit (floorDb, ceilingDb, db);
        return area.getBottom() - (clamped - floorDb) / (ceilingDb - floorDb) * area.getHeight();
    };
    const auto xFor = [&] (double seconds)
    {
        // With two empty lists the total is zero, and the test avoids dividing zero by zero.
        return area.getX() +
               static_cast<float> (totalSeconds > 0.0 ? seconds / totalSeconds : 0.0) * area.getWidth();
    };

    g.setFont (16.0f);

    // Steps of 6 from -60 are exact in a float, so the comparison with 0.0f below does hit the
    // brighter 0 dB line.
    for (auto db = floorDb; db <= ceilingDb; db += 6.0f)
    {
        g.setColour (juce::Colour (db == 0.0f ? 0xff59606a : 0xff33383e));
        g.drawHorizontalLine (juce::roundToInt (yFor (db)), area.getX(), area.getRight());
        g.setColour (juce::Colour (0xffa0a8b0));
        g.drawText (juce::String (juce::roundToInt (db)) + " dB",
                    juce::Rectangle<float> (0.0f, yFor (db) - 9.0f, left - 8.0f, 18.0f),
                    juce::Justification::centredRight);
    }

    // Up to 30 seconds there is a mark each second; beyond that the labels would crowd, so they
    // come every ten.
    const auto step = totalSeconds > 30.0 ? 10.0 : 1.0;

    for (double t = 0.0; t <= totalSeconds; t += step)
    {
        const auto x = xFor (t);
        g.setColour (juce::Colour (0xff33383e));
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (juce::Colour (0xffa0a8b0));
        g.drawText (juce::String (t, 0) + " s",
                    juce::Rectangle<float> (x - 30.0f, area.getBottom() + 6.0f, 60.0f, 18.0f),
                    juce::Justification::centred);
    }

    const auto curve = [&] (const std::vector<float>& levels)
    {
        juce::Path path;

        for (size_t i = 0; i < levels.size(); ++i)
        {
            // The half window puts each point at the middle of its window: with 0.05 s windows the
            // first lies at 0.025 s.
            const juce::Point<float> p (xFor ((static_cast<double> (i) + 0.5) * windowSeconds),
                                        yFor (levels[i]));

            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }

        return path;
    };

    // The output is stroked second, so it stays visible where the two curves overlap.
    g.setColour (juce::Colour (0xff8fa3b8));
    g.strokePath (curve (inputDb), juce::PathStrokeType (1.5f));
    g.setColour (juce::Colour (0xfff0a030));
    g.strokePath (curve (outputDb), juce::PathStrokeType (2.0f));

    g.setColour (juce::Colours::white);
    g.setFont (22.0f);
    g.drawText (title, juce::Rectangle<float> (left, 14.0f, area.getWidth(), 30.0f),
                juce::Justification::centredLeft);

    g.setFont (17.0f);
    const juce::Rectangle<float> legend (area.getRight() - 260.0f, 18.0f, 260.0f, 24.0f);
    g.setColour (juce::Colour (0xff8fa3b8));
    g.fillRect (legend.getX(), legend.getCentreY() - 1.5f, 24.0f, 3.0f);
    g.drawText ("input", legend.withTrimmedLeft (32.0f), juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xfff0a030));
    g.fillRect (legend.getX() + 120.0f, legend.getCentreY() - 1.5f, 24.0f, 3.0f);
    g.drawText ("output", legend.withTrimmedLeft (152.0f), juce::Justification::centredLeft);

    g.setColour (juce::Colour (0xffa0a8b0));
    g.drawText ("RMS level, " + juce::String (juce::roundToInt (windowSeconds * 1000.0)) + " ms windows",
                juce::Rectangle<float> (left, height - 30.0f, area.getWidth(), 22.0f),
                juce::Justification::centredLeft);

    return image;
}

bool LevelPlot::writePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream opened on an existing file starts at its end, so an old picture has to go
    // first or the new one would be appended to it.
    file.deleteFile();
    juce::FileOutputStream stream (file);

    if (!stream.openedOk())
        return false;

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream) && stream.getStatus().wasOk();
}
