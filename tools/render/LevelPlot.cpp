/*
 * Measures audio levels window by window and draws them over time as an image that can be saved as
 * PNG. levelsDb works on a finished buffer, while ModelGain gathers energy block by block before
 * and after a stage and then gives one gain per window. Both yield plain vectors that draw places
 * on a common time axis, so all curves must use the same window length. Gains with no meaningful
 * value are NaN: gainQuantile leaves them out when the gain panel is scaled, and the curve breaks
 * there. ModelGain alone keeps state between calls, and its blocks must arrive in playing order
 * before the gains are read.
 */
#include "LevelPlot.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Clamping the window to at least 1 keeps the division valid, and the count rounds up so that a
// partial last window gets a slot. With 1000 samples in windows of 300, (1000 + 299) / 300 gives
// 4, the last covering 100 samples. The count uses the clamped members, so they must be
// initialised before windows.
LevelPlot::ModelGain::ModelGain (int windowSamplesToUse, int totalSamplesToUse)
    : windowSamples (std::max (1, windowSamplesToUse))
    , totalSamples (std::max (0, totalSamplesToUse))
    , windows (static_cast<size_t> ((totalSamples + windowSamples - 1) / windowSamples))
{
}

// Takes the RMS of the next block before and after the stage. The position moves on by itself, so
// a skipped block would shift all later ones, and samples past the announced total are ignored.
void LevelPlot::ModelGain::addBlock (float inputRms, float outputRms, int numSamples)
{
    const auto in = static_cast<double> (inputRms), out = static_cast<double> (outputRms);

    // A block that straddles windows gives each the share of its samples.
    while (numSamples > 0 && position < totalSamples)
    {
        const auto window = position / windowSamples;
        // Takes what is left of the block or of the window, whichever is less. At position 250
        // with windows of 300, a block of 100 puts 50 samples in window 0, and the next pass puts
        // 50 in window 1.
        const auto count = std::min (numSamples, (window + 1) * windowSamples - position);
        auto& w = windows[static_cast<size_t> (window)];
        // RMS squared times the sample count is the block's energy. Energies can be added across
        // blocks of different lengths, which RMS values cannot.
        w.inputEnergy += in * in * count;
        w.outputEnergy += out * out * count;
        position += count;
        numSamples -= count;
    }
}

std::vector<float> LevelPlot::ModelGain::gainDb() const
{
    std::vector<float> gains;
    gains.reserve (windows.size());

    for (const auto& w : windows)
    {
        const auto valid =
            w.inputEnergy > 0.0 && std::isfinite (w.inputEnergy) && std::isfinite (w.outputEnergy);
        // Both sums cover the same samples, so their ratio needs no division by length, and being
        // energies they take 10 log10. RMS 0.5 in and 0.25 out gives 0.0625 / 0.25 = 0.25, about
        // -6 dB. The tiny floor keeps the logarithm finite when the output is silent.
        gains.push_back (valid ? static_cast<float> (
                                     10.0 * std::log10 (std::max (w.outputEnergy, 1.0e-30) / w.inputEnergy))
                               : std::numeric_limits<float>::quiet_NaN());
    }

    return gains;
}

float LevelPlot::gainQuantile (const std::vector<float>& gainDb, double fraction)
{
    std::vector<float> known;
    std::copy_if (gainDb.begin(), gainDb.end(), std::back_inserter (known),
                  [] (float g) { return std::isfinite (g); });

    // Must come before the index is worked out, since size() - 1 would wrap round on an empty
    // vector.
    if (known.empty())
        return std::numeric_limits<float>::quiet_NaN();

    std::sort (known.begin(), known.end());
    const auto index = juce::jlimit<size_t> (
        0, known.size() - 1,
        static_cast<size_t> (std::lround (fraction * static_cast<double> (known.size() - 1))));
    return known[index];
}

std::vector<float> LevelPlot::levelsDb (const juce::AudioBuffer<float>& audio, int windowSamples)
{
    std::vector<float> levels;

    // A window of 0 would keep the loop below from ever advancing.
    if (windowSamples <= 0 || audio.getNumChannels() == 0)
        return levels;

    for (int start = 0; start < audio.getNumSamples(); start += windowSamples)
    {
        // The last window may be shorter and is measured over its real length, so the end of the
        // clip does not look quieter than it is.
        const auto length = std::min (windowSamples, audio.getNumSamples() - start);
        double sum = 0.0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            sum += audio.getRMSLevel (ch, start, length);

        // Averages the channels' RMS values, not their power: 0.5 on one side and silence on the
        // other gives 0.25, about -12 dB. Silence becomes -100 dB, a finite value, so these curves
        // have no gaps.
        const auto mean = static_cast<float> (sum / audio.getNumChannels());
        levels.push_back (juce::Decibels::gainToDecibels (mean, -100.0f));
    }

    return levels;
}

