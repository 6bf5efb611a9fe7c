// SPDX-License-Identifier: MIT
#include "QtCanvas.h"

#include <QPainter>

namespace {

// Draws the trend through a QPainter and measures its texts with Qt's font metrics, converting the
// trend's own types on the way. A canvas call paints first, then hands the same unconverted
// arguments to the mirror, if there is one. QtTextMeasure measures in the font it was given while
// text is drawn in the painter's, so the two fonts must agree.
QColor colourOf(trend::Colour colour)
{
    // fromRgb ignores the alpha bits, so a colour such as 0x00D01010 still paints opaque.
    return QColor::fromRgb(QRgb(colour));
}

QRect rectOf(const trend::Rect &rect)
{
    return { rect.x, rect.y, rect.width, rect.height };
}

} // namespace

QtTextMeasure::QtTextMeasure(const QFont &font)
    : m_metrics(font)
{
}

void QtTextMeasure::setFont(const QFont &font)
{
    m_metrics = QFontMetrics(font);
}

int QtTextMeasure::textWidth(const std::string &text) const
{
    return m_metrics.horizontalAdvance(QString::fromStdString(text));
}

int QtTextMeasure::lineHeight() const
{
    return m_metrics.height();
}

QtCanvas::QtCanvas(QPainter &painter, trend::Canvas *mirror)
    : m_painter(painter)
    , m_mirror(mirror)
{
}

void QtCanvas::clip(const trend::Rect &rect)
{
    // Within the paint event's own region, which Qt keeps as the system's clip.
    m_painter.setClipRect(rectOf(rect));
    if (m_mirror)
        m_mirror->clip(rect);
}

void QtCanvas::fill(const trend::Rect &rect, trend::Colour colour)
{
    m_painter.fillRect(rectOf(rect), colourOf(colour));
    if (m_mirror)
        m_mirror->fill(rect, colour);
}

void QtCanvas::line(trend::Point from, trend::Point to, trend::Colour colour, int width)
{
    QPen pen(colourOf(colour), width);
    // Qt's default square cap would run half the pen's width past both ends.
    pen.setCapStyle(Qt::FlatCap);
    m_painter.setPen(pen);
    m_painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
    if (m_mirror)
        m_mirror->line(from, to, colour, width);
}

void QtCanvas::text(int x, int y, const std::string &text, trend::Colour colour)
{
    m_painter.setPen(colourOf(colour));
    const QFontMetrics metrics = m_painter.fontMetrics();
    // drawText wants the baseline, while y is the text's top: y 10 with ascent 11 draws at 21.
    m_painter.drawText(QPoint(x, y + metrics.ascent()), QString::fromStdString(text));
    if (m_mirror)
        m_mirror->text(x, y, text, colour);
}
