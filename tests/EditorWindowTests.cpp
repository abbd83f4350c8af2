/*
 * Exercises the plug-in's editor window: its stored size, resize limits, child layout, knobs,
 * toggles, preset buttons, value bubbles and clean closing. The expected children come from the
 * embedded face layout, flattened once into rows whose order is the z-order, so an index into the
 * rows is also an index into the editor's children. One processor serves the whole suite and has
 * its parameters reset before each test, while the settings folder is new for each test. Tests
 * that need the mouse put the editor in a host window on the desktop, and asynchronous effects
 * show only once messages are pumped.
 */
#include "EditorTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using editortest::HostWindow;
using editortest::Mouse;
using editortest::pumpMessages;
using editortest::settingsIn;
using editortest::TemporaryFolder;

namespace
{
using Bounds = juce::Rectangle<int>;

// A null component gives false and not a crash, so an index past the last child fails its
// expectation.
template <typename T>
bool is (juce::Component* c)
{
    return dynamic_cast<T*> (c) != nullptr;
}

// Excludes the popup kind explicitly, because a popup knob is a juce::Slider too and would
// otherwise pass where the layout asks for a plain one.
bool isPlainKnob (juce::Component* c)
{
    return is<juce::Slider> (c) && !is<FadeinPopupSlider> (c);
}

/** The face, child by child in z-order, as the embedded face layout describes it. */
struct ChildRow
{
    // The name the tests look the row up by: a control name from the layout or a label such as
    // "needle".
    juce::String what;
    // What Component::getName() must return; empty for the needle, the preset box and the meters.
    juce::String componentName;
    std::function<bool (juce::Component*)> hasType;
    // Bounds in the unscaled 1701 x 1889 design.
    Bounds design;
};

// Built on the first call and kept as a function-local static, which lets the constants below use
// it during static initialisation. The order of the push_back calls is what the tests check:
// knobs, needle, preset box, meters, preset buttons, toggles. A child added to the editor in
// another place shifts every index after it.
const std::vector<ChildRow>& faceLayout()
{
    static const auto rows = []
    {
        const auto& face = FaceLayout::embedded();
        std::vector<ChildRow> r;

        for (const auto& knob : face.knobs)
            r.push_back (
                { knob.control, knob.name, knob.popup ? is<FadeinPopupSlider> : isPlainKnob, knob.bounds });

        r.push_back ({ "needle", {}, is<FilmStripComponent>, face.needleBounds });
        r.push_back ({ "preset box", {}, is<PresetBox>, face.presetBoxBounds });
        r.push_back ({ "left meter", {}, is<MeterComponent>, face.leftMeterBounds });
        r.push_back ({ "right meter", {}, is<MeterComponent>, face.rightMeterBounds });

        for (const auto& button : face.presetButtons)
            r.push_back ({ button.control, button.name, is<RizezOzudaviSimpleButton>, button.bounds });

        for (const auto& toggle : face.toggles)
            r.push_back ({ toggle.control, toggle.parameter, is<Retrotogglebutton>, toggle.bounds });

        return r;
    }();
    return rows;
}

/** Where the face layout's control of this name sits among the editor's children. */
int childIndex (const juce::String& control)
{
    const auto& rows = faceLayout();

    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].what == control)
            return static_cast<int> (i);

    // The returned 0 is itself a valid index, so only the recorded failure tells that the name was
    // unknown.
    ADD_FAILURE() << "no control " << control << " in the face layout";
    return 0;
}

// These constants are initialised in order at program start, before any test body runs, and hold
// for every editor because the child order is fixed by the layout.
const int numFaceChildren = static_cast<int> (faceLayout().size());
const int driveIndex = childIndex ("drive");
const int dryMixIndex = childIndex ("dry_mix");
const int lowPassIndex = childIndex ("low_pass");
const int presetBoxIndex = childIndex ("preset box");
const int saveIndex = childIndex ("save");
const int deleteIndex = childIndex ("delete");
const int previousIndex = childIndex ("previous");
const int nextIndex = childIndex ("next");
// The toggles are appended last and in layout order, so firstToggleIndex + i is the child for
// toggleParameters()[i].
const int firstToggleIndex = childIndex (FaceLayout::embedded().toggles.front().control);

// Searches by parameter ID, unlike childIndex(), which takes the control name; a test goes from
// one to the other through the returned control. An unknown ID records a failure and yields the
// first knob, to have something to refer to.
const FaceLayout::Control& knobOf (const char* parameterID)
{
    for (const auto& knob : FaceLayout::embedded().knobs)
        if (knob.parameter == parameterID)
            return knob;

    ADD_FAILURE() << "no knob for " << parameterID << " in the face layout";
    return FaceLayout::embedded().knobs.front();
}

