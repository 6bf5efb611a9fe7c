// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

// The application's style, except that the sunken panel of an edit box is drawn once per size,
// state and palette and then copied from a cache. A field that shows a new reading repaints as
// a whole, and the panel's rounded, antialiased outline costs far more to draw than the text.
class CachedPanelStyle : public QProxyStyle {
    Q_OBJECT

public:
    CachedPanelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;

    // What the look of a panel depends on.
    struct PanelKey {
        QSize size;
        uint state;
        qint64 palette;
        int colourGroup;
        int direction;
        int lineWidth;
        uint features;
        qreal ratio;
        bool operator==(const PanelKey &other) const;
    };

private:
    mutable QHash<PanelKey, QPixmap> m_panels;
};

size_t qHash(const CachedPanelStyle::PanelKey &key, size_t seed = 0);
