/*
 * A rotary slider that shows its value in a bubble while the mouse is over it. Entering attaches
 * the bubble to the top-level component and fades it in; leaving fades it out and detaches it. The
 * bubble listens to the slider and reads the value afresh whenever it paints.
 */
#include "FadeingPopupSlider.h"

FadeinPopupSlider::FadeinPopupSlider()
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
    , popup (*this)
{
}

FadeinPopupSlider::~FadeinPopupSlider() = default;

juce::Component& FadeinPopupSlider::bubbleHolder()
{
    // The top-level component is used so that the knob's own small bounds don't clip the bubble.
    return *getTopLevelComponent();
}

void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    auto& holder = bubbleHolder();
    // Attached before it is positioned, because the position is worked out in the parent's
    // coordinates.
    holder.addChildComponent (popup);
    popup.setPosition (this, 15, 10);

    if (popup.isVisible() && juce::approximatelyEqual (popup.getAlpha(), 1.0f))
        return;

    // Made transparent before it becomes visible, so it doesn't flash at full strength.
    popup.setAlpha (0.0f);
    popup.setVisible (true);
    popup.animator.animateComponent (&popup, popup.getBounds(), 1.0f, fadeMilliseconds, false, 1.0, 1.0);
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    // The animator fades a snapshot in the bubble's place, so the bubble itself
    // can be hidden and detached at once.
    popup.animator.fadeOut (&popup, fadeMilliseconds);
    popup.setVisible (false);

    auto& holder = bubbleHolder();

    if (popup.getParentComponent() == &holder)
        holder.removeChildComponent (&popup);
}

//==============================================================================
FadeinPopupSlider::NumberPopup::NumberPopup (juce::Slider& ownerSlider)
    : owner (ownerSlider)
{
    setAllowedPlacement (juce::BubbleComponent::left);
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff3b413b));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0xffffffff));
    owner.addListener (this);
}

FadeinPopupSlider::NumberPopup::~NumberPopup()
{
    // The bubble is a member of the slider, so the slider's base is still alive here.
    owner.removeListener (this);
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    // A fixed size keeps the bubble steady as the text changes length.
    width = contentWidth;
    height = contentHeight;
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xfff5f5f5));
    g.drawFittedText (owner.getTextFromValue (owner.getValue()), 0, 0, width, height,
                      juce::Justification::centred, 1);
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    repaint();
}
