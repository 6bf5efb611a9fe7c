// SPDX-License-Identifier: MIT
#include "DumpGlyphs.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace {

bool isDumpCharacter(QChar c)
{
    return c == QLatin1Char(',') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// A text laid out on one line, as the strip lays out its text.
void layOutLine(QTextLayout &layout, const QString &text, const QFont &font)
{
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

} // namespace

void DumpGlyphs::setFont(const QFont &font)
{
    if (font == m_font && (m_fits || m_lineHeight > 0))
        return;
    m_font = font;
    m_tokens.clear();
    // A token ends in a digit and the next begins with its comma: when no digit is kerned
    // against a comma, a line of tokens shaped one by one is the line shaped as a whole (pairs
    // within a token, such as "11", are shaped with it).
    const QFontMetricsF metrics(font);
    const QString comma = QStringLiteral(",");
    m_fits = true;
    for (const QChar digit : QStringLiteral("0123456789")) {
        if (metrics.horizontalAdvance(QString(digit) + comma)
            != metrics.horizontalAdvance(QString(digit)) + metrics.horizontalAdvance(comma))
            m_fits = false;
    }
    QTextLayout layout;
    layOutLine(layout, QStringLiteral(",0"), font);
    m_lineHeight = layout.lineAt(0).height();
    m_ascent = layout.lineAt(0).ascent();
}

void DumpGlyphs::tokenAt(const QString &text, int at, int &start, int &length)
{
    start = at;
    while (start > 0 && text.at(start) != QLatin1Char(','))
        --start;
    int end = at + 1;
    while (end < text.size() && text.at(end) != QLatin1Char(','))
        ++end;
    length = end - start;
}

const DumpGlyphs::Token &DumpGlyphs::token(const QString &text, int at, int length)
{
    const QString key = text.mid(at, length);
    const auto kept = m_tokens.constFind(key);
    if (kept != m_tokens.constEnd())
        return *kept;
    Token token;
    QTextLayout layout;
    layOutLine(layout, key, m_font);
    const QTextLine line = layout.lineAt(0);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // One glyph a character, in order; anything else is left to the text layout (an empty run
    // tells suits() so).
    if (runs.size() == 1 && runs.first().glyphIndexes().size() == key.size())
        token.run = runs.first();
    for (int i = 0; i < key.size(); ++i) {
        token.starts.push_back(line.cursorToX(i));
        token.advances.push_back(line.cursorToX(i + 1) - line.cursorToX(i));
    }
    return *m_tokens.insert(key, token);
}

bool DumpGlyphs::suits(const QString &text)
{
    if (!m_fits || text.isEmpty() || text.at(0) != QLatin1Char(','))
        return false;
    for (const QChar c : text) {
        if (!isDumpCharacter(c))
            return false;
    }
    for (int at = 0; at < text.size();) {
        int start = 0, length = 0;
        tokenAt(text, at, start, length);
        if (length < 2 || token(text, start, length).run.glyphIndexes().isEmpty())
            return false;
        at = start + length;
    }
    return true;
}

std::vector<DumpGlyphs::Placed> DumpGlyphs::place(const QString &text, qreal width, qreal maxHeight)
{
    std::vector<Placed> placed;
    placed.reserve(std::size_t(text.size()));
    int line = 0;
    qreal x = 0;
    for (int at = 0; at < text.size();) {
        int start = 0, length = 0;
        tokenAt(text, at, start, length);
        const Token &kept = token(text, start, length);
        for (int i = 0; i < length; ++i) {
            const qreal advance = kept.advances[std::size_t(i)];
            // Breaking anywhere: a character goes on the line while the line still holds it,
            // and the first of a line goes on it whatever its width.
            if (x > 0 && x + advance > width) {
                ++line;
                x = 0;
                if (line * m_lineHeight >= maxHeight)
                    return placed;
            }
            placed.push_back({ start + i, line, x, advance });
            x += advance;
        }
        at = start + length;
    }
    return placed;
}

void DumpGlyphs::draw(QPainter &painter, const QPointF &origin, const QString &text,
    const std::vector<Placed> &placed, const QRectF &area)
{
    // Ink may stand out a little beyond a character's advance.
    const qreal reach = m_lineHeight / 2;
    QList<quint32> indexes;
    QList<QPointF> positions;
    QRawFont font;
    auto drawLine = [&](int line) {
        if (indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(font);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.drawGlyphRun(origin + QPointF(0, line * m_lineHeight), run);
        indexes.clear();
        positions.clear();
    };
    int line = -1;
    for (const Placed &glyph : placed) {
        if (glyph.line != line) {
            drawLine(line);
            line = glyph.line;
        }
        const qreal top = origin.y() + line * m_lineHeight;
        const qreal left = origin.x() + glyph.x;
        if (top > area.bottom() || top + m_lineHeight < area.top() || left - reach > area.right()
            || left + glyph.advance + reach < area.left())
            continue;
        int start = 0, length = 0;
        tokenAt(text, glyph.at, start, length);
        const Token &kept = token(text, start, length);
        const int k = glyph.at - start;
        font = kept.run.rawFont();
        indexes.push_back(kept.run.glyphIndexes().at(k));
        const QPointF inToken = kept.run.positions().at(k);
        positions.push_back(
            QPointF(glyph.x + inToken.x() - kept.starts[std::size_t(k)], inToken.y()));
    }
    drawLine(line);
}
