/*
 * Checks what the editor's controls paint by rendering them into transparent pictures and reading
 * pixels back. The frame tests replace the picture of a knob look, strip component or button with
 * a coded strip whose pixels carry their frame's number, so one sampled pixel tells which frame
 * was chosen and -1 means nothing was drawn. The knob tests take their formats from a shared table
 * of looks and drive a slider through a real parameter attachment. The last tests check the bounds
 * of tooltips and of the preset menu, and the pixels of the menu's background and entries.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>

using editortest::codedStrip;
using editortest::frameAtCentre;
using editortest::paintOf;

namespace
{
// A knob look to test: how to make one, and the frame format of its strip. The format builds the
// coded strip and is also the knob size of the undistorted check, so it must match the real
// picture.
struct LookKind
{
    const char* name;
    // Makes a fresh look on each call, so a test can overwrite the image without affecting the
    // next case.
    std::function<std::unique_ptr<FilmStripKnobLook>()> make;
    int frameWidth, frameHeight, numFrames;
};

// The lambda looks the strip up when make() is called, not while the constants below are
// initialised. It keeps the bare pointer, as does the name field, so stripName must outlive the
// LookKind; the string literals below do.
LookKind kind (const char* stripName, int frameWidth, int frameHeight, int numFrames)
{
    return { stripName,
             [stripName]
             { return std::make_unique<FilmStripKnobLook> (FaceLayout::embedded().strip (stripName)); },
             frameWidth, frameHeight, numFrames };
}

// The strips of the face layout, with the frame formats their pictures have.
const LookKind trim = kind ("trim", 64, 64, 130);
const LookKind lowPass = kind ("low_pass", 64, 64, 60);
const LookKind small = kind ("small", 64, 64, 60);
const LookKind shelfGain = kind ("shelf_gain", 202, 213, 60);
const LookKind large = kind ("large", 237, 232, 60);
const LookKind decay = kind ("decay", 232, 221, 6);
const LookKind ratio = kind ("ratio", 229, 229, 5);
const LookKind shelfFreq = kind ("shelf_freq", 226, 245, 60);

/** The frame a look draws for a knob of the parameter at the value, at the
    size the editor gives it. */
int drawnFrame (const LookKind& look, const char* parameterID, double value, int width, int height)
{
    auto instance = look.make();
    // Replaces the picture the look came with; from here on a drawn pixel reveals its frame
    // number.
    instance->image = codedStrip (look.frameWidth, look.frameHeight, look.numFrames);

    // Attached as in the editor: the attachment gives the slider the
    // parameter's range and snaps values the way the parameter does.
    editortest::ParameterHost host;
    // Host, slider and attachment are declared in this order so that the attachment is destroyed
    // first, while the slider and state it is connected to still exist.
    juce::Slider slider;
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (host.state, parameterID, slider);
    // The slider is not set directly: the value has to reach it through the parameter and the
    // attachment.
    host.set (parameterID, static_cast<float> (value));
    slider.setSize (width, height);

    // Cleared to transparent, so a look that draws nothing reads as -1 and not as frame 0.
    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Graphics g (picture);
    // The position and angles are deliberately nonsense: the frame must come from the value alone.
    instance->drawRotarySlider (g, 7, 9, width, height, 0.9f, 1.0f, -1.0f, slider);
    return frameAtCentre (picture);
}
} // namespace

