// SPDX-License-Identifier: MIT
#pragma once

#include "WindowRecording.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

class TForm1;

// Recording from the window: "Record to file…" in the port menu asks for a file with the
// common Save dialog, proposing relay-YYYY-MM-DD-HHMM.csv in the user's Documents folder, and
// every burst the window shows from then on is a row of it (WindowRecording). While it records,
// a red mark stands left of the port caption, in the margin where no control is, and the
// caption's tooltip names the file. "Stop recording", the operator's "close", and closing the
// window end it; a lost device does not (the record goes on when it comes back, with a gap). A
// file that cannot take a row ends it with the error box. The file is opened and written on a
// thread of its own: a file that blocks (a stalled share, a pipe nobody reads) never holds the
// window up.
//
// It listens to the window's messages from the side (a subclass), as the port menu does, so it
// must not outlive the window's object; the window itself may go first.
class Recorder {
public:
    // Asks for the file to record to, proposing a path; nothing when the operator cancels. The
    // program asks with the dialog (askForFile); a test, which cannot click a dialog of the
    // system's, answers itself.
    using ChooseFile = std::function<std::optional<std::string>(const std::string &proposed)>;

    explicit Recorder(TForm1 &form, ChooseFile choose = {});
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    bool recording() const { return m_recording.active(); }
    const std::string &path() const { return m_recording.path(); }
    // The port caption's tooltip as it should read now.
    std::string captionTip() const { return m_recording.captionTip(); }
    // Called whenever the recording starts or ends: the port menu shows the tooltip.
    std::function<void()> onChange;
    // The mark beside the caption.
    HWND mark() const { return m_mark; }

    // What the menu's two entries do.
    void recordToFile();
    void stopRecording();

    // The common Save dialog, owned by the window.
    static std::optional<std::string> askForFile(HWND owner, const std::string &proposed);

private:
    static LRESULT CALLBACK windowProc(
        HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self);
    void paintMark(const DRAWITEMSTRUCT &item) const;
    void changed();

    TForm1 &m_form;
    HWND m_hwnd; // the window's, for as long as it is there
    std::size_t m_burstHook = 0; // the window's OnBurstShown slot this fills
    ChooseFile m_choose;
    // A CSV record starts with the byte-order mark, for Excel.
    WindowRecording m_recording;
    HWND m_mark = nullptr;
};
