#pragma once

#include <juce_events/juce_events.h>

// JUCE's own message loop step on Linux (the plug-in wrappers declare it the
// same way); the framework offers no public way to run the loop for a while in
// a program that does not allow modal loops. JUCE 7.0.6 moved it into
// juce::detail.
namespace juce
{
#if JUCE_VERSION >= 0x070006
namespace detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace detail

using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce
