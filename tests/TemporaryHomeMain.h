#pragma once

// The main of every test program: the tests get a home folder of their own,
// created before JUCE starts and removed afterwards, so nothing they construct
// (processors write a factory preset into the documents folder, editors keep
// their size in the home folder) ever touches the real one.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline int runTestsInTemporaryHome (int argc, char** argv, const char* folderPrefix)
{
    std::string home = (std::filesystem::temp_directory_path() / (std::string (folderPrefix) + "-XXXXXX")).string();

    if (::mkdtemp (home.data()) == nullptr || ::setenv ("HOME", home.c_str(), 1) != 0)
        return 3;

    int result = 0;

    {
        // Parameter-state objects, editors and timers need the message manager.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        juce::File (juce::String::fromUTF8 (home.c_str())).deleteRecursively (false);
    }

    return result;
}
