// SPDX-License-Identifier: MIT
#include "TrendPlot.h"

#include "TrendSettings.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

trend::Colour colourOf(const QColor &colour)
{
    // QRgb keeps alpha in its top byte; the mask drops it, so opaque white 0xFFFFFFFF becomes
    // 0xFFFFFF.
    return trend::Colour(colour.rgb() & 0xFFFFFF);
}

} // namespace

TrendPlot::TrendPlot(const trend::Recent &recent, trend::Span span, QWidget *parent)
    : QWidget(parent)
    , m_measure(font())
{
    setObjectName(QStringLiteral("trendPlot"));
    setAccessibleName(QString::fromUtf8(trend::trendPlotName));
    // Every pixel is painted by the view: Qt need not clear anything first, and a scroll moves
    // the pixels on screen rather than painting the whole widget again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setMinimumSize(320, 240);
    trend::ViewOptions options;
    options.palette = palette();
    m_view = std::make_unique<trend::View>(
        recent, m_measure, span, trend::Size { width(), height() }, options);
}

TrendPlot::~TrendPlot() = default;

// Hides QWidget::palette() within this class, which is why the system palette is fetched by its
// qualified name.
trend::Palette TrendPlot::palette() const
{
    // A dark or high-contrast theme: its own background and text, every trace legible on it.
    const QPalette &system = QWidget::palette();
    const QColor base = system.color(QPalette::Base);
    // A base of #202020 has a lightness of about 0.13 and takes the high-contrast branch; white,
    // at 1.0, takes the report palette.
    if (base.lightnessF() < 0.5)
        return trend::Palette::highContrast(colourOf(base), colourOf(system.color(QPalette::Text)));
    return trend::Palette::report();
}

void TrendPlot::setSpan(trend::Span span)
{
    // Nothing is repainted from here: the caller follows with refresh(), as TrendWindow does when
    // another span is picked.
    m_view->setSpan(span);
}

void TrendPlot::refresh(const trend::Instant &now)
{
    const trend::Changes changes = m_view->update(now);
    if (changes.all) {
        update();
    } else {
        // The scrolls come before the updates, so the rectangles marked below refer to the picture
        // after it has moved.
        for (const trend::Rect &area : changes.scrollAreas)
            scroll(changes.scrollBy, 0, QRect(area.x, area.y, area.width, area.height));
        for (const trend::Rect &rect : changes.redraw)
            update(rect.x, rect.y, rect.width, rect.height);
    }
    if (changes.stateChanged)
        emit stateLineChanged(m_view->stateLine());
}

void TrendPlot::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QtCanvas canvas(painter, m_mirror);
    // Going by the region's own rectangles, not their bounding box, keeps two narrow strips far
    // apart from repainting everything between them.
    for (const QRect &rect : event->region())
        m_view->paint(canvas, { rect.x(), rect.y(), rect.width(), rect.height() });
}

void TrendPlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_view->resize({ width(), height() });
    refresh(trend::Instant::now());
}

void TrendPlot::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The measure takes the new font before the view is invalidated, so text measured
        // afterwards matches what is drawn.
        m_measure.setFont(font());
        m_view->invalidate();
    } else if (event->type() == QEvent::PaletteChange) {
        m_view->setPalette(palette());
    }
}