struct KnobRow
{
    const char* parameterID;
    const char* suffix;
    // A value in the parameter's own units, not normalised; the test converts it before setting
    // it.
    float someValue;
};

const KnobRow knobRows[] = {
    { ParameterIDs::drive, "", 0.3f },        { ParameterIDs::outP, "", 1.5f },
    { ParameterIDs::ratio, "", 3.0f },        { ParameterIDs::decay, "", 5.0f },
    { ParameterIDs::lfGain, " dB", 2.5f },    { ParameterIDs::hfGain, " dB", -4.0f },
    { ParameterIDs::lfFreq, " Hz", 200.0f },  { ParameterIDs::hfFreq, " Hz", 6000.0f },
    { ParameterIDs::intrim, " dB", -3.5f },   { ParameterIDs::outtrim, " dB", 6.0f },
    { ParameterIDs::drymix, " %", 40.0f },    { ParameterIDs::lowPass, " Hz", 12000.0f },
    { ParameterIDs::highPass, " Hz", 80.0f },
};

// Keeps the layout's order, which pairs each ID with the child at the same offset from
// firstToggleIndex.
const std::vector<juce::String>& toggleParameters()
{
    static const auto ids = []
    {
        std::vector<juce::String> r;
        for (const auto& toggle : FaceLayout::embedded().toggles)
            r.push_back (toggle.parameter);
        return r;
    }();
    return ids;
}

// Looks only at direct children of the holder, because a bubble is a sibling of the editor and not
// a child of it. The snapshot a fading bubble leaves behind is not a NumberPopup, so it is not
// found here and has to be counted as a child instead.
FadeinPopupSlider::NumberPopup* findBubble (juce::Component& holder)
{
    for (auto* child : holder.getChildren())
        if (auto* bubble = dynamic_cast<FadeinPopupSlider::NumberPopup*> (child))
            return bubble;

    return nullptr;
}

// Goes through every transform between the two components, so the editor's scale is included,
// which getBounds() on the child leaves out.
juce::Rectangle<float> onScreenIn (juce::Component& ancestor, juce::Component& child)
{
    return ancestor.getLocalArea (&child, child.getLocalBounds().toFloat());
}
} // namespace

//==============================================================================
class EditorWindow : public ::testing::Test
{
protected:
    // The processor is given the documents folder, so the folder has to exist first. Whatever a
    // test changes in the processor beyond its parameters and the fade counter stays for the tests
    // after it.
    static void SetUpTestSuite()
    {
        documents = std::make_unique<TemporaryFolder>();
        processor = std::make_unique<VarirodavAudioProcessor> (documents->folder);
    }

    static void TearDownTestSuite()
    {
        // The processor goes first, while its folder still exists; resetting documents deletes the
        // folder from disk.
        processor.reset();
        documents.reset();
    }

    void SetUp() override
    {
        for (auto* parameter : processor->getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        // Clears a count left by a toggle click in an earlier test.
        processor->fadeCounter = 0;
    }

    // Every editor opened in one test shares that test's settings file, so closing one and opening
    // the next shows what was stored.
    std::unique_ptr<VarirodavAudioProcessorEditor> openEditor()
    {
        return std::make_unique<VarirodavAudioProcessorEditor> (*processor,
                                                                settingsIn (settingsFolder.folder));
    }

    // Reads the file afresh on each call. The fallback "absent" converts to 0 as a number, so a
    // missing entry cannot pass for a valid ratio.
    juce::var storedRatio() const
    {
        juce::PropertiesFile file (settingsIn (settingsFolder.folder));
        return file.getValue ("sizeRatio", "absent");
    }

    void storeRatioText (const juce::String& text) const
    {
        juce::PropertiesFile file (settingsIn (settingsFolder.folder));
        file.setValue ("sizeRatio", text);
        // Saves at once so that the next editor finds the text on disk. A failed ASSERT here
        // leaves only this helper, not the calling test.
        ASSERT_TRUE (file.save());
    }

    // The ID must exist in the layout, since the pointer is dereferenced unchecked; the same holds
    // for valueOf().
    static juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        return *processor->parameterState->getParameter (id);
    }

    // Gives the plain value, such as 40 for 40 %, where getValue() on the parameter would give the
    // normalised 0 to 1.
    static float valueOf (const juce::String& id)
    {
        return processor->parameterState->getRawParameterValue (id)->load();
    }

    static inline std::unique_ptr<TemporaryFolder> documents;
    static inline std::unique_ptr<VarirodavAudioProcessor> processor;
    // Not static, so each test starts with an empty folder and no stored ratio.
    TemporaryFolder settingsFolder;
};

