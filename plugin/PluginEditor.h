#pragma once

#include "FadeingPopupSlider.h"
#include "FilmStripComponent.h"
#include "MeterComponent.h"
#include "PluginProcessor.h"
#include "PresetBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

/** An image toggle: the upper frame of `image` while off, the lower one while on. */
class Retrotogglebutton : public juce::ToggleButton
{
public:
    explicit Retrotogglebutton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    /** True while a click that the user made (mouse, keyboard or an assistive
        press) is being delivered. A parameter attachment moves the toggle
        with a click notification as well, and this tells the two apart. */
    bool isHandlingUserClick() const noexcept { return handlingUserClick; }

    void mouseUp (const juce::MouseEvent&) override;
    void handleCommandMessage (int commandId) override;

    juce::Image image;

private:
    bool handlingUserClick = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retrotogglebutton)
};

/** An image push button. The picture fills the upper half of the button (the
    lower frame of `image` while held down); the whole button takes clicks. */
class RizezOzudaviSimpleButton : public juce::Button
{
public:
    explicit RizezOzudaviSimpleButton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    juce::Image image;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RizezOzudaviSimpleButton)
};

/** The preset box and its menu: the box is only its text and arrow over the
    background picture, the menu a dark list in the display typeface. */
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;

    float cornerRadius = 0.0f;

private:
    juce::Font displayFont() const;

    juce::Typeface::Ptr displayTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};

/** Tooltips: white text on a translucent black box below and left of the pointer. */
class CustomLookAndFeelTT : public juce::LookAndFeel_V2
{
public:
    CustomLookAndFeelTT() = default;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelTT)
};

//==============================================================================
/** The plug-in window: one background picture with every control placed on it
    in the design space of the embedded face layout (FaceLayout), scaled as a
    whole to the window's width. The layout also says which parameter and
    strip each control uses.

    The window's last size is kept as a ratio of the design width in a small
    settings file and restored when the window opens again.
*/
class VarirodavAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr double defaultSizeRatio = 0.3;

    explicit VarirodavAudioProcessorEditor (VarirodavAudioProcessor&);

    /** Keeps the window size in the settings file these options describe. */
    VarirodavAudioProcessorEditor (VarirodavAudioProcessor&,
                                   const juce::PropertiesFile::Options& settingsOptions);

    ~VarirodavAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Where the window size is kept: "Zandek.settings", shared by all users
        where that file is writable and per user otherwise. */
    static juce::PropertiesFile::Options defaultSettingsOptions();

private:
    void toggleClicked (const Retrotogglebutton&);
    FilmStripKnobLook& lookFor (const juce::String& stripName);
    void restoreWindowSize();

    juce::Image backgroundImage;
    VarirodavAudioProcessor& processorRef;
    PresetBox presetBox;

    /** One per strip of the face layout, made before the controls that use them. */
    std::vector<std::unique_ptr<FilmStripKnobLook>> knobLooks;

    juce::TooltipWindow tooltipWindow;
    CustomLookAndFeelTT lookTooltip;
    PresetLookAndFeel lookPreset;

    /** The face layout's controls, in its order. */
    std::vector<std::unique_ptr<Retrotogglebutton>> toggles;
    std::vector<std::unique_ptr<RizezOzudaviSimpleButton>> presetButtons;
    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    FilmStripComponent needleDisplay;
    MeterComponent leftMeter, rightMeter;

    juce::ApplicationProperties settings;

    /** Every child placed on the face, with its bounds in the design space. */
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> designBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarirodavAudioProcessorEditor)
};
