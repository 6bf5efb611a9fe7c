// SPDX-License-Identifier: MIT
#include "Application.h"

#include "ErrorBox.h"
#include "LostDevice.h"
#include "PortMenu.h"
#include "Recorder.h"
#include "TForm1.h"
#include "TrendWindow.h"
#include "WideText.h"

#include <cstdlib>
#include <exception>
#include <memory>

namespace {

constexpr const wchar_t *applicationClass = L"TApplication";
constexpr UINT handOverActivation = WM_APP + 1;

// The main window that the application's window owns.
HWND mainWindowOf(HWND application)
{
    struct Search {
        HWND application, found;
    } search { application, nullptr };
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto &search = *reinterpret_cast<Search *>(data);
            wchar_t name[16] {};
            GetClassNameW(window, name, 16);
            if (GetWindow(window, GW_OWNER) == search.application
                && std::wstring(name) == TForm1::className) {
                search.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

LRESULT CALLBACK applicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ACTIVATE:
        // Activated from the taskbar or by Alt+Tab: the main window, or the box over it that
        // was active last, takes over once this activation is done.
        if (LOWORD(wParam) != WA_INACTIVE)
            PostMessageW(hwnd, handOverActivation, 0, 0);
        return 0;
    case handOverActivation:
        if (HWND form = GetActiveWindow() == hwnd ? mainWindowOf(hwnd) : nullptr) {
            HWND popup = GetLastActivePopup(form);
            if (popup && IsWindowVisible(popup) && IsWindowEnabled(popup))
                SetActiveWindow(popup);
        }
        return 0;
    case WM_SIZE:
        // Minimised, it takes the windows it owns out of sight, and brings them back when
        // restored. Windows does so itself; Wine does not.
        if (wParam == SIZE_MINIMIZED)
            ShowOwnedPopups(hwnd, FALSE);
        else if (wParam == SIZE_RESTORED)
            ShowOwnedPopups(hwnd, TRUE);
        return 0;
    case WM_CLOSE:
        // "Close window" on the taskbar button: the main window closes, and the program ends
        // as it does when the operator closes it.
        if (HWND form = mainWindowOf(hwnd))
            PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Shown as the launcher asks. Minimised means the application minimised: the main window is
// shown, and goes out of sight with its owner.
void showMainWindow(HWND form, int show)
{
    HWND application = GetWindow(form, GW_OWNER);
    const bool minimised = show == SW_MINIMIZE || show == SW_SHOWMINIMIZED
        || show == SW_SHOWMINNOACTIVE || show == SW_FORCEMINIMIZE;
    // Shown, the application window has its taskbar button; having no size, it is not seen.
    if (application)
        ShowWindow(application, SW_SHOWNA);
    if (minimised && application) {
        ShowWindow(form, SW_SHOWNOACTIVATE);
        ShowWindow(application, SW_SHOWMINNOACTIVE);
    } else {
        ShowWindow(form, show);
    }
    UpdateWindow(form);
}

} // namespace

HWND applicationWindow(HINSTANCE instance)
{
    thread_local HWND window = nullptr;
    if (window && IsWindow(window))
        return window;
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = applicationProc;
    windowClass.hInstance = instance;
    // The program's own icon (resource 1): the taskbar button and Alt+Tab are this window's.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!windowClass.hIcon)
        windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = applicationClass;
    WNDCLASSEXW existing {};
    if (!GetClassInfoExW(instance, applicationClass, &existing) && !RegisterClassExW(&windowClass))
        return nullptr;
    window = CreateWindowExW(0, applicationClass, applicationTitle().c_str(),
        WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    return window;
}

int runApplication(HINSTANCE instance, const std::optional<std::string> &port, int show)
{
    std::unique_ptr<TForm1> Form1;
    try {
        Form1 = std::make_unique<TForm1>(instance);
    } catch (const std::exception &failure) {
        showErrorBox(nullptr, L"Application Error", failure.what());
        return 1;
    }
    // The port chooser. The port: the one --port names, whatever RELAYMON_COM1 says; else
    // "Com1" where RELAYMON_COM1 names it; else the user's last choice.
    PortMenu portMenu(*Form1, port);
    // Recording to a file, from the same menu.
    Recorder recorder(*Form1);
    portMenu.setRecorder(recorder);
    // What the window does when its device goes away, and when it comes back.
    LostDevice lostDevice(*Form1);
    // The trend, from the same menu; open again if it was open when the program last ended.
    // Where Windows cannot make its window, the program goes on without it.
    std::unique_ptr<TrendWindow> trend;
    try {
        trend = std::make_unique<TrendWindow>(*Form1, lostDevice);
        portMenu.setTrend(*trend);
    } catch (const std::exception &failure) {
        showErrorBox(Form1->handle(), applicationTitle(), failure.what());
    }
    if (port)
        _putenv_s("RELAYMON_COM1", "");
    showMainWindow(Form1->handle(), show);
    if (trend)
        trend->reopenIfKept();

    // The dialog keys of a normal window: Tab, Shift+Tab, the arrow keys among the check
    // boxes, Space on a button; in the trend, Esc as well.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (Form1->handle() && IsDialogMessageW(Form1->handle(), &message))
            continue;
        if (trend && trend->handle() && IsDialogMessageW(trend->handle(), &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}

void showMessageBox(const std::string &text, UINT icon)
{
    MessageBoxW(nullptr, wideText(text).c_str(), applicationTitle().c_str(), icon | MB_OK);
}
