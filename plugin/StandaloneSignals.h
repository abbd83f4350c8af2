#pragma once

#include <juce_events/juce_events.h>

#include <csignal>

/** Makes SIGTERM and SIGINT end the standalone application the way closing
    its window does, through the application's own quit request: the plug-in
    state, the audio settings and the window position are saved, and the
    process exits normally. Without it SIGTERM ends the process on the spot
    and SIGINT skips saving the plug-in state.

    The handler only records the signal; a timer on the message thread acts
    on it. A second signal while quitting ends the process at once. */
class StandaloneSignals : private juce::Timer
{
public:
    StandaloneSignals();
    ~StandaloneSignals() override;

    StandaloneSignals (const StandaloneSignals&) = delete;
    StandaloneSignals& operator= (const StandaloneSignals&) = delete;

private:
    void timerCallback() override;

    struct sigaction previousTerminate
    {
    };
    struct sigaction previousInterrupt
    {
    };

    JUCE_LEAK_DETECTOR (StandaloneSignals)
};
