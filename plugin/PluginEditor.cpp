/*
 * Builds the editor window from the embedded face layout: knobs, preset buttons and toggles are
 * created from its lists, wired to parameters or preset actions, and recorded in designBounds with
 * their design-size rectangles. resized() gives each recorded component that rectangle and one
 * common scale transform, so the children lay themselves out in design units at any window size.
 * The constructor creates the children first, then opens the settings, then restores the window
 * size, because setting the size leads to resized(). That method also stores the width ratio which
 * the next editor reads back.
 */
#include "PluginEditor.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
juce::Font sansSerif (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height));
#else
    return juce::Font (height);
#endif
}

float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

/** Runs a click delivery while `flag` is set, surviving the button being deleted by it. */
template <typename Deliver>
void deliverFlagged (juce::Component& component, bool& flag, Deliver&& deliver)
{
    // The flag is a member of the component, so once the click has deleted the component, clearing
    // the flag would write to freed memory.
    const juce::Component::SafePointer<juce::Component> alive (&component);
    flag = true;
    deliver();

    if (alive != nullptr)
        flag = false;
}

constexpr int needleIntervalMs = 33;
constexpr int tooltipDelayMs = 100;
constexpr int minimumWidth = 283;
constexpr int minimumHeight = 314;
// Stored ratios outside these two limits are discarded in favour of the default, not clamped to
// the nearer limit.
constexpr double minimumStoredRatio = 0.1;
constexpr double maximumStoredRatio = 1.0;
const juce::Identifier sizeRatioKey{ "sizeRatio" };
} // namespace

//==============================================================================
Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : juce::ToggleButton (name)
{
}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (image.isNull())
        return;

    // The image holds two pictures of equal height, off above on. An odd height loses its last row
    // to the integer division.
    const auto half = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, getToggleState() ? half : 0, image.getWidth(),
                 half);
}

void Retrotogglebutton::mouseUp (const juce::MouseEvent& e)
{
    // The base class calls onClick from inside mouseUp(), so the flag is still set when
    // toggleClicked() asks for it.
    deliverFlagged (*this, handlingUserClick, [&] { juce::ToggleButton::mouseUp (e); });
}

void Retrotogglebutton::handleCommandMessage (int commandId)
{
    // triggerClick() arrives here: the return key and assistive presses.
    deliverFlagged (*this, handlingUserClick, [&] { juce::ToggleButton::handleCommandMessage (commandId); });
}

//==============================================================================
RizezOzudaviSimpleButton::RizezOzudaviSimpleButton (const juce::String& name)
    : juce::Button (name)
{
}

void RizezOzudaviSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (image.isNull())
        return;

    // The released picture is the upper half of the image and the pressed one the lower. It is
    // drawn into the upper half of the button's bounds only; the rest stays unpainted.
    const auto half = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight() / 2, 0, shouldDrawButtonAsDown ? half : 0,
                 image.getWidth(), half);
}

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel()
    : displayTypeface (juce::Typeface::createSystemTypefaceFor (
          BinaryData::display_font_ttf, static_cast<size_t> (BinaryData::display_font_ttfSize)))
{
    // Fully transparent, so the face shows through behind the preset name.
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

juce::Font PresetLookAndFeel::displayFont() const
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (displayTypeface));
#else
    return juce::Font (displayTypeface);
