// SPDX-License-Identifier: MIT
#pragma once

#include "WindowRecording.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>

class QWidget;
class TForm1;

// Recording from the window: "Record to file…" in the port menu asks for a file with Qt's file
// dialog, proposing relay-YYYY-MM-DD-HHMM.csv in the user's documents folder, and every burst
// the window shows from then on is a row of it (WindowRecording). While it records, a red mark
// stands left of the port caption, in the margin where no control is, and the caption's tooltip
// names the file. "Stop recording", the operator's "close", and closing the window end it; a
// lost device does not (the record goes on when it comes back, with a gap). A file that cannot
// take a row ends it with the error box. The file is opened and written on a thread of its own:
// a file that blocks (a stalled share, a pipe nobody reads) never holds the window up.
class Recorder : public QObject {
    Q_OBJECT

public:
    // Asks for the file to record to, proposing a path; nothing when the operator cancels. The
    // program asks with the dialog (askForFile); a test, which cannot click a dialog of the
    // platform's, answers itself.
    using ChooseFile = std::function<std::optional<std::string>(const std::string &proposed)>;

    // Owned by the form.
    explicit Recorder(TForm1 &form, ChooseFile choose = {});

    bool recording() const { return m_recording.active(); }
    const std::string &path() const { return m_recording.path(); }
    // The port caption's tooltip as it should read now.
    std::string captionTip() const { return m_recording.captionTip(); }
    // Called whenever the recording starts or ends: the port menu shows the tooltip.
    std::function<void()> onChange;

    // What the menu's two entries do.
    void recordToFile();
    void stopRecording();

    // Qt's save dialog, over the form.
    static std::optional<std::string> askForFile(QWidget *parent, const std::string &proposed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed();

    TForm1 &m_form;
    ChooseFile m_choose;
    WindowRecording m_recording;
    QWidget *m_mark = nullptr;
};