//==============================================================================
TEST_F (EditorWindow, OpensAtTheStoredRatioAndStoresItOnEveryResize)
{
    // First start: no settings file.
    ASSERT_FALSE (settingsIn (settingsFolder.folder).getDefaultFile().exists());
    {
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), 510);
        EXPECT_EQ (editor->getHeight(), 566);
    }
    // The editor above is destroyed by now. The stored value is a little above 510/1701, so times
    // 1701 it truncates back to 510, and times 1889 it gives 566.37, hence 566.
    EXPECT_EQ (static_cast<double> (storedRatio()), 0.2998236417770386); // 510/1701 in single precision
    {
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), 510);
        EXPECT_EQ (editor->getHeight(), 566);
    }

    struct Sequence
    {
        // The width set just before closing, followed by the widths of successive openings. Each
        // opening starts from what the last one stored, so losses add up: 1200 comes back as 1199,
        // because its ratio rounds to just below the true quotient and the product is truncated,
        // and the slide stops at 1196, whose ratio survives the round trip.
        int leftAt;
        std::vector<int> reopensAt;
    };

    // The single-precision ratio and truncation can lose a pixel per reopening.
    const Sequence sequences[] = {
        { 1200, { 1199, 1198, 1197, 1196, 1196, 1196 } },
        { 1000, { 1000, 1000 } },
        { 1700, { 1700, 1700 } },
        { 1701, { 1701 } },
        // The stored size bypasses the resize limits.
        { 283, { 282, 282 } },
    };

    for (const auto& s : sequences)
    {
        {
            auto editor = openEditor();
            // setSize() does not pass through the constrainer, which is how a width of 283 or any
            // other can be set exactly. The height is truncated as well: 1200 gives 1332.
            editor->setSize (s.leftAt, s.leftAt * 1889 / 1701);
        }

        for (const auto width : s.reopensAt)
        {
            auto editor = openEditor();
            EXPECT_EQ (editor->getWidth(), width) << "left at " << s.leftAt;
            EXPECT_EQ (
                editor->getHeight(),
                static_cast<int> (static_cast<double> (storedRatio()) * 1889)) // the ratio it was opened with
                << "left at " << s.leftAt;
        }
    }
}

TEST_F (EditorWindow, ReplacesADamagedStoredRatioByTheDefault)
{
    // Ratios from 0.1 to 1 inclusive are kept, and the size is the ratio times 1701 x 1889,
    // truncated: 0.5 gives 850.5 x 944.5, so 850 x 944. The rest fall back to 510 x 566. A NaN
    // compares false with both limits, so a test for too small or too large would not catch it
    // alone.
    struct Case
    {
        const char* stored;
        int width, height;
    };

    const Case cases[] = {
        { "nan", 510, 566 },
        { "inf", 510, 566 },
        { "-inf", 510, 566 },
        { "1e308", 510, 566 },
        { "0", 510, 566 },
        { "-0.5", 510, 566 },
        { "0.05", 510, 566 },
        { "1.5", 510, 566 },
        { "garbage", 510, 566 },
        { "", 510, 566 },
        // The limits themselves are valid ratios.
        { "1", 1701, 1889 },
        { "0.1", 170, 188 },
        { "0.5", 850, 944 },
    };

    for (const auto& c : cases)
    {
        // The previous pass's editor is already destroyed, so it cannot store its own ratio over
        // this text.
        storeRatioText (c.stored);
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), c.width) << "stored '" << c.stored << "'";
        EXPECT_EQ (editor->getHeight(), c.height) << "stored '" << c.stored << "'";
    }

    // A file that is not a settings file at all.
    ASSERT_TRUE (
        settingsIn (settingsFolder.folder).getDefaultFile().replaceWithText ("\x01\x02 not xml <<<"));
    // Here the file as a whole cannot be parsed, so the default has to come from the missing value
    // and not from a rejected one.
    auto editor = openEditor();
    EXPECT_EQ (editor->getWidth(), 510);
    EXPECT_EQ (editor->getHeight(), 566);
}

