// SPDX-License-Identifier: MIT
#include "LostDevice.h"

#include "ErrorBox.h"
#include "TForm1.h"

#include <commctrl.h>

LostDevice::LostDevice(TForm1 &form)
    : m_form(form)
    , m_hwnd(form.handle())
    , m_watch(form.Comm1, [this] { m_form.openClick(); })
{
    form.Comm1.OnDeviceLost = [this](int error) {
        deviceLost(error);
    };
    SetWindowSubclass(m_hwnd, windowProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

LostDevice::~LostDevice()
{
    m_form.Comm1.OnDeviceLost = nullptr;
    // A window that is gone took its subclass and its timers with it.
    if (!m_form.handle())
        return;
    KillTimer(m_hwnd, lookTimer);
    RemoveWindowSubclass(m_hwnd, windowProc, 0);
}

LRESULT CALLBACK LostDevice::windowProc(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    auto *lost = reinterpret_cast<LostDevice *>(self);
    if (message == WM_TIMER && wParam == lookTimer) {
        lost->m_form.run([lost] { lost->look(); });
        return 0;
    }
    // Seen before the window's own handler: the operator's "open" ends the watch, whether it
    // opens the port or fails.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED
        && reinterpret_cast<HWND>(lParam) == lost->m_form.open)
        lost->stopWatching();
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void LostDevice::deviceLost(int error)
{
    m_form.closeClick();
    m_watch.start();
    SetTimer(m_hwnd, lookTimer, DeviceWatch::lookIntervalMs, nullptr);
    if (onLost)
        onLost();
    // A loss while the box of an earlier one is still up (the device came back and went again
    // before the box was closed) needs no second box.
    if (m_box && IsWindowVisible(m_box))
        return;
    showErrorBox(m_hwnd, applicationTitle(),
        ECommError("Error accessing specified device", error).what(), &m_box);
}

void LostDevice::look()
{
    const bool back = m_watch.look();
    if (back)
        closeErrorBox(m_box);
    if (!m_watch.watching()) {
        KillTimer(m_hwnd, lookTimer);
        // Ended by itself without the device: the port was opened or chosen otherwise.
        if (!back && onWatchEnded)
            onWatchEnded();
    }
}

void LostDevice::stopWatching()
{
    const bool watched = m_watch.watching();
    m_watch.stop();
    KillTimer(m_hwnd, lookTimer);
    if (watched && onWatchEnded)
        onWatchEnded();
}
