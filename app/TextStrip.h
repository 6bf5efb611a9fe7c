// SPDX-License-Identifier: MIT
#pragma once

#include "DumpGlyphs.h"

#include <QFrame>
#include <QRegion>
#include <QStringList>
#include <QTextLayout>

#include <vector>

// A read-only strip of plain text that wraps at its width and shows as many lines as fit, with
// no scroll bars: it looks like a disabled plain-text box. It keeps the text laid out once per
// change instead of running a text document, so a new text costs one layout and one paint of
// the inside; the same text again costs nothing. A byte dump is placed from glyphs kept per
// token, and a new dump paints again only the characters that differ from the last.
class TextStrip : public QFrame {
    Q_OBJECT

public:
    explicit TextStrip(QWidget *parent = nullptr);

    QString toPlainText() const { return m_text; }
    void setPlainText(const QString &text);
    void clear() { setPlainText(QString()); }

    // Space between the frame and the text on every side.
    int documentMargin() const { return m_margin; }
    void setDocumentMargin(int margin);

    // The text as it wraps at the present width, one entry a line (a line break ends a line).
    QStringList lines() const;
    // How many lines the strip has room for.
    int visibleLineCount() const;

signals:
    void textChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void invalidate();
    void layOut(QTextLayout &layout, int maxHeight) const;
    // Where the first line starts, and the room for lines.
    QPointF textOrigin() const;
    qreal lineWidth() const;
    // Whether m_text is drawn from the kept dump glyphs (placing it in m_placed when so).
    bool placeDump();
    QRegion changedArea(const std::vector<DumpGlyphs::Placed> &placedBefore) const;

    QString m_text;
    QTextLayout m_layout; // the visible lines of m_text, laid out when next painted
    DumpGlyphs m_dump;
    bool m_isDump = false; // m_text is placed in m_placed, not laid out in m_layout
    std::vector<DumpGlyphs::Placed> m_placed; // the visible characters of a dump
    bool m_laidOut = false;
    int m_margin = 2;
};
