// SPDX-License-Identifier: MIT
#pragma once

#include "QtCanvas.h"
#include "TrendView.h"

#include <QWidget>

#include <memory>

// The trend's charts on a widget: a trend::View painted with QPainter. As time goes on, what is
// drawn moves left with QWidget::scroll (the pixels already on screen move; Qt asks to paint
// only what moved in) and only the columns that changed are painted again.
class TrendPlot : public QWidget {
    Q_OBJECT

public:
    // recent outlives the widget.
    TrendPlot(const trend::Recent &recent, trend::Span span, QWidget *parent = nullptr);
    ~TrendPlot() override;

    trend::View &view() { return *m_view; }
    const trend::View &view() const { return *m_view; }
    void setSpan(trend::Span span);
    // Brings the drawing up to now: moves what is drawn, asks for what changed to be painted;
    // stateLineChanged when the state line reads otherwise.
    void refresh(const trend::Instant &now);
    // Every drawing call of the paints from now on also goes to canvas (null: none): what a
    // test reads the columns drawn from.
    void mirrorPaintsTo(trend::Canvas *canvas) { m_mirror = canvas; }

    QSize sizeHint() const override { return { 720, 480 }; }

signals:
    void stateLineChanged(const trend::StateLine &line);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    trend::Palette palette() const;

    QtTextMeasure m_measure;
    std::unique_ptr<trend::View> m_view;
    trend::Canvas *m_mirror = nullptr;
};