juce::Image LevelPlot::draw (const std::vector<float>& inputDb, const std::vector<float>& outputDb,
                             double windowSeconds, const juce::String& title,
                             const std::vector<float>& modelGainDb)
{
    constexpr int width = 1600, levelHeight = 640, gainPanelHeight = 260;
    // The image is 640 pixels high, or 900 when there is a gain curve to show below the levels.
    const auto height = levelHeight + (modelGainDb.empty() ? 0 : gainPanelHeight);
    constexpr float left = 80.0f, right = 30.0f, top = 60.0f, bottom = 60.0f;
    constexpr float floorDb = -60.0f, ceilingDb = 6.0f;

    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff1c1f22));

    const juce::Rectangle<float> area (left, top, width - left - right, levelHeight - top - bottom);
    // The longer of the two level curves sets the time axis. The gain curve is not counted, so it
    // should span no more than they do.
    const auto count = std::max (inputDb.size(), outputDb.size());
    const auto totalSeconds = static_cast<double> (count) * windowSeconds;

    const auto scaleFor = [] (juce::Rectangle<float> panel, float lowestDb, float highestDb)
    {
        // Captures by value because the returned function outlives scaleFor's parameters. Values
        // beyond the limits stick to the panel's edge. In the level panel, which runs from y = 60
        // to 580, 0 dB lands at 580 - 60 / 66 * 520, about 107.
        return [panel, lowestDb, highestDb] (float db)
        {
            const auto clamped = juce::jlimit (lowestDb, highestDb, db);
            return panel.getBottom() - (clamped - lowestDb) / (highestDb - lowestDb) * panel.getHeight();
        };
    };
    const auto drawDbGrid =
        [&g] (juce::Rectangle<float> panel, float lowestDb, float highestDb, float gridStep, auto y)
    {
        g.setFont (16.0f);

        // Lines are counted up from the lowest value, so one falls on 0 dB only if that value is a
        // multiple of the step. The steps in use are whole numbers, which floats hold exactly, so
        // the comparison with 0 is reliable.
        for (auto db = lowestDb; db <= highestDb; db += gridStep)
        {
            g.setColour (juce::Colour (db == 0.0f ? 0xff59606a : 0xff33383e));
            g.drawHorizontalLine (juce::roundToInt (y (db)), panel.getX(), panel.getRight());
            g.setColour (juce::Colour (0xffa0a8b0));
            g.drawText (juce::String (juce::roundToInt (db)) + " dB",
                        juce::Rectangle<float> (0.0f, y (db) - 9.0f, left - 8.0f, 18.0f),
                        juce::Justification::centredRight);
        }
    };

    const auto yFor = scaleFor (area, floorDb, ceilingDb);
    const auto xFor = [&] (double seconds)
    {
        // With no audio the total is 0, and everything goes to the left edge instead of dividing
        // by zero.
        return area.getX() +
               static_cast<float> (totalSeconds > 0.0 ? seconds / totalSeconds : 0.0) * area.getWidth();
    };

    drawDbGrid (area, floorDb, ceilingDb, 6.0f, yFor);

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

    const auto curveWith = [&] (const std::vector<float>& levels, auto y)
    {
        juce::Path path;
        auto drawing = false;

        for (size_t i = 0; i < levels.size(); ++i)
        {
            // Windows without a value (a silent model input) break the line.
            if (!std::isfinite (levels[i]))
            {
                drawing = false;
                continue;
            }

            // The half puts each point in the middle of its window: with 0.1 s windows the first
            // is at 0.05 s.
            const juce::Point<float> p (xFor ((static_cast<double> (i) + 0.5) * windowSeconds),
                                        y (levels[i]));

            if (drawing)
                path.lineTo (p);
            else
                path.startNewSubPath (p);

            drawing = true;
        }

        return path;
    };
    const auto curve = [&] (const std::vector<float>& levels) { return curveWith (levels, yFor); };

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
                juce::Rectangle<float> (left, static_cast<float> (height) - 30.0f, area.getWidth(), 22.0f),
                juce::Justification::centredLeft);

    if (!modelGainDb.empty())
    {
        // Starts where the level panel's 640 pixels end and is 200 high, which leaves the bottom
        // margin free for the caption.
        const juce::Rectangle<float> panel (left, static_cast<float> (levelHeight), area.getWidth(),
                                            static_cast<float> (gainPanelHeight) - bottom);
        const auto lowest = gainQuantile (modelGainDb, 0.0), highest = gainQuantile (modelGainDb, 1.0);
        // Grid lines through 0 dB, no more than about seven of them.
        const auto known = std::isfinite (lowest) && std::isfinite (highest);
        const auto gridStep = known && highest - lowest > 30.0f ? 12.0f : 6.0f;
        // Rounds outwards to whole steps, keeps at least one step on each side of 0 dB, and stops
        // at -48 and +24. Gains from -14 to 2 use a step of 6 and give -18 to 6, five lines; the
        // widest range, -48 to 24 in steps of 12, gives seven. Gains past the limits are drawn
        // along the edge.
        const auto floorGain =
            known ? std::max (-48.0f, std::min (-gridStep, std::floor (lowest / gridStep) * gridStep))
                  : -6.0f;
        const auto ceilingGain =
            known ? std::min (24.0f, std::max (gridStep, std::ceil (highest / gridStep) * gridStep)) : 6.0f;
        const auto yForGain = scaleFor (panel, floorGain, ceilingGain);
        drawDbGrid (panel, floorGain, ceilingGain, gridStep, yForGain);

        // Uses the same step and xFor as the level panel, so the time lines run on from it and its
        // labels serve both.
        for (double t = 0.0; t <= totalSeconds; t += step)
        {
            g.setColour (juce::Colour (0xff33383e));
            g.drawVerticalLine (juce::roundToInt (xFor (t)), panel.getY(), panel.getBottom());
        }

        g.setColour (juce::Colour (0xff60c890));
        g.strokePath (curveWith (modelGainDb, yForGain), juce::PathStrokeType (2.0f));
        g.setFont (17.0f);
        g.drawText (
            "model gain (after the model against before it; below 0 dB it compresses)",
            juce::Rectangle<float> (panel.getX() + 8.0f, panel.getY() + 4.0f, panel.getWidth(), 22.0f),
            juce::Justification::centredLeft);
    }

    return image;
}

bool LevelPlot::writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so without this the new image would follow the
    // old one's bytes.
    file.deleteFile();
    juce::FileOutputStream stream (file);

    if (!stream.openedOk())
        return false;

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream) && stream.getStatus().wasOk();
}
