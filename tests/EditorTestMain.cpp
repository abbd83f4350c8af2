#include "TemporaryHomeMain.h"

#include <X11/Xlib.h>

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
    auto* display = prepareTestDisplay();
    const auto result = runTestsInTemporaryHome (argc, argv, "zandek-editor-tests");

    if (display != nullptr)
        ::XCloseDisplay (display);

    return result;
}
