#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
/** On a desktop the window manager has created the window-manager atoms long
    before a plug-in opens; a bare test server has none, and JUCE, which only
    looks them up, would then set properties named by atom 0 and Xlib's
    default error handler would end the program. Creates them the way a
    window manager would, on a connection kept open (a server resets its
    atoms when its last client leaves). */
::Display* prepareTestDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;

    auto* display = ::XOpenDisplay (nullptr);

    if (display == nullptr)
        return nullptr;

    const char* names[] = { "WM_PROTOCOLS",
                            "WM_TAKE_FOCUS",
                            "WM_DELETE_WINDOW",
                            "WM_CHANGE_STATE",
                            "WM_STATE",
                            "_NET_WM_PING",
                            "_NET_WM_WINDOW_TYPE",
                            "_NET_WM_WINDOW_TYPE_NORMAL",
                            "_NET_WM_WINDOW_TYPE_COMBO",
                            "_NET_WM_STATE",
                            "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_STATE_SKIP_TASKBAR",
                            "_NET_WM_STATE_ABOVE" };

    for (const auto* name : names)
        ::XInternAtom (display, name, False);

    ::XSync (display, False);
    return display;
}
} // namespace

int main (int argc, char** argv)
{
    // Processors write a factory preset into the documents folder and editors
    // keep their size in the home folder: the tests get a home of their own,
    // set before JUCE starts, in case anything falls back to the real one.
    std::string home = (std::filesystem::temp_directory_path() / "zandek-editor-tests-XXXXXX").string();

    if (::mkdtemp (home.data()) == nullptr || ::setenv ("HOME", home.c_str(), 1) != 0)
        return 3;

    auto* display = prepareTestDisplay();
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
        juce::File (juce::String::fromUTF8 (home.c_str())).deleteRecursively (false);
    }

    if (display != nullptr)
        ::XCloseDisplay (display);

    return result;
}
