#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The editor's face as resources/face_layout.json describes it: where every
    child sits in the design space, which parameter it shows, and the film
    strips it is drawn from. The artwork scripts read the same file, so the
    pictures and the controls placed over them cannot drift apart. */
struct FaceLayout
{
    /** A knob strip and the frame it shows for a position t in [0, 1] along
        the knob's range: ceil(steps t) + offset, or, centre-out, ceil(steps t)
        above the centre frame steps / 2 and counted back from it below. */
    struct Strip
    {
        juce::String name, image;
        int frameWidth = 0, frameHeight = 0, numFrames = 0;
        double steps = 0.0, offset = 0.0;
        bool centreOut = false;
    };

    struct Control
    {
        juce::String control, parameter, name, strip, image;
        bool popup = false;
        juce::Rectangle<int> bounds;
    };

    int designWidth = 0, designHeight = 0;
    std::vector<Strip> strips;

    /** In the order the editor stacks them. */
    std::vector<Control> knobs, presetButtons, toggles;

    juce::Rectangle<int> needleBounds, presetBoxBounds, leftMeterBounds, rightMeterBounds;
    juce::String needleImage;
    int needleFrames = 0;

    const Strip& strip (const juce::String& name) const;

    /** The layout embedded in the plug-in, parsed on first use. */
    static const FaceLayout& embedded();

    static FaceLayout parse (const juce::var& json);
};

/** An embedded picture by its file name in resources/images; empty if there is none. */
juce::Image embeddedImage (const juce::String& fileName);
