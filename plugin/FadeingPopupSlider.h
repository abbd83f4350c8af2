#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob that shows its value in a speech bubble, faded in while the
    pointer is over the knob and faded out when it leaves.

    The bubble lives in the knob's top-level ancestor rather than in the editor,
    so it is drawn at its own size whatever scale the editor's children are drawn at.
*/
class FadeinPopupSlider : public juce::Slider
{
public:
    FadeinPopupSlider();
    ~FadeinPopupSlider() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The value bubble: the owning slider's text for its current value. */
    class NumberPopup : public juce::BubbleComponent, public juce::Slider::Listener
    {
    public:
        static constexpr int contentWidth = 69;
        static constexpr int contentHeight = 25;

        explicit NumberPopup (juce::Slider& ownerSlider);
        ~NumberPopup() override;

        void getContentSize (int& width, int& height) override;
        void paintContent (juce::Graphics&, int width, int height) override;

        void sliderValueChanged (juce::Slider*) override;
        void sliderDragStarted (juce::Slider*) override {}
        void sliderDragEnded (juce::Slider*) override {}

        juce::ComponentAnimator animator;

    private:
        juce::Slider& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberPopup)
    };

    static constexpr int fadeMilliseconds = 200;

private:
    juce::Component& bubbleHolder();

    NumberPopup popup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};
