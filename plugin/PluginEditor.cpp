#include "PluginEditor.h"

#include "BinaryData.h"

#include <cmath>

namespace
{
juce::Image embeddedImage (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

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
    const juce::Component::SafePointer<juce::Component> alive (&component);
    flag = true;
    deliver();

    if (alive != nullptr)
        flag = false;
}

constexpr int needleFrames = 60;
constexpr int needleIntervalMs = 33;
constexpr int tooltipDelayMs = 100;
constexpr int fadeSequenceStart = 12;
constexpr int minimumWidth = 283;
constexpr int minimumHeight = 314;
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

    const auto half = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, getToggleState() ? half : 0, image.getWidth(),
                 half);
}

void Retrotogglebutton::mouseUp (const juce::MouseEvent& e)
{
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

    const auto half = image.getHeight() / 2;
    g.drawImage (image, 0, 0, getWidth(), getHeight() / 2, 0, shouldDrawButtonAsDown ? half : 0,
                 image.getWidth(), half);
}

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel()
    : displayTypeface (juce::Typeface::createSystemTypefaceFor (
          BinaryData::display_font_ttf, static_cast<size_t> (BinaryData::display_font_ttfSize)))
{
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

    const auto margin = std::min (5, area.getWidth() / 20);
    r.reduce (margin, 0);

    auto font = displayFont();

    if (font.getHeight() > 36.0f)
        font.setHeight (36.0f);

    g.setFont (font);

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
        const auto tick = getTickShape (1.0f);
        g.fillPath (
            tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5.0f, 0.0f), true));
    }

    if (hasSubMenu)
    {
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
    , backgroundImage (embeddedImage (BinaryData::background_png, BinaryData::background_pngSize))
    , processorRef (p)
    , presetBox (*p.presetManager)
    , tooltipWindow (nullptr)
    , needleDisplay (p.needleValue, 1.0f)
    , leftMeter (p.levelLeft)
    , rightMeter (p.levelRight)
{
    tooltipWindow.setMillisecondsBeforeTipAppears (tooltipDelayMs);
    tooltipWindow.setLookAndFeel (&lookTooltip);

    const auto addPlainKnob =
        [this] (std::unique_ptr<juce::Slider>& knob, const char* name, juce::LookAndFeel& look)
    {
        knob = std::make_unique<juce::Slider> (name);
        addAndMakeVisible (*knob);
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setLookAndFeel (&look);
    };

    addPlainKnob (driveKnob, ParameterIDs::drive, lookLarge);
    addPlainKnob (outputKnob, "outpKnob", lookLarge);
    addPlainKnob (ratioKnob, ParameterIDs::ratio, lookRatio);
    addPlainKnob (decayKnob, ParameterIDs::decay, lookDecay);

    const auto addPopupKnob =
        [this] (std::unique_ptr<FadeinPopupSlider>& knob, juce::LookAndFeel& look, const char* parameterId)
    {
        knob = std::make_unique<FadeinPopupSlider>();
        addAndMakeVisible (*knob);
        knob->setLookAndFeel (&look);
        knob->setTextValueSuffix (juce::String (" ") + parameterInfo (parameterId).unit);
    };

    addPopupKnob (lfGainKnob, lookShelfGain, ParameterIDs::lfGain);
    addPopupKnob (hfGainKnob, lookShelfGain, ParameterIDs::hfGain);
    addPopupKnob (lfFreqKnob, lookShelfFreq, ParameterIDs::lfFreq);
    addPopupKnob (hfFreqKnob, lookShelfFreq, ParameterIDs::hfFreq);
    addPopupKnob (inTrimKnob, lookTrim, ParameterIDs::intrim);
    addPopupKnob (outTrimKnob, lookTrim, ParameterIDs::outtrim);
    addPopupKnob (dryMixKnob, lookSmall, ParameterIDs::drymix);
    addPopupKnob (lowPassKnob, lookLowPass, ParameterIDs::lowPass);
    addPopupKnob (highPassKnob, lookSmall, ParameterIDs::highPass);

    needleDisplay.image = embeddedImage (BinaryData::needle_strip_png, BinaryData::needle_strip_pngSize);
    needleDisplay.numFrames = needleFrames;
    needleDisplay.startTimer (needleIntervalMs);
    addAndMakeVisible (needleDisplay);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&lookPreset);
    addAndMakeVisible (leftMeter);
    addAndMakeVisible (rightMeter);

    const std::pair<RizezOzudaviSimpleButton*, juce::Image> presetButtons[] = {
        { &saveButton, embeddedImage (BinaryData::save_button_png, BinaryData::save_button_pngSize) },
        { &deleteButton, embeddedImage (BinaryData::delete_button_png, BinaryData::delete_button_pngSize) },
        { &previousButton,
          embeddedImage (BinaryData::previous_button_png, BinaryData::previous_button_pngSize) },
        { &nextButton, embeddedImage (BinaryData::next_button_png, BinaryData::next_button_pngSize) },
    };

    saveButton.onClick = [this] { presetBox.saveClicked(); };
    deleteButton.onClick = [this] { presetBox.deleteClicked(); };
    previousButton.onClick = [this] { presetBox.previousClicked(); };
    nextButton.onClick = [this] { presetBox.nextClicked(); };

    for (const auto& [button, image] : presetButtons)
    {
        button->image = image;
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
    }

    const auto eqToggle = embeddedImage (BinaryData::eq_toggle_png, BinaryData::eq_toggle_pngSize);
    const std::pair<Retrotogglebutton*, juce::Image> toggles[] = {
        { &hfButton, eqToggle },
        { &lfButton, eqToggle },
        { &autoGainButton,
          embeddedImage (BinaryData::autogain_toggle_png, BinaryData::autogain_toggle_pngSize) },
        { &ultraButton, embeddedImage (BinaryData::ultra_toggle_png, BinaryData::ultra_toggle_pngSize) },
        { &hammerButton, embeddedImage (BinaryData::hmode_toggle_png, BinaryData::hmode_toggle_pngSize) },
        { &powerButton, embeddedImage (BinaryData::power_toggle_png, BinaryData::power_toggle_pngSize) },
        { &prePostButton,
          embeddedImage (BinaryData::prepost_toggle_png, BinaryData::prepost_toggle_pngSize) },
    };

    for (const auto& [button, image] : toggles)
    {
        button->image = image;
        button->onClick = [this, b = button] { toggleClicked (*b); };
        addAndMakeVisible (*button);
    }

    auto& state = *processorRef.parameterState;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    const std::pair<const char*, juce::Button*> buttonBindings[] = {
        { ParameterIDs::autoGain, &autoGainButton }, { ParameterIDs::lfOn, &lfButton },
        { ParameterIDs::hfOn, &hfButton },           { ParameterIDs::power, &powerButton },
        { ParameterIDs::ultra, &ultraButton },       { ParameterIDs::prePost, &prePostButton },
        { ParameterIDs::hammer, &hammerButton },
    };

    for (size_t i = 0; i < buttonAttachments.size(); ++i)
        buttonAttachments[i] =
            std::make_unique<ButtonAttachment> (state, buttonBindings[i].first, *buttonBindings[i].second);

    const std::pair<const char*, juce::Slider*> sliderBindings[] = {
        { ParameterIDs::drive, driveKnob.get() },       { ParameterIDs::outP, outputKnob.get() },
        { ParameterIDs::decay, decayKnob.get() },       { ParameterIDs::ratio, ratioKnob.get() },
        { ParameterIDs::lfGain, lfGainKnob.get() },     { ParameterIDs::hfGain, hfGainKnob.get() },
        { ParameterIDs::lfFreq, lfFreqKnob.get() },     { ParameterIDs::hfFreq, hfFreqKnob.get() },
        { ParameterIDs::intrim, inTrimKnob.get() },     { ParameterIDs::outtrim, outTrimKnob.get() },
        { ParameterIDs::drymix, dryMixKnob.get() },     { ParameterIDs::lowPass, lowPassKnob.get() },
        { ParameterIDs::highPass, highPassKnob.get() },
    };

    for (size_t i = 0; i < sliderAttachments.size(); ++i)
        sliderAttachments[i] =
            std::make_unique<SliderAttachment> (state, sliderBindings[i].first, *sliderBindings[i].second);

    designBounds = {
        { driveKnob.get(), { 401, 1000, 237, 232 } },   { outputKnob.get(), { 831, 999, 237, 232 } },
        { decayKnob.get(), { 400, 1333, 232, 221 } },   { ratioKnob.get(), { 841, 1337, 229, 229 } },
        { lfGainKnob.get(), { 1326, 1438, 202, 213 } }, { hfGainKnob.get(), { 1326, 753, 202, 213 } },
        { lfFreqKnob.get(), { 1308, 1108, 226, 245 } }, { hfFreqKnob.get(), { 1308, 427, 226, 245 } },
        { inTrimKnob.get(), { 1293, 21, 75, 75 } },     { outTrimKnob.get(), { 1373, 21, 75, 75 } },
        { dryMixKnob.get(), { 1454, 21, 75, 75 } },     { lowPassKnob.get(), { 1185, 21, 75, 75 } },
        { highPassKnob.get(), { 1099, 21, 75, 75 } },   { &hfButton, { 1468, 316, 100, 87 } },
        { &lfButton, { 1468, 997, 100, 87 } },          { &autoGainButton, { 706, 959, 100, 87 } },
        { &ultraButton, { 1268, 200, 100, 87 } },       { &hammerButton, { 73, 682, 179, 146 } },
        { &powerButton, { 50, 173, 226, 234 } },        { &prePostButton, { 1355, 1731, 168, 73 } },
        { &saveButton, { 960, 25, 66, 133 } },          { &deleteButton, { 1016, 25, 66, 133 } },
        { &previousButton, { 838, 27, 60, 120 } },      { &nextButton, { 876, 27, 60, 120 } },
        { &presetBox, { 399, -4, 400, 120 } },          { &needleDisplay, { 427, 263, 649, 324 } },
        { &leftMeter, { 107, 800, 46, 980 } },          { &rightMeter, { 181, 800, 46, 980 } },
    };

    settings.setStorageParameters (settingsOptions);
    restoreWindowSize();
}