TEST_F (EditorWindow, ResizingKeepsTheProportionWithinTheLimits)
{
    auto editor = openEditor();
    ASSERT_TRUE (editor->isResizable());
    auto& constrainer = *editor->getConstrainer();

    const auto resizeTo = [&] (int w, int h)
    {
        // The flags name the edges being dragged, in the order top, left, bottom, right: this acts
        // as a pull on the bottom-right corner. Going through the constrainer applies the limits,
        // which a plain setSize() would skip.
        constrainer.setBoundsForComponent (editor.get(), { 0, 0, w, h }, false, false, true, true);
        return editor->getBounds().withZeroOrigin();
    };

    EXPECT_EQ (resizeTo (5000, 5000), Bounds (1701, 1889));
    // The smallest height follows from the width: 283 * 1889 / 1701 is 314.3, truncated to 314.
    EXPECT_EQ (resizeTo (10, 10), Bounds (283, 314));

    // A request out of proportion. Which side gives way is left open; only the proportion, to
    // within a pixel of rounding, and the limits are checked.
    const auto between = resizeTo (900, 2000);
    EXPECT_NEAR (between.getHeight(), between.getWidth() * 1889.0 / 1701.0, 1.0);
    EXPECT_GE (between.getWidth(), 283);
    EXPECT_LE (between.getWidth(), 1701);

    // The resize corner sits on top in the window's own bottom-right corner, unscaled.
    auto* corner = editor->getChildComponent (editor->getNumChildComponents() - 1);
    // The last child is the topmost, so the corner stays reachable above the face.
    ASSERT_TRUE (is<juce::ResizableCornerComponent> (corner));
    EXPECT_EQ (corner->getBounds(), Bounds (between.getWidth() - 18, between.getHeight() - 18, 18, 18));
    EXPECT_TRUE (corner->isVisible());
}

TEST_F (EditorWindow, EveryChildKeepsItsDesignBoundsUnderOneUniformScale)
{
    auto editor = openEditor();
    const auto& rows = faceLayout();
    ASSERT_EQ (editor->getNumChildComponents(), numFaceChildren + 1); // and the resize corner

    for (const auto width : { 510, 1701, 1000 })
    {
        editor->setSize (width, width * 1889 / 1701);
        // The width alone sets the scale. The window height is truncated to whole pixels (1110
        // instead of 1110.5 at width 1000), so a scale taken from it would differ slightly.
        const auto scale = static_cast<float> (width) / 1701.0f;

        for (int i = 0; i < numFaceChildren; ++i)
        {
            const auto& row = rows[static_cast<size_t> (i)];
            auto* child = editor->getChildComponent (i);
            SCOPED_TRACE (juce::String (row.what) + " at width " + juce::String (width));

            EXPECT_TRUE (row.hasType (child));
            EXPECT_EQ (child->getName(), row.componentName);
            EXPECT_TRUE (child->isVisible());
            // getBounds() ignores the component's transform, so these must equal the design at any
            // window size; the scaled position is checked separately below.
            EXPECT_EQ (child->getBounds(), row.design);

            const auto onScreen = onScreenIn (*editor, *child);
            const auto expected = row.design.toFloat() * scale;
            // The tolerance is far below a pixel, so a child laid out in rounded whole pixels
            // would fail.
            EXPECT_NEAR (onScreen.getX(), expected.getX(), 1.0e-3f);
            EXPECT_NEAR (onScreen.getY(), expected.getY(), 1.0e-3f);
            EXPECT_NEAR (onScreen.getWidth(), expected.getWidth(), 1.0e-3f);
            EXPECT_NEAR (onScreen.getHeight(), expected.getHeight(), 1.0e-3f);
        }
    }
}

TEST_F (EditorWindow, KnobsFollowTheirParametersAndDoubleClickReturnsThemToTheDefault)
{
    // Without a display the holder stays off the desktop and the knobs are still checked; only the
    // mouse part needs a window.
    HostWindow window (editortest::hasDisplay());
    auto& editor = window.open (*processor, settingsFolder.folder);

    for (const auto& row : knobRows)
    {
        const auto& layout = knobOf (row.parameterID);
        auto* knob = dynamic_cast<juce::Slider*> (editor.getChildComponent (childIndex (layout.control)));
        ASSERT_NE (knob, nullptr) << row.parameterID;
        SCOPED_TRACE (row.parameterID);

        auto* look = dynamic_cast<FilmStripKnobLook*> (&knob->getLookAndFeel());
        ASSERT_NE (look, nullptr);
        EXPECT_EQ (look->getStripName(), layout.strip);
        EXPECT_EQ (knob->getTextValueSuffix(), juce::String (row.suffix));
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);

        auto& param = parameter (row.parameterID);
        param.setValueNotifyingHost (param.convertTo0to1 (row.someValue));
        // No messages are pumped in between: a change made on the message thread has to reach the
        // knob before the call returns. The tolerance allows for the trip through the normalised
        // float.
        EXPECT_NEAR (knob->getValue(), row.someValue, 1.0e-3);

        if (editortest::hasDisplay())
        {
            Mouse mouse (window.holder);
            mouse.doubleClick (*knob);
            // someValue was set just before, so reaching the default shows that the double click
            // did it.
            EXPECT_FLOAT_EQ (valueOf (row.parameterID), param.convertFrom0to1 (param.getDefaultValue()));
            mouse.moveAway();
        }
    }
}