#endif
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // A fixed height, whatever the height of the box; the typeface comes from the embedded font
    // data.
    return displayFont().withHeight (36.0f);
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xff3b413b));
    g.fillRoundedRectangle (juce::Rectangle<int> (width, height).toFloat(), cornerRadius);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                           bool hasSubMenu, const juce::String& text, const juce::String&,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        // Centres a line one pixel thick: in a row 21 high, 10 pixels are cut from the top and the
        // next one is filled, leaving 10 below. The min() keeps the line empty when no height is
        // left.
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt (static_cast<float> (r.getHeight()) * 0.5f - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (static_cast<juce::uint8> (0x4c)));
        g.fillRoundedRectangle (r.removeFromTop (std::min (1, r.getHeight())).toFloat(), cornerRadius);
        return;
    }

    auto r = area.reduced (1);
    auto colour = juce::Colour (0xffffffff);

    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (0xff3b413b));
        g.fillRoundedRectangle (r.toFloat(), cornerRadius);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }

    g.setColour (colour);

    // Narrow menus get a smaller margin: 3 for an item 60 wide, and 5 from a width of 100 upwards.
    const auto margin = std::min (5, area.getWidth() / 20);
    r.reduce (margin, 0);

    auto font = displayFont();

    if (font.getHeight() > 36.0f)
        font.setHeight (36.0f);

    g.setFont (font);

    // The column is taken off even when there is neither icon nor tick, so the texts of plain and
    // ticked items line up. An icon takes precedence over a tick and pushes its text up to 7
    // pixels further.
    auto iconArea = r.removeFromLeft (std::min (18, r.getWidth())).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
        r.removeFromLeft (std::min (7, r.getWidth()));
    }
    else if (isTicked)
    {
        // A fifth of the column is left free on each side: a column 18 wide leaves 10.8 for the
        // tick, which keeps its proportions.
        const auto tick = getTickShape (1.0f);
        g.fillPath (
            tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5.0f, 0.0f), true));
    }

    if (hasSubMenu)
    {
        // The size follows the base class's menu font, not the display font. An ascent of 20 gives
        // an arrow 12 high and 7.2 wide. Its space is cut from the right before the text is drawn,
        // so the two cannot overlap.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = static_cast<float> (r.removeFromRight (static_cast<int> (arrowH)).getX());
        const auto cy = static_cast<float> (r.getCentreY());

        juce::Path arrow;
        arrow.startNewSubPath (x, cy - arrowH * 0.5f);
        arrow.lineTo (x + arrowH * 0.6f, cy);
        arrow.lineTo (x, cy + arrowH * 0.5f);
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (std::min (3, r.getWidth()));
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // The target is an area as tall as the box, starting 50 pixels in from its left edge. The menu
    // may be wider than this area, since its minimum width is 800.
    const auto screen = box.getScreenBounds();

    return juce::PopupMenu::Options().withMinimumWidth (800).withTargetScreenArea (
        { screen.getX() + 50, screen.getY(), 500, screen.getHeight() });
}

//==============================================================================
juce::Rectangle<int> CustomLookAndFeelTT::getTooltipBounds (const juce::String& tipText,
                                                            juce::Point<int> screenPos, juce::Rectangle<int>)
{
    constexpr float maximumWidth = 255.0f;
    const auto font = sansSerif (30.0f);
    // Rounded up so that the text is never measured short, then capped. A result equal to the cap
    // therefore means that the text may need wrapping, while a text 100.4 wide gives 101 and a tip
    // 121 wide.
    const auto tw = std::min (maximumWidth, std::ceil (textWidth (font, tipText)));

    int width, height;

    if (tw < maximumWidth)
    {
        width = static_cast<int> (tw) + 20;
        height = static_cast<int> (font.getHeight() + 20.0f);
    }
    else
    {
        juce::AttributedString s;
        s.setJustification (juce::Justification::centredLeft);
        s.setWordWrap (juce::AttributedString::byWord);
        s.append (tipText, font, juce::Colours::white);

        juce::TextLayout layout;
        layout.createLayout (s, maximumWidth);

        // The cap applies before the padding is added, so a wrapped tip is at most 200 high; its
        // width is always 275.
        height = std::min (180, static_cast<int> (layout.getHeight())) + 20;
        width = static_cast<int> (maximumWidth) + 20;
    }

    // Deliberately not kept inside the parent area: near a screen edge the tip
    // may run past it.
    return { screenPos.x - 50, screenPos.y + 50, width, height };
}

void CustomLookAndFeelTT::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Colour (0xe6000000));

    g.setColour (juce::Colour (0x4cffffff));
    g.drawRoundedRectangle (juce::Rectangle<int> (width, height).toFloat(), 5.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (sansSerif (40.0f));
    g.drawFittedText (text, { 5, 2, width - 10, height - 4 }, juce::Justification::centredLeft, 1);
}

