// SPDX-License-Identifier: MIT
#include "CachedPanelStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {
// More than the window ever needs (a few sizes, enabled or not, focused or not); a style that
// keeps being asked for new panels starts over rather than growing.
constexpr int maxPanels = 64;
} // namespace

// Compares the same eight fields that qHash() mixes. A field the look comes to depend on must be
// added here, or a panel drawn for another look would be copied.
bool CachedPanelStyle::PanelKey::operator==(const PanelKey &other) const
{
    return size == other.size && state == other.state && palette == other.palette
        && colourGroup == other.colourGroup && direction == other.direction
        && lineWidth == other.lineWidth && features == other.features && ratio == other.ratio;
}

size_t qHash(const CachedPanelStyle::PanelKey &key, size_t seed)
{
    return qHashMulti(seed, key.size.width(), key.size.height(), key.state, key.palette,
        key.colourGroup, key.direction, key.lineWidth, key.features, key.ratio);
}

// Makes a second style of the same name as its base, since QProxyStyle takes ownership of the
// style it is given and the application's own belongs to QApplication, which must exist by now.
CachedPanelStyle::CachedPanelStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal ratio = painter->device()->devicePixelRatio();
    const PanelKey key { option->rect.size(), uint(option->state), option->palette.cacheKey(),
        int(option->palette.currentColorGroup()), int(option->direction), frame->lineWidth,
        uint(frame->features), ratio };
    auto found = m_panels.constFind(key);
    if (found == m_panels.constEnd()) {
        if (m_panels.size() >= maxPanels)
            m_panels.clear();
        // Sized in device pixels: at ratio 2, a 100 by 20 panel gets 200 by 40 pixels and is still
        // drawn as 100 by 20.
        QPixmap panel(option->rect.size() * ratio);
        panel.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined; transparent, it lets the background show outside
        // the rounded outline.
        panel.fill(Qt::transparent);
        QPainter panelPainter(&panel);
        QStyleOptionFrame atOrigin(*frame);
        // The key holds the size but no position, so boxes of one look share a panel, drawn at the
        // origin and copied to each one's corner.
        atOrigin.rect.moveTo(0, 0);
        QProxyStyle::drawPrimitive(element, &atOrigin, &panelPainter, widget);
        panelPainter.end();
        found = m_panels.insert(key, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), *found);
}
