// SPDX-License-Identifier: MIT
#pragma once

#include "TrendSettings.h"

#include <QWidget>

class QComboBox;
class QLabel;
class TrendPlot;

// The trend: a window of its own beside the designed one, owned by it. At the top the line of
// state (a label, read as text by a screen reader) and the span chosen (1, 5 or 15 min); under
// them the charts (TrendPlot). Esc closes it. It only shows: what it shows is fed by Trend.
class TrendWindow : public QWidget {
    Q_OBJECT

public:
    TrendWindow(const trend::Recent &recent, const trend::Settings &settings, QWidget *owner);

    QLabel *stateLine() const { return m_state; }
    QComboBox *spanChooser() const { return m_span; }
    TrendPlot *plot() const { return m_plot; }
    trend::Span span() const;

    // Brings the charts and the state line up to now.
    void refresh(const trend::Instant &now);

signals:
    // The operator chose another span.
    void spanChosen(trend::Span span);
    // The window closed: Esc, its frame's close button, or closed by the program.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showState(const trend::StateLine &line);

    QLabel *m_state = nullptr;
    QComboBox *m_span = nullptr;
    TrendPlot *m_plot = nullptr;
    QPalette m_normal, m_warning;
    bool m_stateWarning = false; // the palette the state line has
};
