#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // Every processor writes its preset folder and factory preset into the
    // user's documents folder, and the editor keeps its settings in the home
    // folder. The tests get a home of their own, so they never touch the real
    // one, whatever they construct. This must happen before JUCE starts.
    std::string home = (std::filesystem::temp_directory_path() / "zandek-tests-XXXXXX").string();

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