TEST (KnobLooks, DrawTheFrameTheirIndexRuleGivesForTheValue)
{
    struct Case
    {
        // Refers to the constants above, which outlive the test.
        const LookKind& look;
        const char* parameter;
        double value;
        // Counted from 0 at the top of the strip.
        int expectedFrame;
    };

    // Rows between the ends pin the rounding. Frequencies fit a linear rule rounded up: 100
    // between 60 and 320 is 40/260 x 59 = 9.08, so frame 10, and 10000 between 5000 and 12000 is
    // 42.14, so frame 43. Shelf gain 2.5 is 12.5/20 x 58 = 36.25, rounded up to 37, plus the
    // offset of one: 38. The trim numbers are not in value order: cuts use 1 to 64 and boosts 65
    // to 128.
    const Case cases[] = {
        // Centre-out trim: both ends light an arc, the centre and +0.1 dB show none.
        { trim, ParameterIDs::intrim, -12.0, 64 },
        { trim, ParameterIDs::intrim, -0.2, 1 },
        { trim, ParameterIDs::intrim, -0.1, 0 },
        { trim, ParameterIDs::intrim, 0.0, 0 },
        { trim, ParameterIDs::intrim, 0.1, 65 },
        { trim, ParameterIDs::intrim, 12.0, 128 },
        { trim, ParameterIDs::outtrim, 12.0, 128 },
        // 58 steps over 60 frames: the last frame is never shown.
        { lowPass, ParameterIDs::lowPass, 8000.0, 0 },
        { lowPass, ParameterIDs::lowPass, 14000.0, 29 },
        { lowPass, ParameterIDs::lowPass, 20000.0, 58 },
        { small, ParameterIDs::drymix, 0.0, 0 },
        { small, ParameterIDs::drymix, 100.0, 58 },
        { small, ParameterIDs::highPass, 20.0, 0 },
        { small, ParameterIDs::highPass, 110.0, 58 },
        // Offset by one: the first frame is never shown.
        { shelfGain, ParameterIDs::lfGain, -10.0, 1 },
        { shelfGain, ParameterIDs::lfGain, 0.0, 30 },
        { shelfGain, ParameterIDs::lfGain, 10.0, 59 },
        { shelfGain, ParameterIDs::hfGain, 2.5, 38 },
        { large, ParameterIDs::drive, 0.01, 0 },
        { large, ParameterIDs::drive, 0.5, 58 },
        { large, ParameterIDs::outP, 1.0, 29 },
        { large, ParameterIDs::outP, 2.0, 58 },
        // The switches show one frame per position.
        { decay, ParameterIDs::decay, 0.0, 0 },
        { decay, ParameterIDs::decay, 1.0, 1 },
        { decay, ParameterIDs::decay, 2.0, 2 },
        { decay, ParameterIDs::decay, 3.0, 3 },
        { decay, ParameterIDs::decay, 4.0, 4 },
        { decay, ParameterIDs::decay, 5.0, 5 },
        { ratio, ParameterIDs::ratio, 0.0, 0 },
        { ratio, ParameterIDs::ratio, 1.0, 1 },
        { ratio, ParameterIDs::ratio, 2.0, 2 },
        { ratio, ParameterIDs::ratio, 3.0, 3 },
        { ratio, ParameterIDs::ratio, 4.0, 4 },
        // All 60 frames.
        { shelfFreq, ParameterIDs::lfFreq, 60.0, 0 },
        { shelfFreq, ParameterIDs::lfFreq, 100.0, 10 },
        { shelfFreq, ParameterIDs::lfFreq, 320.0, 59 },
        { shelfFreq, ParameterIDs::hfFreq, 5000.0, 0 },
        { shelfFreq, ParameterIDs::hfFreq, 10000.0, 43 },
        { shelfFreq, ParameterIDs::hfFreq, 12000.0, 59 },
    };

    for (const auto& c : cases)
    {
        // At the frame's own size and at a smaller, distorted one: the frame is stretched over the knob.
        EXPECT_EQ (drawnFrame (c.look, c.parameter, c.value, c.look.frameWidth, c.look.frameHeight),
                   c.expectedFrame)
            << c.look.name << " " << c.parameter << " = " << c.value;
        EXPECT_EQ (drawnFrame (c.look, c.parameter, c.value, 30, 50), c.expectedFrame)
            << c.look.name << " " << c.parameter << " = " << c.value << " (stretched)";
    }
}

TEST (KnobLooks, LoadTheirStripsAndDrawNothingWithoutOne)
{
    // Size of a whole strip picture, all frames stacked.
    struct Strip
    {
        const LookKind& look;
        int width, height;
    };

    // Each height is frame height times frame count: trim is 64 x 130 = 8320, ratio 229 x 5 =
    // 1145. Written out as numbers, they tie the formats passed to kind() to the real pictures.
    const Strip strips[] = {
        { trim, 64, 8320 },    { lowPass, 64, 3840 }, { small, 64, 3840 },  { shelfGain, 202, 12780 },
        { large, 237, 13920 }, { decay, 232, 1326 },  { ratio, 229, 1145 }, { shelfFreq, 226, 14700 },
    };

    for (const auto& s : strips)
    {
        auto look = s.look.make();
        EXPECT_EQ (look->image.getWidth(), s.width) << s.look.name;
        EXPECT_EQ (look->image.getHeight(), s.height) << s.look.name;

        // A null image stands for a strip that failed to load; drawing must then leave the picture
        // untouched.
        look->image = {};
        juce::Slider slider;
        juce::Image picture (juce::Image::ARGB, 20, 20, true);
        juce::Graphics g (picture);
        look->drawRotarySlider (g, 0, 0, 20, 20, 0.0f, 0.0f, 1.0f, slider);
        EXPECT_EQ (frameAtCentre (picture), -1) << s.look.name;
    }
}

