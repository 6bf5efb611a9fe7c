// SPDX-License-Identifier: MIT
// The program's icon on the window: built with the same resources as relaymon.exe, the
// window's class and the application window that owns it carry the icon that Explorer shows for
// the file, so the title bar, the taskbar and Alt+Tab show it too. (The file's own icon and version
// resource are read back from the zip by the package check.)
#include "doctest.h"

#include "TForm1.h"

#include <memory>

TEST_CASE("the window's class carries the program's icon")
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const HICON programIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    REQUIRE_MESSAGE(programIcon, "the suite is built without the program's icon");
    const auto form = std::make_unique<TForm1>(instance);
    const auto classIcon = reinterpret_cast<HICON>(GetClassLongPtrW(form->handle(), GCLP_HICON));
    CHECK(classIcon == programIcon);
    CHECK(classIcon != LoadIcon(nullptr, IDI_APPLICATION));
    // The taskbar button and Alt+Tab belong to the application window that owns the form.
    HWND application = GetWindow(form->handle(), GW_OWNER);
    REQUIRE(application);
    CHECK(reinterpret_cast<HICON>(GetClassLongPtrW(application, GCLP_HICON)) == programIcon);
    CHECK(
        reinterpret_cast<HICON>(SendMessageW(application, WM_GETICON, ICON_BIG, 0)) == programIcon);
    MESSAGE("not shown here: Explorer's view of the file's icon and its Properties, and the "
            "taskbar button (the suites' virtual display has no taskbar)");
}
