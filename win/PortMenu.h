// SPDX-License-Identifier: MIT
#pragma once

#include "PortChoice.h"
#include "PortSettings.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

class Recorder;
class TForm1;
class TrendWindow;

// The window's port chooser. A right-click on the port strip or on the window's free area, and
// Shift+F10 or the menu key wherever the focus is, opens a context menu of "Com1" and the
// ports present, the one in use checked. While the port is closed, the one chosen becomes the
// port and is kept for the next start. The caption Label1 names the port in use, and its
// tooltip says how to choose. Nothing of the designed layout changes.
//
// It listens to the window's messages from the side (a subclass of the window and of its edit
// boxes), so it must not outlive the window's object; the window itself may go first.
class PortMenu {
public:
    // Names the port for this run (portOption is what --port says) and shows it; list gives
    // the ports present, read each time the menu opens.
    PortMenu(
        TForm1 &form, const std::optional<std::string> &portOption,
        PortChoice::ListPorts list = [] { return listPorts(); });
    ~PortMenu();
    PortMenu(const PortMenu &) = delete;
    PortMenu &operator=(const PortMenu &) = delete;

    // The menu's entries "Record to file…" and "Stop recording" below the ports, and the
    // caption's tooltip naming the file while it records. The recorder must outlive the menu.
    void setRecorder(Recorder &recorder);
    // The menu's entry "Trend…" at its end, which opens the trend. The trend must outlive the
    // menu.
    void setTrend(TrendWindow &trend);

private:
    static LRESULT CALLBACK windowProc(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    static LRESULT CALLBACK editProc(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    // WM_CONTEXTMENU at a point of the screen, or from the keyboard (-1, -1). False when it
    // is not the port menu's to answer.
    bool onContextMenu(int x, int y);
    // The design's name of the control under a point of the screen: "" for the free area,
    // nothing for what is no control (the frame, a scroll bar).
    std::optional<std::string> controlAt(POINT screen) const;
    void popup(POINT screen);
    void showCaption();
    void showTip(const std::string &text);

    TForm1 &m_form;
    Recorder *m_recorder = nullptr;
    TrendWindow *m_trend = nullptr;
    HWND m_hwnd; // the window's, for as long as it is there
    PortSettings m_settings;
    PortChoice m_choice;
    HWND m_tooltip = nullptr;
    std::vector<HWND> m_edits; // the edit boxes whose keyboard requests come here
};