TEST_F (EditorWindow, ATogglesClickFlipsItsParameterAndReplaysTheFadeButAPresetLoadDoesNot)
{
    ZANDEK_SKIP_WITHOUT_DISPLAY();

    // Taken while all parameters are at their defaults; restored after the clicks below have
    // flipped every toggle.
    juce::MemoryBlock defaults;
    processor->getStateInformation (defaults);

    HostWindow window (true);
    auto& editor = window.open (*processor, settingsFolder.folder);
    Mouse mouse (window.holder);

    // Opening the editor sets every toggle from its parameter: no fade.
    EXPECT_EQ (processor->fadeCounter.load(), 0);

    for (int i = 0; i < 7; ++i)
    {
        const auto& id = toggleParameters()[static_cast<size_t> (i)];
        auto* toggle = dynamic_cast<Retrotogglebutton*> (editor.getChildComponent (firstToggleIndex + i));
        ASSERT_NE (toggle, nullptr) << id;

        const auto before = valueOf (id) >= 0.5f;
        EXPECT_EQ (toggle->getToggleState(), before) << id;

        // Cleared before each click, so the 12 checked below comes from this click and not from
        // the previous toggle's.
        processor->fadeCounter = 0;
        mouse.click (*toggle);
        EXPECT_EQ (toggle->getToggleState(), !before) << id;
        EXPECT_EQ (valueOf (id) >= 0.5f, !before) << id;
        EXPECT_EQ (processor->fadeCounter.load(), 12) << id;
    }

    mouse.moveAway();

    const auto toggleOf = [&] (int i) -> Retrotogglebutton&
    { return *dynamic_cast<Retrotogglebutton*> (editor.getChildComponent (firstToggleIndex + i)); };

    const auto togglesMatchParameters = [&]
    {
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (toggleOf (i).getToggleState(),
                       valueOf (toggleParameters()[static_cast<size_t> (i)]) >= 0.5f)
                << toggleParameters()[static_cast<size_t> (i)];
    };

    // A preset load (the state restore a preset file goes through) moves every toggle back.
    processor->fadeCounter = 0;
    processor->setStateInformation (defaults.getData(), static_cast<int> (defaults.getSize()));
    pumpMessages (50);
    togglesMatchParameters();
    // Matching toggles and parameters alone would also pass if the restore did nothing. The click
    // had turned this one off, so 1 proves that the state was loaded.
    EXPECT_EQ (valueOf (ParameterIDs::hfOn), 1.0f);
    EXPECT_EQ (processor->fadeCounter.load(), 0);

    // Host automation arrives from another thread and reaches the toggles asynchronously.
    std::thread host (
        []
        {
            for (const auto& id : toggleParameters())
            {
                // Flips each parameter to the opposite end, so every toggle has to change.
                auto& p = *processor->parameterState->getParameter (id);
                p.setValueNotifyingHost (p.getValue() >= 0.5f ? 0.0f : 1.0f);
            }
        });
    // All changes are made before any message is pumped, so the toggles have to catch up from what
    // is pending.
    host.join();
    // Waits for the first toggle only, with the result ignored; the extra 50 ms let the others
    // follow, and togglesMatchParameters() reports any that did not.
    editortest::pumpUntil (
        [&] { return toggleOf (0).getToggleState() == (valueOf (toggleParameters().front()) >= 0.5f); });
    pumpMessages (50);
    togglesMatchParameters();
    EXPECT_EQ (valueOf (ParameterIDs::hfOn), 0.0f);
    EXPECT_EQ (processor->fadeCounter.load(), 0);
}