//==============================================================================
TEST (FilmStrip, ShowsTheFrameOfTheValueCappedAtSixty)
{
    // Converting NaN or infinity to an integer is undefined in C++, so the value has to be limited
    // before it becomes an index. 3.0e38 is finite, but times 141 it overflows a float to
    // infinity.
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        int numFrames;
        float value;
        int expectedFrame;
    };

    // The rows agree with value times frame count, cut to a whole number and held between 0 and
    // the smaller of 60 and the last frame. For 141 frames, 0.42 gives 59.22, so 59, while 0.5
    // gives 70.5 and is capped at 60. For 60 frames, 1.0 gives 60 and is held at 59.
    const Case cases[] = {
        // The needle: 60 frames.
        { 60, 0.0f, 0 },
        { 60, 0.5f, 30 },
        { 60, 0.999f, 59 },
        { 60, 1.0f, 59 },
        { 60, 7.0f, 59 },
        { 60, -0.5f, 0 },
        // The meters: 141 frames, never beyond frame 60.
        { 141, 0.3f, 42 },
        { 141, 0.42f, 59 },
        { 141, 0.5f, 60 },
        { 141, 1.0f, 60 },
        // A short strip is limited by its own length.
        { 6, 0.9f, 5 },
        { 6, 1.0f, 5 },
        // Values the audio thread should never publish still pick a frame.
        { 60, std::numeric_limits<float>::quiet_NaN(), 0 },
        { 60, inf, 59 },
        { 60, -inf, 0 },
        { 141, 3.0e38f, 60 },
        { 141, inf, 60 },
    };

    for (const auto& c : cases)
    {
        // Declared before the strip, which is handed this atomic and reads it when painting, so it
        // has to live longer than the strip.
        std::atomic<float> value{ c.value };
        FilmStripComponent strip (value, 1.0f);
        strip.image = codedStrip (4, 10, c.numFrames);
        // Set by hand along with the image; the two must agree, or the frame height would be
        // wrong.
        strip.numFrames = static_cast<std::uint64_t> (c.numFrames);
        // Not in proportion to the 4 x 10 frame, so the frame has to be stretched.
        strip.setSize (23, 57);

        EXPECT_EQ (frameAtCentre (paintOf (strip)), c.expectedFrame)
            << c.numFrames << " frames, value " << c.value;
    }
}

TEST (FilmStrip, DrawsAtItsOpacityAndNothingWithoutAStrip)
{
    std::atomic<float> value{ 0.5f };
    FilmStripComponent strip (value, 0.5f);
    strip.setSize (10, 10);

    // No image has been set yet, so the picture stays transparent.
    EXPECT_EQ (paintOf (strip).getPixelAt (5, 5).getAlpha(), 0);

    strip.image = codedStrip (4, 10, 60);
    strip.numFrames = 60;
    // Half of 255 is 127.5; the tolerance allows for rounding while blending.
    EXPECT_NEAR (paintOf (strip).getPixelAt (5, 5).getAlpha(), 128, 2);

    // An opacity above 1 must act as fully opaque, not wrap round or fail.
    FilmStripComponent overdriven (value, 2.0f);
    overdriven.image = strip.image;
    overdriven.numFrames = 60;
    overdriven.setSize (10, 10);
    EXPECT_EQ (paintOf (overdriven).getPixelAt (5, 5).getAlpha(), 255);
}

