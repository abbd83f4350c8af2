#pragma once

#include "PluginEditor.h"
#include "SystemMessageQueue.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace editortest
{
/** Runs the message loop for a while: timers, async updates, animations. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** Runs the message loop until the condition holds, for at most the timeout.
    @returns the condition's last value. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMilliseconds = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

inline bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

#define ZANDEK_SKIP_WITHOUT_DISPLAY()                                                                        \
    if (!editortest::hasDisplay())                                                                           \
    GTEST_SKIP() << "needs a display: run through tests/run_with_xvfb.sh"

//==============================================================================
/** A strip of solid frames whose colour encodes the frame number, so that a
    painted pixel tells which frame was drawn. */
inline juce::Image codedStrip (int width, int frameHeight, int numFrames)
{
    juce::Image strip (juce::Image::ARGB, width, frameHeight * numFrames, true);
    juce::Graphics g (strip);

    for (int k = 0; k < numFrames; ++k)
    {
        g.setColour (juce::Colour (static_cast<juce::uint8> (k % 256), static_cast<juce::uint8> (k / 256),
                                   static_cast<juce::uint8> (0x40), static_cast<juce::uint8> (0xff)));
        g.fillRect (0, k * frameHeight, width, frameHeight);
    }

    return strip;
}

/** The frame of a coded strip seen at the centre of a picture, or -1 where
    nothing from a strip was drawn. */
inline int frameAtCentre (const juce::Image& picture)
{
    const auto c = picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() / 2);

    if (c.getAlpha() == 0 || c.getBlue() != 0x40)
        return -1;

    return c.getRed() + 256 * c.getGreen();
}

inline juce::Image paintOf (juce::Component& component)
{
    juce::Image picture (juce::Image::ARGB, std::max (1, component.getWidth()),
                         std::max (1, component.getHeight()), true);
    juce::Graphics g (picture);
    component.paintEntireComponent (g, false);
    return picture;
}

//==============================================================================
/** The plug-in's parameter layout without its audio engine, for controls that
    only need parameters to attach to. */
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost()
        : state (*this, nullptr, "ZANDEK", VarirodavAudioProcessor::generateLayout())
    {
    }

    /** Sets a parameter from a plain value, as a host or a preset would. */
    void set (const char* id, float value)
    {
        auto* parameter = state.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

//==============================================================================
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (juce::File::createTempFile ("zandek-editor"))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** The production settings options, with the file moved into a folder of the test's own. */
inline juce::PropertiesFile::Options settingsIn (const juce::File& folder)
{
    auto options = VarirodavAudioProcessorEditor::defaultSettingsOptions();
    options.folderName = folder.getFullPathName();
    return options;
}

//==============================================================================
/** Holds an editor the way a host's plug-in window does: as the only child of
    a top-level component, on the desktop when there is one. */
class HostWindow
{
public:
    explicit HostWindow (bool onDesktop)
    {
        holder.setOpaque (true);

        if (onDesktop)
        {
            holder.setTopLeftPosition (0, 0);
            holder.addToDesktop (0);
            holder.setVisible (true);
        }
    }

    ~HostWindow() { close(); }

    VarirodavAudioProcessorEditor& open (VarirodavAudioProcessor& processor, const juce::File& settingsFolder)
    {
        editor = std::make_unique<VarirodavAudioProcessorEditor> (processor, settingsIn (settingsFolder));
        holder.setSize (editor->getWidth(), editor->getHeight());
        holder.addAndMakeVisible (*editor);
        return *editor;
    }

    void close() { editor.reset(); }

    struct Holder : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    Holder holder;
    std::unique_ptr<VarirodavAudioProcessorEditor> editor;
};

/** Mouse events delivered through the holder's window, as the windowing
    system would deliver them. */
class Mouse
{
public:
    explicit Mouse (juce::Component& topLevelOnDesktop)
        : topLevel (topLevelOnDesktop)
    {
    }

    /** Moves to the centre of a component, or to a point given in its own coordinates. */
    void moveTo (juce::Component& target) { moveTo (target, target.getLocalBounds().toFloat().getCentre()); }
    void moveTo (juce::Component& target, juce::Point<float> local) { send (positionOf (target, local), {}); }

    void click (juce::Component& target) { click (target, target.getLocalBounds().toFloat().getCentre()); }

    void click (juce::Component& target, juce::Point<float> local)
    {
        const auto p = positionOf (target, local);
        send (p, {});
        send (p, juce::ModifierKeys::leftButtonModifier);
        send (p, {});
    }

    void doubleClick (juce::Component& target)
    {
        click (target);
        click (target);
    }

    /** Moves to a point of the top-level component that no control covers. */
    void moveAway() { send ({ 1.0f, 1.0f }, {}); }

private:
    juce::Point<float> positionOf (juce::Component& target, juce::Point<float> local) const
    {
        return topLevel.getLocalPoint (&target, local);
    }

    void send (juce::Point<float> position, juce::ModifierKeys mods)
    {
        auto* peer = topLevel.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    juce::Component& topLevel;
};
} // namespace editortest
