#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // The hosted plug-ins write their preset folder into the documents folder:
    // give them a home of their own, as the unit tests have.
    std::string home = (std::filesystem::temp_directory_path() / "zandek-host-tests-XXXXXX").string();

    if (::mkdtemp (home.data()) == nullptr || ::setenv ("HOME", home.c_str(), 1) != 0)
        return 3;

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        juce::File (juce::String::fromUTF8 (home.c_str())).deleteRecursively (false);
    }

    return result;
}