TEST_F (EditorWindow, PresetButtonsActAnywhereOnTheirAreaThroughThePresetBox)
{
    ZANDEK_SKIP_WITHOUT_DISPLAY();

    auto& manager = *processor->presetManager;
    const auto folder = manager.presetFolder;
    // The preset folder belongs to the shared processor, so files of these names are removed
    // before the test relies on them.
    folder.getChildFile ("a.rcp").deleteFile();
    folder.getChildFile ("c.rcp").deleteFile();

    parameter (ParameterIDs::drive)
        .setValueNotifyingHost (parameter (ParameterIDs::drive).convertTo0to1 (0.25f));
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // The preset file is the processor's state, byte for byte, saved with drive at 0.25. Drive is
    // then moved to 0.01, so that loading "a" visibly brings 0.25 back.
    ASSERT_TRUE (folder.getChildFile ("a.rcp").replaceWithData (state.getData(), state.getSize()));
    parameter (ParameterIDs::drive)
        .setValueNotifyingHost (parameter (ParameterIDs::drive).convertTo0to1 (0.01f));

    HostWindow window (true);
    auto& editor = window.open (*processor, settingsFolder.folder);
    Mouse mouse (window.holder);
    auto& box = *dynamic_cast<PresetBox*> (editor.getChildComponent (presetBoxIndex));
    auto& next = *editor.getChildComponent (nextIndex);
    auto& previous = *editor.getChildComponent (previousIndex);
    auto& del = *editor.getChildComponent (deleteIndex);
    auto& save = *editor.getChildComponent (saveIndex);

    const auto lowerHalf = [] (juce::Component& c)
    { return c.getLocalBounds().toFloat().getRelativePoint (0.5f, 0.8f); };

    // Each click selects another entry and loads it; the selection arrives asynchronously.
    const auto clickAndWaitForChange = [&] (juce::Component& button, juce::Point<float> where)
    {
        // Read before the click, because the text may change at any time after it. A click that
        // leads to the same entry would time out and count as failed.
        const auto before = box.getText();
        mouse.click (button, where);
        return editortest::pumpUntil ([&] { return box.getText() != before; });
    };

    // With a single entry, stepping could never change the text.
    ASSERT_GE (box.getNumItems(), 2);

    // Walk to "a" with Next, clicked in its lower half, wherever "a" is in the menu.
    for (int i = 0; i < box.getNumItems() && box.getText() != "a"; ++i)
        ASSERT_TRUE (clickAndWaitForChange (next, lowerHalf (next)));

    // The box shows the entry at once; the load follows asynchronously.
    ASSERT_EQ (box.getText(), "a");
    EXPECT_TRUE (
        editortest::pumpUntil ([] { return std::abs (valueOf (ParameterIDs::drive) - 0.25f) < 1.0e-4f; }));

    EXPECT_TRUE (clickAndWaitForChange (previous, lowerHalf (previous)));
    EXPECT_NE (box.getText(), "a");
    // Clicked near the top this time, where the earlier clicks were in the lower half, so both
    // parts of the button are covered.
    EXPECT_TRUE (clickAndWaitForChange (next, next.getLocalBounds().toFloat().getRelativePoint (0.5f, 0.2f)));
    ASSERT_EQ (box.getText(), "a");

    mouse.click (del, lowerHalf (del));
    editortest::pumpUntil ([&] { return !folder.getChildFile ("a.rcp").exists(); });
    EXPECT_FALSE (folder.getChildFile ("a.rcp").exists());

    // Answers the save dialog at once with a fixed file, so no real dialog opens. The folder is
    // captured by value because the manager keeps the function beyond this statement.
    manager.setFileDialog (
        [folder] (const ProcessorPresetManager::FileRequest&, ProcessorPresetManager::FileAnswer answer)
        { answer (folder.getChildFile ("c.rcp")); });
    mouse.click (save, lowerHalf (save));
    editortest::pumpUntil ([&] { return box.getText() == "c"; });
    EXPECT_TRUE (folder.getChildFile ("c.rcp").existsAsFile());
    EXPECT_EQ (box.getText(), "c");

    // The manager outlives this test, so it is left with a dialog that answers with an empty file
    // and no longer names c.rcp.
    manager.setFileDialog ([] (const ProcessorPresetManager::FileRequest&,
                               ProcessorPresetManager::FileAnswer answer) { answer (juce::File()); });
    folder.getChildFile ("c.rcp").deleteFile();
}

