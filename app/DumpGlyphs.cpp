// SPDX-License-Identifier: MIT
#include "DumpGlyphs.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRegion>
#include <QTextLayout>
#include <QTextOption>

namespace {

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

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

void DumpGlyphs::setFont(const QFont &font)
{
    if (m_lineHeight > 0 && font == m_font)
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
    const QList<QGlyphRun> runs = layout.glyphRuns();
    m_rawFont = runs.isEmpty() ? QRawFont() : runs.first().rawFont();
}

const DumpGlyphs::Token &DumpGlyphs::token(const QString &text)
{
    const auto kept = m_tokens.constFind(text);
    if (kept != m_tokens.constEnd())
        return *kept;
    Token token;
    QTextLayout layout;
    layOutLine(layout, text, m_font);
    const QTextLine line = layout.lineAt(0);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // One glyph a character, in order, in the font of the rest; anything else is left to the
    // text layout.
    if (runs.size() == 1 && runs.first().glyphIndexes().size() == text.size()
        && runs.first().rawFont() == m_rawFont) {
        const QGlyphRun &run = runs.first();
        for (int i = 0; i < text.size(); ++i) {
            const qreal start = line.cursorToX(i);
            token.glyphs.push_back(run.glyphIndexes().at(i));
            token.offsets.push_back(run.positions().at(i) - QPointF(start, line.y()));
            token.advances.push_back(line.cursorToX(i + 1) - start);
        }
    }
    return *m_tokens.insert(text, token);
}

bool DumpGlyphs::place(
    const QString &text, qreal width, qreal maxHeight, std::vector<Placed> &placed)
{
    placed.clear();
    if (!m_fits || text.isEmpty())
        return false;
    int line = 0;
    qreal x = 0;
    bool full = false;
    for (int start = 0; start < text.size();) {
        // A token: a comma and its digits.
        int end = start + 1;
        while (end < text.size() && isDigit(text.at(end)))
            ++end;
        if (text.at(start) != QLatin1Char(',') || end == start + 1
            || (end < text.size() && text.at(end) != QLatin1Char(','))) {
            placed.clear();
            return false;
        }
        const Token &kept = token(text.mid(start, end - start));
        if (kept.glyphs.empty()) {
            placed.clear();
            return false;
        }
        for (std::size_t i = 0; !full && i < kept.glyphs.size(); ++i) {
            const qreal advance = kept.advances[i];
            // Breaking anywhere: a character goes on the line while the line still holds it,
            // and the first of a line goes on it whatever its width.
            if (x > 0 && x + advance > width) {
                ++line;
                x = 0;
                full = line * m_lineHeight >= maxHeight;
                if (full)
                    break;
            }
            placed.push_back(
                { kept.glyphs[i], kept.offsets[i], line, x, advance, text.at(start + int(i)) });
            x += advance;
        }
        // The rest is out of sight, but must be a dump all the same.
        start = end;
    }
    return true;
}

void DumpGlyphs::draw(QPainter &painter, const QPointF &origin, const std::vector<Placed> &placed,
    const QRegion &area) const
{
    // Ink may stand out a little beyond a character's advance.
    const qreal reach = m_lineHeight / 2;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    auto drawLine = [&](int line) {
        if (glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_rawFont);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.drawGlyphRun(origin + QPointF(0, line * m_lineHeight), run);
        glyphs.clear();
        positions.clear();
    };
    int line = -1;
    for (const Placed &character : placed) {
        if (character.line != line) {
            drawLine(line);
            line = character.line;
        }
        const QRectF extent(origin.x() + character.x - reach, origin.y() + line * m_lineHeight,
            character.advance + 2 * reach, m_lineHeight);
        if (!area.intersects(extent.toAlignedRect()))
            continue;
        glyphs.push_back(character.glyph);
        positions.push_back(QPointF(character.x, 0) + character.offset);
    }
    drawLine(line);
}
