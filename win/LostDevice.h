// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceWatch.h"

#include <windows.h>

#include <functional>

class TForm1;

// What the window does when its device goes away while the port is open (an adapter unplugged,
// a cable pulled): it closes the port, as "close" does, so that no reading is taken for live,
// and shows the error box with the system's code. Then it watches for the same COM port and,
// when it is back, opens it again as "open" does and closes the box if it is still up; the
// next burst shows as usual. The watch ends when the operator presses "open" or chooses another
// port. The work is DeviceWatch's; this adds the timer, the box and the buttons.
//
// It listens to the window's messages from the side (a subclass), so it must not outlive the
// window's object; the window itself may go first.
class LostDevice {
public:
    explicit LostDevice(TForm1 &form);
    ~LostDevice();
    LostDevice(const LostDevice &) = delete;
    LostDevice &operator=(const LostDevice &) = delete;

    // The id of the window timer that drives the watch (Timer1 is 1).
    static constexpr UINT_PTR lookTimer = 2;

    bool watching() const { return m_watch.watching(); }
    // Called when the device has gone and the watch for it begins (the port already closed),
    // and when the watch ends without it: the operator pressed "open" or chose another port.
    // The trend takes them from here.
    std::function<void()> onLost, onWatchEnded;

private:
    static LRESULT CALLBACK windowProc(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    void deviceLost(int error);
    void look();
    void stopWatching();

    TForm1 &m_form;
    HWND m_hwnd; // the window's, for as long as it is there
    DeviceWatch m_watch;
    HWND m_box = nullptr; // the box of the loss, while it is up
};
