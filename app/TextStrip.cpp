// SPDX-License-Identifier: MIT
#include "TextStrip.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Screen readers read the strip as static text: its name and value are the text it holds.
class TextStripAccessible : public QAccessibleWidget {
public:
    explicit TextStripAccessible(TextStrip *strip)
        : QAccessibleWidget(strip, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        const auto *strip = static_cast<const TextStrip *>(widget());
        if (kind == QAccessible::Value
            || (kind == QAccessible::Name && strip->accessibleName().isEmpty()))
            return strip->toPlainText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface *accessibleTextStrip(const QString &className, QObject *object)
{
    if (className == QLatin1String("TextStrip") && object && object->isWidgetType())
        return new TextStripAccessible(static_cast<TextStrip *>(object));
    return nullptr;
}

} // namespace

TextStrip::TextStrip(QWidget *parent)
    : QFrame(parent)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleTextStrip);
        return true;
    }();
    Q_UNUSED(accessible);
    // The look of a plain-text box: a sunken panel with the text on the base colour.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    // paintEvent covers every pixel, so nothing behind the strip is painted for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TextStrip::setPlainText(const QString &text)
{
    if (text == m_text)
        return;
    const std::vector<DumpGlyphs::Placed> placedBefore = m_placed;
    const bool dumpShown = m_laidOut && m_isDump;
    m_text = text;
    if (dumpShown && placeDump())
        update(changedArea(placedBefore));
    else
        invalidate();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    emit textChanged();
}

void TextStrip::setDocumentMargin(int margin)
{
    if (margin == m_margin)
        return;
    m_margin = margin;
    invalidate();
}

QStringList TextStrip::lines() const
{
    QTextLayout layout;
    layOut(layout, INT_MAX);
    QStringList texts;
    const QString shown = layout.text();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        QString text = shown.mid(line.textStart(), line.textLength());
        if (text.endsWith(QChar::LineSeparator))
            text.chop(1);
        texts << text;
    }
    return texts;
}

int TextStrip::visibleLineCount() const
{
    const qreal lineHeight = QFontMetricsF(font()).height();
    return qMax(0, int(std::floor((contentsRect().height() - m_margin) / lineHeight)));
}

bool TextStrip::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        m_laidOut = false;
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

void TextStrip::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect inside = contentsRect();
    if (!inside.contains(event->rect())) {
        // The panel behind shows at the frame's rounded corners.
        painter.fillRect(rect(), palette().window());
        drawFrame(&painter);
    }
    painter.fillRect(inside, palette().base());
    if (!m_laidOut) {
        m_isDump = placeDump();
        if (!m_isDump)
            layOut(m_layout, inside.height() - m_margin);
        m_laidOut = true;
    }
    painter.setClipRect(inside);
    painter.setPen(palette().text().color());
    if (m_isDump)
        m_dump.draw(painter, textOrigin(), m_placed, event->region());
    else
        m_layout.draw(&painter, textOrigin());
}

QPointF TextStrip::textOrigin() const
{
    const QRect inside = contentsRect();
    return QPointF(inside.left() + m_margin, inside.top() + m_margin);
}

qreal TextStrip::lineWidth() const
{
    return qMax(0, contentsRect().width() - 2 * m_margin);
}

bool TextStrip::placeDump()
{
    m_placed.clear();
    if (layoutDirection() != Qt::LeftToRight)
        return false;
    m_dump.setFont(font());
    return m_dump.place(m_text, lineWidth(), contentsRect().height() - m_margin, m_placed);
}

// Where the characters of the dump now placed differ from those of the dump before, placed at
// the same size: those characters, before and now, a band of the line for each run of them.
QRegion TextStrip::changedArea(const std::vector<DumpGlyphs::Placed> &placedBefore) const
{
    // A pixel or two of a glyph's edge may lie beyond its advance.
    const qreal edge = 2;
    const QPointF origin = textOrigin();
    const qreal lineHeight = m_dump.lineHeight();
    QRegion changed;
    int bandLine = -1;
    qreal bandLeft = 0, bandRight = 0;
    auto closeBand = [&] {
        if (bandLine >= 0)
            changed += QRectF(origin.x() + bandLeft - edge, origin.y() + bandLine * lineHeight,
                bandRight - bandLeft + 2 * edge, lineHeight)
                           .toAlignedRect();
        bandLine = -1;
    };
    auto add = [&](const DumpGlyphs::Placed &character) {
        const qreal right = character.x + character.advance;
        if (character.line == bandLine && character.x <= bandRight + edge) {
            bandLeft = std::min(bandLeft, character.x);
            bandRight = std::max(bandRight, right);
            return;
        }
        closeBand();
        bandLine = character.line;
        bandLeft = character.x;
        bandRight = right;
    };
    const std::size_t count = std::max(placedBefore.size(), m_placed.size());
    for (std::size_t i = 0; i < count; ++i) {
        const bool was = i < placedBefore.size(), is = i < m_placed.size();
        if (was && is && placedBefore[i].character == m_placed[i].character
            && placedBefore[i].line == m_placed[i].line && placedBefore[i].x == m_placed[i].x)
            continue;
        if (was)
            add(placedBefore[i]);
        if (is)
            add(m_placed[i]);
    }
    closeBand();
    return changed & contentsRect();
}

void TextStrip::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    m_laidOut = false;
}

void TextStrip::invalidate()
{
    m_laidOut = false;
    // Only the inside shows the text; the frame stays as it is.
    update(contentsRect());
}

// Lays the text out at the strip's width, as far down as maxHeight: lines below are out of
// sight and are not laid out.
void TextStrip::layOut(QTextLayout &layout, int maxHeight) const
{
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    QTextOption option;
    // A dump has no blanks: it is one long word, filled up to the edge of each line. Breaking
    // it at word boundaries left only its leading comma in sight.
    option.setWrapMode(QTextOption::WrapAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    const qreal width = qMax(0, contentsRect().width() - 2 * m_margin);
    qreal y = 0;
    layout.beginLayout();
    while (y < maxHeight) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}
