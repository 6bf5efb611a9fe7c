// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "FormDesign.h"
#include "ScrollPane.h"
#include "TComm.h"
#include "WindowFont.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct StatusFrame;

// The main window on Win32: every control of the design, the serial port Comm1 and the gate
// timer Timer1. The handlers stay as thin as on Linux; the work is done by TComm and the link
// library.
class TForm1 {
public:
    // Registers the window class and creates the window, hidden, owned by the application's
    // window; throws std::runtime_error when Windows refuses.
    explicit TForm1(HINSTANCE instance);
    ~TForm1();
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    static constexpr const wchar_t *className = L"TForm1";
    // The message that carries the port's notifications over to the window's thread.
    static constexpr UINT WM_COMM_RXCHAR = WM_APP + 1;

    HWND handle() const { return m_hwnd; }
    // Positions and sizes are the design's times this: the line height of the window font at
    // the monitor's resolution over the design's 13 pixels.
    double scale() const { return m_fonts.scale(); }
    // The window's font, for the windows that go with it (the trend).
    HFONT font() const { return m_fonts.font(); }
    int scaled(int designPixels) const;
    HWND control(const std::string &name) const;
    std::array<HWND, 16> relayFlags() const;
    bool Timer1Enabled() const { return m_timerRunning; }

    // Controls, named as in the design.
    HWND Label1 = nullptr, Label2 = nullptr, Label3 = nullptr, Label4 = nullptr, Label5 = nullptr,
         Label6 = nullptr, Label7 = nullptr, Label8 = nullptr, Label9 = nullptr, Label10 = nullptr,
         Label11 = nullptr, Label12 = nullptr, Label13 = nullptr, Label14 = nullptr;
    HWND Memo1 = nullptr;
    HWND open = nullptr, close = nullptr, clear = nullptr;
    HWND Edit1 = nullptr, Edit2 = nullptr, Edit3 = nullptr, Edit4 = nullptr, Edit5 = nullptr,
         Edit6 = nullptr, Edit7 = nullptr, Edit8 = nullptr, Edit9 = nullptr, Edit10 = nullptr,
         Edit11 = nullptr;
    HWND Button1 = nullptr, Button2 = nullptr, Button3 = nullptr;
    HWND CheckBox1 = nullptr, CheckBox2 = nullptr, CheckBox3 = nullptr, CheckBox4 = nullptr,
         CheckBox5 = nullptr, CheckBox6 = nullptr, CheckBox7 = nullptr, CheckBox8 = nullptr,
         CheckBox9 = nullptr, CheckBox10 = nullptr, CheckBox11 = nullptr, CheckBox12 = nullptr,
         CheckBox13 = nullptr, CheckBox14 = nullptr, CheckBox15 = nullptr, CheckBox16 = nullptr;

    TComm Comm1;
    static constexpr UINT_PTR Timer1 = 1; // the window timer's id

    // The calibration message goes out from here: one byte.
    std::uint8_t OutBytes[1] {};

    void openClick();
    void closeClick();
    void clearClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Comm1RxChar(int Count);
    void Timer1Timer();

    // Called at the end of each tick that shows a burst, with the time its first bytes came:
    // the window's trend and record take it from here, each in turn. A failure one throws is
    // shown as a handler's is (and the rest are not called for that burst). One that goes
    // leaves its slot empty.
    using BurstShown = std::function<void(
        const BurstGate::Burst &burst, std::chrono::system_clock::time_point began)>;
    std::vector<BurstShown> OnBurstShown;
    // Called once the port has opened (by "open", or the lost device back) with true, and once
    // it has closed (by "close", or the device gone) with false: the trend takes it from here.
    std::function<void(bool open)> OnPortChanged;
    // Called when "Запись" has handed the calibration byte to the open port, with its value.
    std::function<void(std::uint8_t value)> OnCalibrationWritten;

    // Runs closure on the window's thread, later, from its message loop (or the loop of a box
    // or a menu), through run(); callable from any thread, and never waits for the window. The
    // port's thread and the record writer's hand over through it. False when the window's
    // message queue is full; nothing runs once the window is gone.
    bool postToUi(TComm::Closure closure);

    // Every handler runs through here: a failure that leaves it is shown in the error box and
    // the window goes on.
    void run(const std::function<void()> &handler);

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnCreate(HWND hwnd, LPCREATESTRUCT create);
    void OnCommand(HWND hwnd, int id, HWND control, UINT code);
    void OnTimer(HWND hwnd, UINT id);
    HBRUSH OnCtlColorStatic(HWND hwnd, HDC dc, HWND control, int type);
    void OnActivate(HWND hwnd, UINT state, HWND other, BOOL minimized);
    void OnFocusReturned();
    void OnSize(HWND hwnd, UINT state, int width, int height);
    void OnHScroll(HWND hwnd, HWND control, UINT code, int position);
    void OnVScroll(HWND hwnd, HWND control, UINT code, int position);
    void OnMouseWheel(HWND hwnd, int x, int y, int delta, UINT keys);
    void OnMouseHWheel(int delta);
    void OnSysCommand(HWND hwnd, UINT command, int x, int y);
    void OnClose(HWND hwnd);
    void OnDestroy(HWND hwnd);
    void OnRxCharPosted();

    void createControls();
    // Who takes the focus from a control that has just been disabled: its partner, else the
    // enabled control after it in the design's tab order, going round.
    HWND focusHeirOf(HWND from) const;
    // Where the focus that comes back to the window without the operator's move goes: where it
    // was, unless that is a button that sends ("open" or "close" then).
    HWND returningFocus(HWND focus) const;
    void setTimer1(bool enabled);
    BurstGate::ReadFn readPort();
    void showStatus(const StatusFrame &frame);

    HINSTANCE m_instance;
    HWND m_hwnd = nullptr;
    bool m_created = false; // the window was made: its end ends the message loop
    std::string m_createFailure; // why the window could not be made
    HWND m_focus = nullptr; // where the focus was when the window was last deactivated
    WindowFont m_fonts; // outlives the window, whose controls use them
    HBRUSH m_background = nullptr;
    ScrollPane m_scrolling;
    bool m_timerRunning = false;
    BurstGate m_gate;
    std::chrono::system_clock::time_point m_burstBegan; // of the burst being gathered

    // Notifications handed over by the port's thread, taken up on the window's thread.
    std::mutex m_postedMutex;
    std::vector<TComm::Closure> m_posted;
};