//==============================================================================
juce::PropertiesFile::Options VarirodavAudioProcessorEditor::defaultSettingsOptions()
{
    // One settings file shared by all users of the machine. Changes are written about three
    // seconds after they are made, so dragging the window's corner does not write the file at
    // every step.
    juce::PropertiesFile::Options options;
    options.applicationName = "Zandek";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

VarirodavAudioProcessorEditor::VarirodavAudioProcessorEditor (VarirodavAudioProcessor& p)
    : VarirodavAudioProcessorEditor (p, defaultSettingsOptions())
{
}

VarirodavAudioProcessorEditor::VarirodavAudioProcessorEditor (
    VarirodavAudioProcessor& p, const juce::PropertiesFile::Options& settingsOptions)
    : AudioProcessorEditor (p)
    , backgroundImage (
          juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize))
    , processorRef (p)
    , presetBox (*p.presetManager)
    , tooltipWindow (nullptr)
    , needleDisplay (p.needleValue, 1.0f)
    , leftMeter (p.levelLeft)
    , rightMeter (p.levelRight)
{
    const auto& face = FaceLayout::embedded();

    // The looks must exist before the knobs, which ask lookFor() for them. Each is held by
    // pointer, so references to it stay valid while the vector grows.
    for (const auto& strip : face.strips)
        knobLooks.push_back (std::make_unique<FilmStripKnobLook> (strip));

    tooltipWindow.setMillisecondsBeforeTipAppears (tooltipDelayMs);
    tooltipWindow.setLookAndFeel (&lookTooltip);

    auto& state = *processorRef.parameterState;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    for (const auto& control : face.knobs)
    {
        std::unique_ptr<juce::Slider> knob;

        if (control.popup)
        {
            // The suffix comes from the parameter table, so a frequency knob's bubble ends in "
            // Hz". The ID must be in the table, or parameterInfo() asserts and returns the first
            // entry.
            auto popupKnob = std::make_unique<FadeinPopupSlider>();
            popupKnob->setTextValueSuffix (juce::String (" ") +
                                           parameterInfo (control.parameter.toRawUTF8()).unit);
            knob = std::move (popupKnob);
        }
        else
        {
            knob = std::make_unique<juce::Slider> (control.name);
            knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        }

        addAndMakeVisible (*knob);
        knob->setLookAndFeel (&lookFor (control.strip));
        // The attachment and designBounds keep the knob's address. Moving the unique_ptr into
        // knobs leaves the object where it is, so both stay valid. An attachment must be destroyed
        // before its control, because it unregisters itself from it.
        sliderAttachments.push_back (std::make_unique<SliderAttachment> (state, control.parameter, *knob));
        designBounds.emplace_back (knob.get(), control.bounds);
        knobs.push_back (std::move (knob));
    }

    needleDisplay.image = embeddedImage (face.needleImage);
    needleDisplay.numFrames = static_cast<std::uint64_t> (face.needleFrames);
    // Started after the image and the frame count are set; 33 ms gives about 30 repaints a second.
    needleDisplay.startTimer (needleIntervalMs);
    addAndMakeVisible (needleDisplay);
    designBounds.emplace_back (&needleDisplay, face.needleBounds);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&lookPreset);
    designBounds.emplace_back (&presetBox, face.presetBoxBounds);

    addAndMakeVisible (leftMeter);
    addAndMakeVisible (rightMeter);
    designBounds.emplace_back (&leftMeter, face.leftMeterBounds);
    designBounds.emplace_back (&rightMeter, face.rightMeterBounds);

    // Maps the control names used in the face layout to the preset actions. A new preset button
    // needs an entry here, or it ends up without a click handler.
    const std::pair<const char*, void (PresetBox::*)()> presetActions[] = {
        { "save", &PresetBox::saveClicked },
        { "delete", &PresetBox::deleteClicked },
        { "previous", &PresetBox::previousClicked },
        { "next", &PresetBox::nextClicked },
    };

    for (const auto& control : face.presetButtons)
    {
        auto button = std::make_unique<RizezOzudaviSimpleButton> (control.name);
        button->image = embeddedImage (control.image);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);

        // The action is copied into a capture of its own, because a structured binding cannot
        // portably be captured by name in a lambda.
        for (const auto& [name, action] : presetActions)
            if (control.control == name)
                button->onClick = [this, a = action] { (presetBox.*a)(); };

        jassert (button->onClick != nullptr);
        addAndMakeVisible (*button);
        designBounds.emplace_back (button.get(), control.bounds);
        presetButtons.push_back (std::move (button));
    }

    for (const auto& control : face.toggles)
    {
        auto button = std::make_unique<Retrotogglebutton> (control.parameter);
        button->image = embeddedImage (control.image);
        // The raw pointer cannot outlive its target, since the button itself owns this callback.
        button->onClick = [this, b = button.get()] { toggleClicked (*b); };
        addAndMakeVisible (*button);
        // Attaching sets the toggle to the parameter's current value and may fire onClick. The
        // user-click flag is clear at that point, so opening the editor does not start a fade.
        buttonAttachments.push_back (std::make_unique<ButtonAttachment> (state, control.parameter, *button));
        designBounds.emplace_back (button.get(), control.bounds);
        toggles.push_back (std::move (button));
    }

    // Needed before the size is restored, which reads the stored ratio and, through resized(),
    // writes it again.
    settings.setStorageParameters (settingsOptions);
    restoreWindowSize();
}

VarirodavAudioProcessorEditor::~VarirodavAudioProcessorEditor()
{
    // A look must not be destroyed while a component still uses it; JUCE asserts on this. Every
    // look set in the constructor is therefore detached here, before the members are destroyed.
    presetBox.setLookAndFeel (nullptr);

    for (auto& knob : knobs)
        knob->setLookAndFeel (nullptr);

    // Declared before its look, so it would otherwise outlive it still attached.
    tooltipWindow.setLookAndFeel (nullptr);
}

FilmStripKnobLook& VarirodavAudioProcessorEditor::lookFor (const juce::String& stripName)
{
    for (auto& look : knobLooks)
        if (look->getStripName() == stripName)
            return *look;

    // Reached when the layout names a strip that it does not define. The fallback needs at least
    // one look in the list.
    jassertfalse;
    return *knobLooks.front();
}

void VarirodavAudioProcessorEditor::restoreWindowSize()
{
    // Configured in place: the editor's setResizeLimits() would resize the
    // window, and so overwrite the stored ratio, before it has been read.
    const auto& face = FaceLayout::embedded();
    auto& limits = *getConstrainer();
    limits.setFixedAspectRatio (static_cast<double> (face.designWidth) /
                                static_cast<double> (face.designHeight));
    limits.setSizeLimits (minimumWidth, minimumHeight, face.designWidth, face.designHeight);

    // The default stands when no settings file is available. With a design 1000 wide, a stored 0.5
    // opens the window at 500, while a stored 3.0 is rejected and the default used.
    auto ratio = defaultSizeRatio;

    if (auto* store = settings.getCommonSettings (true))
        ratio = store->getDoubleValue (sizeRatioKey, defaultSizeRatio);

    // A damaged settings file must not open a zero-sized or enormous window.
    if (!std::isfinite (ratio) || ratio < minimumStoredRatio || ratio > maximumStoredRatio)
        ratio = defaultSizeRatio;

    setResizable (true, true);

    // Applied as stored, past the constrainer, which only limits later resizing.
    setSize (static_cast<int> (face.designWidth * ratio), static_cast<int> (ratio * face.designHeight));
}

void VarirodavAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(), 0, 0, backgroundImage.getWidth(),
                 backgroundImage.getHeight());
}

void VarirodavAudioProcessorEditor::resized()
{
    // Taken from the width alone; the constrainer's fixed aspect ratio keeps the height in step.
    // For a design 1000 wide, a window 500 wide gives 0.5.
    const auto ratio =
        static_cast<float> (getWidth()) / static_cast<float> (FaceLayout::embedded().designWidth);

    // Passing true allows the user's own settings to be used when the shared file is read-only.
    // The value is only changed in memory here and saved later.
    if (auto* store = settings.getCommonSettings (true))
        store->setValue (sizeRatioKey, static_cast<double> (ratio));

    const auto scale = juce::AffineTransform::scale (ratio);

    for (const auto& [component, bounds] : designBounds)
    {
        // The transform scales about the window's origin, so it moves the component as well as
        // shrinking it: at 0.5, a control at x = 100 and 200 wide appears at x = 50 and 100 wide.
        component->setBounds (bounds);
        component->setTransform (scale);
    }
}

// Called synchronously from onClick, while the button's flag still tells where the click came
// from; deferring this call would lose that information.
void VarirodavAudioProcessorEditor::toggleClicked (const Retrotogglebutton& button)
{
    // Only the user's own clicks replay the model-switch fade; a preset load or
    // automation moves the toggle through its attachment without one.
    if (button.isHandlingUserClick())
        processorRef.fadeCounter.store (VarirodavAudioProcessor::fadeSequenceBlocks);
}
