// SPDX-License-Identifier: MIT
#pragma once

#include "TrendCanvas.h"

#include <QFontMetrics>

class QPainter;

// The trend's drawing calls on a QPainter, and its texts measured in a widget's font.
class QtTextMeasure : public trend::TextMeasure {
public:
    explicit QtTextMeasure(const QFont &font);
    void setFont(const QFont &font);
    int textWidth(const std::string &text) const override;
    int lineHeight() const override;

private:
    QFontMetrics m_metrics;
};

class QtCanvas : public trend::Canvas {
public:
    // mirror, when given, is handed every call as well: what a test reads a drawing from.
    explicit QtCanvas(QPainter &painter, trend::Canvas *mirror = nullptr);
    void clip(const trend::Rect &rect) override;
    void fill(const trend::Rect &rect, trend::Colour colour) override;
    void line(trend::Point from, trend::Point to, trend::Colour colour, int width) override;
    void text(int x, int y, const std::string &text, trend::Colour colour) override;

private:
    QPainter &m_painter;
    trend::Canvas *m_mirror;
};
