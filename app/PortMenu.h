// SPDX-License-Identifier: MIT
#pragma once

#include "PortChoice.h"
#include "PortSettings.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QMenu;
class QPoint;
class Recorder;
class TForm1;
class Trend;

// The window's port chooser. A right-click on the port strip or on the window's free area, and
// Shift+F10 or the menu key wherever the focus is, opens a context menu of "Com1" and the
// ports present, the one in use checked. While the port is closed, the one chosen becomes the
// port and is kept for the next start. The caption Label1 names the port in use. Nothing of the
// designed layout changes: the menu is the only thing added, and it shows only when asked for.
class PortMenu : public QObject {
    Q_OBJECT

public:
    // Names the port for this run (portOption is what --port says) and shows it. The form owns
    // the chooser; list gives the ports present, read each time the menu opens.
    PortMenu(
        TForm1 &form, const std::optional<std::string> &portOption,
        PortChoice::ListPorts list = [] { return listPorts(); });

    // The menu's entries "Record to file…" and "Stop recording" below the ports, and the
    // caption's tooltip naming the file while it records. The recorder is the form's as well.
    void setRecorder(Recorder &recorder);
    // The menu's entry "Trend…" after them, which opens the trend; it names the port chosen.
    void setTrend(Trend &trend);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The design's name of the control under a point of the screen: "" for the free area,
    // nothing for a part of the window that is no control (a scroll bar).
    std::optional<std::string> controlAt(const QPoint &globalPos) const;
    void popup(const QPoint &globalPos);
    void take(std::size_t entry);
    void showCaption();

    TForm1 &m_form;
    Recorder *m_recorder = nullptr;
    Trend *m_trend = nullptr;
    PortSettings m_settings;
    PortChoice m_choice;
    QMenu *m_menu = nullptr;
    std::vector<PortEntry> m_entries; // those of the menu as it was last opened
};
