// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <vector>

class QPainter;
class QRegion;

// The glyphs of a byte dump (",00" to ",255", run together), shaped once per token and kept:
// a new dump is placed from the kept tokens, with no shaping at all. Only for fonts that kern
// no digit against the comma after it, where the dump laid out as one text and laid out token
// by token are the same; for any other font, and any other text, place() says no and the
// strip lays the text out itself.
class DumpGlyphs {
public:
    // One character of a placed dump: its glyph, where it starts on its line and how far it
    // reaches.
    struct Placed {
        quint32 glyph;
        QPointF offset; // of the glyph from the character's start on the line's baseline
        int line;
        qreal x, advance;
        QChar character;
    };

    void setFont(const QFont &font);
    // Lines the height of the font's line.
    qreal lineHeight() const { return m_lineHeight; }

    // Places text's characters on lines of the given width, breaking anywhere as the text
    // layout does (at least one character on a line), on as many lines as start above
    // maxHeight; false, with nothing placed, when text is no dump this font can be placed from
    // the kept tokens.
    bool place(const QString &text, qreal width, qreal maxHeight, std::vector<Placed> &placed);
    // Draws the placed characters whose extents meet area (relative to origin, the top left of
    // the first line).
    void draw(QPainter &painter, const QPointF &origin, const std::vector<Placed> &placed,
        const QRegion &area) const;

private:
    struct Token {
        std::vector<quint32> glyphs; // one a character; none when the token is left to the layout
        std::vector<QPointF> offsets;
        std::vector<qreal> advances;
    };
    const Token &token(const QString &text);

    QFont m_font;
    bool m_fits = false; // no digit kerned against a comma
    qreal m_lineHeight = 0;
    QRawFont m_rawFont;
    QHash<QString, Token> m_tokens;
};
