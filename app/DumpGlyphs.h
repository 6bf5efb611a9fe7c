// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QString>

#include <vector>

// The glyphs of a byte dump (",00" to ",255", run together), shaped once per token and kept:
// a new dump is placed from the kept tokens, with no shaping at all. Only for fonts that kern
// no digit against the comma after it, where the dump laid out as one text and laid out token
// by token are the same; for any other font, and any other text, suits() says no and the strip
// lays the text out itself.
class DumpGlyphs {
public:
    // One glyph of a placed dump: which character of the text it shows, where it starts on its
    // line and how far it reaches.
    struct Placed {
        int at; // index into the text
        int line;
        qreal x, advance;
    };

    void setFont(const QFont &font);
    // Whether text is a dump this font can be placed from the kept tokens.
    bool suits(const QString &text);
    // Lines the height of the font's line; the baseline is ascent() below a line's top.
    qreal lineHeight() const { return m_lineHeight; }
    qreal ascent() const { return m_ascent; }

    // Places text's characters on lines of the given width, breaking anywhere as the text
    // layout does (at least one character on a line), on as many lines as start above
    // maxHeight. text must suit.
    std::vector<Placed> place(const QString &text, qreal width, qreal maxHeight);
    // Draws the placed glyphs of text whose lines and extents meet area (relative to origin,
    // the top left of the first line).
    void draw(QPainter &painter, const QPointF &origin, const QString &text,
        const std::vector<Placed> &placed, const QRectF &area);

private:
    struct Token {
        QGlyphRun run; // positions relative to the token's start on the baseline
        std::vector<qreal> starts, advances; // of each character
    };
    const Token &token(const QString &text, int at, int length);
    // Where the token that holds text[at] starts, and how long it is.
    static void tokenAt(const QString &text, int at, int &start, int &length);

    QFont m_font;
    bool m_fits = false; // the font keeps each character's width in any company
    qreal m_lineHeight = 0, m_ascent = 0;
    QHash<QString, Token> m_tokens;
};