TEST_F (EditorWindow, ValueBubbleFadesInLeftOfTheKnobAndOutWhenThePointerLeaves)
{
    ZANDEK_SKIP_WITHOUT_DISPLAY();

    HostWindow window (true);
    auto& editor = window.open (*processor, settingsFolder.folder);
    Mouse mouse (window.holder);
    auto& dryMix = *dynamic_cast<juce::Slider*> (editor.getChildComponent (dryMixIndex));
    auto& lowPass = *editor.getChildComponent (lowPassIndex);

    EXPECT_EQ (findBubble (window.holder), nullptr);
    EXPECT_EQ (dryMix.getTextFromValue (dryMix.getValue()), "100.000 %");

    const auto hoverAndCheck = [&]
    {
        mouse.moveTo (dryMix);
        auto* bubble = findBubble (window.holder);
        ASSERT_NE (bubble, nullptr);
        EXPECT_TRUE (bubble->isVisible());
        // Exactly 0, because no message has been pumped since the pointer arrived and the fade has
        // not moved yet.
        EXPECT_EQ (bubble->getAlpha(), 0.0f);
        const auto enteredAt = juce::Time::getMillisecondCounterHiRes();

        // Its own size whatever the editor's scale: the 69 x 25 content with a
        // margin of 15 all round, the distance from the target.
        EXPECT_EQ (bubble->getWidth(), 69 + 2 * 15);
        EXPECT_EQ (bubble->getHeight(), 25 + 2 * 15);

        // The 10-pixel arrow, right of the content, touches the knob's left
        // edge as it appears on screen, level with its centre.
        const auto knob = onScreenIn (window.holder, dryMix);
        // The tip lies 94 pixels from the bubble's left edge and 27 from its top (27.5 truncated),
        // which the one-pixel tolerance below absorbs.
        const auto arrowTip =
            bubble->getPosition().toFloat() + juce::Point<float> (15 + 69 + 10, (25 + 30) / 2);
        EXPECT_NEAR (arrowTip.x, knob.getX(), 1.0f);
        EXPECT_NEAR (arrowTip.y, knob.getCentreY(), 1.0f);

        // A linear 200 ms fade: partly in half way through (when the machine
        // keeps up well enough to look then), fully in after it.
        pumpMessages (100);
        EXPECT_GT (bubble->getAlpha(), 0.0f);

        // On a slow machine the fade may already be complete, so the upper bound is tested only if
        // less than 160 ms have passed.
        if (juce::Time::getMillisecondCounterHiRes() - enteredAt < 160.0)
        {
            EXPECT_LT (bubble->getAlpha(), 1.0f);
        }

        EXPECT_TRUE (editortest::pumpUntil ([&] { return bubble->getAlpha() == 1.0f; }));
        // The clock was read after the move that started the fade, so slightly less than 200 ms
        // may be measured.
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - enteredAt, 180.0);
    };

    hoverAndCheck();

    // Straight to the neighbouring knob: the first bubble leaves behind a
    // fading snapshot while the second fades in.
    mouse.moveTo (lowPass);
    auto* second = findBubble (window.holder);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (window.holder.getNumChildComponents(), 3); // editor, fading snapshot, new bubble
    EXPECT_TRUE (editortest::pumpUntil ([&] { return window.holder.getNumChildComponents() == 2; }));
    // Still the same object: the end of the first bubble's fade must not replace or remove the
    // second.
    EXPECT_EQ (findBubble (window.holder), second);

    mouse.moveAway();
    // The bubble itself is gone at once; what fades is its snapshot, until only the editor is
    // left.
    EXPECT_EQ (findBubble (window.holder), nullptr);
    EXPECT_TRUE (editortest::pumpUntil ([&] { return window.holder.getNumChildComponents() == 1; }));

    // At full size the bubble follows the knob and keeps its own size.
    editor.setSize (1701, 1889);
    window.holder.setSize (1701, 1889);
    hoverAndCheck();

    // Automation while the pointer rests on the knob changes the text it shows.
    const auto before = editortest::paintOf (*findBubble (window.holder));
    // A normalised value: 0.25 is the 25 % expected below. The picture is taken again without
    // pumping, so the bubble's text has to follow immediately.
    parameter (ParameterIDs::drymix).setValueNotifyingHost (0.25f);
    const auto after = editortest::paintOf (*findBubble (window.holder));
    EXPECT_EQ (dryMix.getTextFromValue (dryMix.getValue()), "25.000 %");

    bool differs = false;
    for (int y = 0; y < before.getHeight() && !differs; ++y)
        for (int x = 0; x < before.getWidth() && !differs; ++x)
            differs = before.getPixelAt (x, y) != after.getPixelAt (x, y);
    EXPECT_TRUE (differs);

    mouse.moveAway();
}

TEST_F (EditorWindow, ClosingWhileABubbleFadesLeavesNothingInTheHostWindow)
{
    ZANDEK_SKIP_WITHOUT_DISPLAY();

    // Counted before the holder joins the desktop, hence the + 1 at the end.
    const auto desktopComponents = juce::Desktop::getInstance().getNumComponents();
    HostWindow window (true);
    auto& editor = window.open (*processor, settingsFolder.folder);
    Mouse mouse (window.holder);

    // One bubble fading in, one fading out.
    mouse.moveTo (*editor.getChildComponent (dryMixIndex));
    mouse.moveTo (*editor.getChildComponent (lowPassIndex));
    ASSERT_EQ (window.holder.getNumChildComponents(), 3);

    window.close();
    // Checked before any message runs, so closing itself has to remove the bubble and the
    // snapshot.
    EXPECT_EQ (window.holder.getNumChildComponents(), 0);
    // Longer than the 200 ms fade, so an animation that survived the close would have ended or
    // shown itself by then.
    pumpMessages (300);
    EXPECT_EQ (window.holder.getNumChildComponents(), 0);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents + 1); // the holder itself
}

