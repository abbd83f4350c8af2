#pragma once

// Finding and loading the built plug-ins through JUCE's own hosting.

#include "../SystemMessageQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace hosting
{
struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    juce::String identifier;
    std::function<void (juce::AudioPluginFormat&)> prepareSearch;
};

inline std::unique_ptr<juce::PluginDescription> findPlugin (const Format& format)
{
    auto pluginFormat = format.create();

    if (format.prepareSearch)
        format.prepareSearch (*pluginFormat);

    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat->findAllTypesForFile (found, format.identifier);

    if (found.isEmpty())
        return nullptr;

    return std::make_unique<juce::PluginDescription> (*found[0]);
}

/** Runs the message loop for a moment, delivering what the hosted plug-ins posted. */
inline void dispatchPendingMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** JUCE's VST3 host posts component restarts to the message thread with a
    plain pointer to the instance; delivered after the instance is gone, they
    crash the host. A DAW's message loop runs all the time, so deliver them
    before an instance is deleted, as its loop would. */
struct DispatchThenDelete
{
    void operator() (juce::AudioPluginInstance* instance) const
    {
        dispatchPendingMessages (20);
        delete instance;
    }
};

using HostedInstance = std::unique_ptr<juce::AudioPluginInstance, DispatchThenDelete>;

inline HostedInstance instantiate (const Format& format, double rate, int block)
{
    const auto description = findPlugin (format);

    if (description == nullptr)
        return nullptr;

    auto pluginFormat = format.create();

    if (format.prepareSearch)
        format.prepareSearch (*pluginFormat);

    juce::String error;
    HostedInstance instance (
        pluginFormat->createInstanceFromDescription (*description, rate, block, error).release());
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

inline std::vector<Format> formats()
{
    return {
        { "VST3",
          [] { return std::make_unique<juce::VST3PluginFormat>(); },
          juce::File (ZANDEK_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName(),
          {} },
        { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, ZANDEK_LV2_URI,
          [] (juce::AudioPluginFormat& f)
          {
              // The LV2 host looks plug-ins up by URI among the bundles it has
              // scanned; scan the build folder as well as the usual places.
              f.searchPathsForPlugins (
                  juce::FileSearchPath (juce::File (ZANDEK_LV2_DIR).getParentDirectory().getFullPathName()),
                  true, false);
          } },
    };
}

inline juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* param : plugin.getParameters())
        if (param->getName (100) == name)
            return param;

    return nullptr;
}
} // namespace hosting