VarirodavAudioProcessorEditor::~VarirodavAudioProcessorEditor()
{
    presetBox.setLookAndFeel (nullptr);

    const std::initializer_list<juce::Slider*> knobs{
        driveKnob.get(),  outputKnob.get(),  decayKnob.get(),    ratioKnob.get(),  lfGainKnob.get(),
        hfGainKnob.get(), lfFreqKnob.get(),  hfFreqKnob.get(),   inTrimKnob.get(), outTrimKnob.get(),
        dryMixKnob.get(), lowPassKnob.get(), highPassKnob.get(),
    };

    for (auto* knob : knobs)
        knob->setLookAndFeel (nullptr);

    // Declared before its look, so it would otherwise outlive it still attached.
    tooltipWindow.setLookAndFeel (nullptr);
}

void VarirodavAudioProcessorEditor::restoreWindowSize()
{
    // Configured in place: the editor's setResizeLimits() would resize the
    // window, and so overwrite the stored ratio, before it has been read.
    auto& limits = *getConstrainer();
    limits.setFixedAspectRatio (static_cast<double> (designWidth) / static_cast<double> (designHeight));
    limits.setSizeLimits (minimumWidth, minimumHeight, designWidth, designHeight);

    auto ratio = defaultSizeRatio;

    if (auto* store = settings.getCommonSettings (true))
        ratio = store->getDoubleValue (sizeRatioKey, defaultSizeRatio);

    // A damaged settings file must not open a zero-sized or enormous window.
    if (!std::isfinite (ratio) || ratio < minimumStoredRatio || ratio > maximumStoredRatio)
        ratio = defaultSizeRatio;

    setResizable (true, true);

    // Applied as stored, past the constrainer, which only limits later resizing.
    setSize (static_cast<int> (designWidth * ratio), static_cast<int> (ratio * designHeight));
}

void VarirodavAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(), 0, 0, backgroundImage.getWidth(),
                 backgroundImage.getHeight());
}

void VarirodavAudioProcessorEditor::resized()
{
    const auto ratio = static_cast<float> (getWidth()) / static_cast<float> (designWidth);

    if (auto* store = settings.getCommonSettings (true))
        store->setValue (sizeRatioKey, static_cast<double> (ratio));

    const auto scale = juce::AffineTransform::scale (ratio);

    for (const auto& [component, bounds] : designBounds)
    {
        component->setBounds (bounds);
        component->setTransform (scale);
    }
}

void VarirodavAudioProcessorEditor::toggleClicked (const Retrotogglebutton& button)
{
    // Only the user's own clicks replay the model-switch fade; a preset load or
    // automation moves the toggle through its attachment without one.
    if (button.isHandlingUserClick())
        processorRef.fadeCounter.store (fadeSequenceStart);
}