TEST_F (EditorWindow, OpeningAndClosingFiftyTimesWhileAudioRunsLeavesNothingBehind)
{
    const auto onDesktop = editortest::hasDisplay();
    const auto desktopComponents = juce::Desktop::getInstance().getNumComponents();

    processor->setRateAndBufferSizeDetails (48000.0, 256);
    // Has to be finished before the audio thread starts calling processBlock().
    processor->prepareToPlay (48000.0, 256);

    std::atomic<bool> running{ true };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            double phase = 0.0;

            while (running)
            {
                // processBlock() works in place, so the sine is written anew for each block. The
                // phase runs on across blocks; 0.0577 radians per sample is about 441 Hz at 48
                // kHz.
                for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 0.0577)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, 0.5f * static_cast<float> (std::sin (phase)));

                processor->processBlock (buffer, midi);
                ++blocks;
                // Shorter than the 5.3 ms that 256 samples last at 48 kHz, so blocks can come
                // faster than in real time.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    {
        HostWindow window (onDesktop);

        for (int round = 0; round < 50; ++round)
        {
            auto& editor = window.open (*processor, settingsFolder.folder);
            // Waits 20, 35 or 50 ms, so the editor is used and closed at different ages.
            pumpMessages (20 + round % 3 * 15);

            if (onDesktop)
            {
                // Leave some rounds with a bubble fading in or out, or right after a click.
                Mouse mouse (window.holder);

                if (round % 3 == 1)
                    mouse.moveTo (*editor.getChildComponent (dryMixIndex));
                else if (round % 3 == 2)
                {
                    mouse.moveTo (*editor.getChildComponent (lowPassIndex));
                    mouse.moveTo (*editor.getChildComponent (driveIndex));
                    mouse.click (*editor.getChildComponent (firstToggleIndex + 2));
                }

                // Two waits against three mouse cases give six combinations, closing both early in
                // a 200 ms fade and further into it.
                pumpMessages (round % 2 == 0 ? 5 : 60);
            }

            window.close();
            ASSERT_EQ (window.holder.getNumChildComponents(), 0) << "round " << round;
        }

        // Any timer or animation left behind would fire now, into freed memory.
        pumpMessages (300);
        EXPECT_EQ (window.holder.getNumChildComponents(), 0);
    }

    running = false;
    // The thread must have left processBlock() before releaseResources() is called.
    audio.join();
    processor->releaseResources();

    // Shows that audio really ran during the rounds; otherwise the test would prove nothing about
    // the two threads together.
    EXPECT_GT (blocks.load(), 50);
    // The window went out of scope above, so not even the holder is left to count.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
}

TEST_F (EditorWindow, ScreenshotsAtTheDefaultAndTheFullSize)
{
    const juce::File output (ZANDEK_TEST_OUTPUT_DIR);
    ASSERT_TRUE (output.createDirectory());

    // Something on the needle and the meters, as while audio plays.
    processor->needleValue = 0.55f;
    processor->levelLeft.peak = 0.35f;
    processor->levelLeft.rms = 0.22f;
    processor->levelRight.peak = 0.3f;
    processor->levelRight.rms = 0.2f;

    // The factory preset, unmodified, as on a first start.
    auto& state = processor->parameterState->state;
    state.setProperty ("Current_Selected_Preset", "Default", nullptr);
    state.setProperty ("Preset_Has_Been_Modified", false, nullptr);

    auto editor = openEditor();

    for (const auto width : { 510, 1701 })
    {
        // Written out to match the truncated 510 * 1889 / 1701 = 566.
        editor->setSize (width, width == 510 ? 566 : 1889);
        pumpMessages (60); // let the meters' lamp timer run once
        const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (shot.getWidth(), editor->getWidth());
        ASSERT_EQ (shot.getHeight(), editor->getHeight());

        const auto file = output.getChildFile ("editor-" + juce::String (editor->getWidth()) + "x" +
                                               juce::String (editor->getHeight()) + ".png");
        // A FileOutputStream on an existing file writes at its end, so an old picture would stay
        // in front of the new one.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, stream));
        std::cout << "[ screenshot ] " << file.getFullPathName() << std::endl;
    }

    // SetUp() does not reset these, so the next test would see the needle and meters still raised.
    processor->needleValue = 0.0f;
    processor->levelLeft.peak = processor->levelLeft.rms = 0.0f;
    processor->levelRight.peak = processor->levelRight.rms = 0.0f;
}