//==============================================================================
TEST (ImageButtons, ToggleShowsTheLowerFrameWhileOnAndPushButtonWhileHeldDown)
{
    Retrotogglebutton toggle (ParameterIDs::hfOn);
    toggle.image = codedStrip (10, 8, 2);
    toggle.setSize (50, 40);

    EXPECT_EQ (toggle.getName(), ParameterIDs::hfOn);
    EXPECT_EQ (frameAtCentre (paintOf (toggle)), 0);
    // Changes the state without telling listeners; the picture has to follow the state alone.
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (frameAtCentre (paintOf (toggle)), 1);

    RizezOzudaviSimpleButton push ("Save Button");
    push.image = codedStrip (60, 60, 2);
    push.setSize (66, 133);
    EXPECT_EQ (push.getName(), "Save Button");

    // Reads the frame number from the red channel at a chosen height. frameAtCentre does not suit
    // this button: the middle of 133 rows is row 66, just below the picture.
    const auto frameAt = [] (const juce::Image& picture, int y)
    {
        const auto c = picture.getPixelAt (picture.getWidth() / 2, y);
        return c.getAlpha() == 0 ? -1 : c.getRed();
    };

    // The picture fills the upper half (133 halves to 66); the lower half stays empty.
    auto picture = paintOf (push);
    EXPECT_EQ (frameAt (picture, 33), 0);
    // Rows 64 and 67 lie close to either side of the edge at 66, which pins where the picture
    // ends.
    EXPECT_EQ (frameAt (picture, 64), 0);
    EXPECT_EQ (frameAt (picture, 67), -1);
    EXPECT_EQ (frameAt (picture, 120), -1);

    push.setState (juce::Button::buttonDown);
    EXPECT_EQ (frameAt (paintOf (push), 33), 1);
    // Hovering does not count as pressed, so the upper frame returns.
    push.setState (juce::Button::buttonOver);
    EXPECT_EQ (frameAt (paintOf (push), 33), 0);

    push.image = {};
    push.setState (juce::Button::buttonDown);
    EXPECT_EQ (frameAt (paintOf (push), 33), -1);
}

//==============================================================================
TEST (TooltipLook, PlacesTheTipBelowLeftOfThePointerAndLimitsItsSize)
{
    CustomLookAndFeelTT look;
    // The pointer is outside the parent area, so a tip that was moved to fit inside it would show
    // up in the position: 400 - 50 and 300 + 50 give (350, 350).
    const juce::Point<int> mouse (400, 300);
    const juce::Rectangle<int> parent (0, 0, 200, 200);

    const auto shortTip = look.getTooltipBounds ("Drive", mouse, parent);
    EXPECT_EQ (shortTip.getPosition(), juce::Point<int> (350, 350));
    EXPECT_GT (shortTip.getWidth(), 20);
    EXPECT_LT (shortTip.getWidth(), 275);
    EXPECT_EQ (shortTip.getHeight(), 50); // a 30-pixel line plus 20

    // Not pulled back inside the parent area, which it overruns.
    EXPECT_FALSE (parent.contains (shortTip));

    // 800 characters cannot fit on one line, so the width reaches its limit and the text wraps to
    // a greater height.
    const auto longTip =
        look.getTooltipBounds (juce::String::repeatedString ("a long tooltip text ", 40), mouse, parent);
    EXPECT_EQ (longTip.getPosition(), juce::Point<int> (350, 350));
    EXPECT_EQ (longTip.getWidth(), 275);
    EXPECT_GT (longTip.getHeight(), 50);
    EXPECT_LE (longTip.getHeight(), 200);
}

TEST (PresetLook, OpensTheMenuWideNextToTheBoxOnScreen)
{
    PresetLookAndFeel look;

    // The box sits in a scaled face, as in the editor.
    juce::Component face;
    face.setBounds (0, 0, 1701, 1889);
    juce::ComboBox box;
    face.addAndMakeVisible (box);
    box.setBounds (399, -4, 400, 120);
    // Halves position as well as size: 399, -4, 400, 120 becomes 199.5, -2, 200, 60. The half
    // pixel is why the checks below allow a difference of 1.
    box.setTransform (juce::AffineTransform::scale (0.5f));

    juce::Label label;
    const auto options = look.getOptionsForComboBoxPopupMenu (box, label);
    const auto screen = box.getScreenBounds();

    // Scaled with the face, not the design bounds.
    EXPECT_NEAR (screen.getX(), 200, 1);
    EXPECT_NEAR (screen.getY(), -2, 1);
    EXPECT_NEAR (screen.getWidth(), 200, 1);
    EXPECT_NEAR (screen.getHeight(), 60, 1);
    EXPECT_EQ (options.getMinimumWidth(), 800);
    // Built from the rounded screen bounds, so an exact comparison holds. The offset of 50 and the
    // width of 500 are not scaled with the face.
    EXPECT_EQ (options.getTargetScreenArea(),
               juce::Rectangle<int> (screen.getX() + 50, screen.getY(), 500, screen.getHeight()));
}

TEST (PresetLook, PaintsTheMenuDarkWithATickForTheCurrentPreset)
{
    PresetLookAndFeel look;
    const juce::Colour menuGreen (0xff3b413b);

    // Paints one entry on a transparent picture, so any alpha found later is the entry's own ink
    // and not the menu background.
    const auto paintItem = [&] (bool separator, bool active, bool highlighted, bool ticked, bool subMenu)
    {
        juce::Image picture (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (picture);
        look.drawPopupMenuItem (g, { 0, 0, 300, 40 }, separator, active, highlighted, ticked, subMenu,
                                "Preset", {}, nullptr, nullptr);
        return picture;
    };

    // True if any pixel of the area has been touched, however faintly. Right and bottom edges are
    // exclusive.
    const auto isInked = [] (const juce::Image& picture, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (picture.getPixelAt (x, y).getAlpha() != 0)
                    return true;
        return false;
    };

    juce::Image background (juce::Image::ARGB, 50, 20, true);
    {
        // The inner block ends the Graphics before the pixels are read.
        juce::Graphics g (background);
        look.drawPopupMenuBackground (g, 50, 20);
    }
    EXPECT_EQ (background.getPixelAt (0, 0), menuGreen);
    EXPECT_EQ (background.getPixelAt (48, 18), menuGreen);

    // A hovered entry is filled, inside a one-pixel margin; others are not.
    const auto hovered = paintItem (false, true, true, false, false);
    EXPECT_EQ (hovered.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (hovered.getPixelAt (2, 2), menuGreen);
    EXPECT_EQ (hovered.getPixelAt (297, 37), menuGreen);
    // An inactive entry stays unfilled even when highlighted.
    EXPECT_EQ (paintItem (false, false, true, false, false).getPixelAt (2, 2).getAlpha(), 0);

    // The text starts after the 18-pixel icon column, in white.
    const auto plain = paintItem (false, true, false, false, false);
    const juce::Rectangle<int> iconColumn (6, 0, 18, 40);
    EXPECT_FALSE (isInked (plain, iconColumn));
    EXPECT_TRUE (isInked (plain, { 24, 0, 100, 40 }));

    // Starts transparent and ends as the most opaque text pixel. Glyph edges are blended and may
    // be faint, so the colour is compared with its alpha set to full.
    juce::Colour brightest;
    for (int x = 24; x < 124; ++x)
        for (int y = 0; y < 40; ++y)
            if (plain.getPixelAt (x, y).getAlpha() > brightest.getAlpha())
                brightest = plain.getPixelAt (x, y);
    EXPECT_EQ (brightest.withAlpha (1.0f), juce::Colours::white);

    // The current preset carries a tick; a sub-menu an arrow at the right.
    EXPECT_TRUE (isInked (paintItem (false, true, false, true, false), iconColumn));
    // The same area must be empty without a sub-menu, otherwise the next check would not prove an
    // arrow.
    EXPECT_FALSE (isInked (plain, { 280, 0, 20, 40 }));
    EXPECT_TRUE (isInked (paintItem (false, true, false, false, true), { 280, 0, 20, 40 }));

    // A separator is one faint line across the middle, short of the sides.
    const auto separator = paintItem (true, true, false, false, false);
    // 0x4c is 76 of 255, about 30 per cent opacity.
    EXPECT_EQ (separator.getPixelAt (150, 20).getAlpha(), 0x4c);
    EXPECT_EQ (separator.getPixelAt (2, 20).getAlpha(), 0);
    // Rows 0 to 19 and 21 to 39 are empty, which leaves row 20 as the whole line.
    EXPECT_FALSE (isInked (separator, { 0, 0, 300, 20 }));
    EXPECT_FALSE (isInked (separator, { 0, 21, 300, 19 }));
}
