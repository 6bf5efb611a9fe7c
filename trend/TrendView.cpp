// SPDX-License-Identifier: MIT
#include "TrendView.h"

#include <algorithm>

namespace trend {

namespace {

long long ceilDiv(long long a, long long b)
{
    return (a + b - 1) / b;
}

long long floorDiv(long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

long long areaOf(const Rect &r)
{
    return (long long)r.width * r.height;
}

// Rectangles of one area that touch or overlap made one, where that draws little more, until
// none are left so.
void merge(std::vector<Rect> &rects, const std::vector<Rect> &areas)
{
    const auto sameArea = [&](const Rect &a, const Rect &b) {
        return areaOf(a.united(b)) * 4 <= (areaOf(a) + areaOf(b)) * 5
            && std::any_of(areas.begin(), areas.end(),
                [&](const Rect &area) { return area.contains(a) && area.contains(b); });
    };
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const Rect &a = rects[i], &b = rects[j];
                if (a.x <= b.right() && b.x <= a.right() && a.y <= b.bottom() && b.y <= a.bottom()
                    && sameArea(a, b)) {
                    rects[i] = a.united(b);
                    rects.erase(rects.begin() + long(j));
                    merged = true;
                    break;
                }
            }
        }
    }
}

// Damage spread over many rectangles gathered into a few: an area with more than a few is
// drawn again whole (every column of a chart changes with its scale); what lies in no area, in
// one rectangle on each side of the charts and one for the rest (the rows of the charts' names
// and keys).
void coalesce(std::vector<Rect> &redraw, const std::vector<Rect> &areas, const Layout &layout)
{
    constexpr std::size_t fewest = 4;
    std::vector<Rect> all;
    all.swap(redraw);
    std::vector<std::vector<Rect>> inArea(areas.size());
    Rect left, right, rest;
    for (const Rect &rect : all) {
        const auto area = std::find_if(
            areas.begin(), areas.end(), [&](const Rect &a) { return a.contains(rect); });
        if (area != areas.end())
            inArea[std::size_t(area - areas.begin())].push_back(rect);
        else if (rect.right() <= layout.plotLeft)
            left = left.united(rect);
        else if (rect.x >= layout.plotRight)
            right = right.united(rect);
        else
            rest = rest.united(rect);
    }
    for (std::size_t a = 0; a < areas.size(); ++a) {
        if (inArea[a].size() > fewest)
            redraw.push_back(areas[a]);
        else
            redraw.insert(redraw.end(), inArea[a].begin(), inArea[a].end());
    }
    for (const Rect &rect : { left, right, rest }) {
        if (!rect.empty())
            redraw.push_back(rect);
    }
}

} // namespace

long long spanMs(Span span)
{
    return int(span) * 60000LL;
}

std::string spanText(Span span)
{
    return std::to_string(int(span)) + " min";
}

View::View(const Recent &recent, const TextMeasure &measure, Span span, Size size, Options options)
    : m_recent(recent)
    , m_measure(measure)
    , m_span(span)
    , m_size(size)
    , m_options(std::move(options))
    , m_scene(std::make_unique<Scene>())
    , m_before(std::make_unique<Scene>())
{
    if (!m_options.offsetAt) {
        m_options.offsetAt = [](long long ms) {
            return utcOffsetSeconds(
                std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
        };
    }
}

void View::setSpan(Span span)
{
    if (span == m_span)
        return;
    m_span = span;
    m_model.reset();
}

void View::resize(Size size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_redrawAll = true;
}

void View::setPalette(const Palette &palette)
{
    m_options.palette = palette;
    m_redrawAll = true;
}

void View::rebuild(const Instant &now)
{
    // Columns of whole milliseconds that together span at least the span, the last one holding
    // now; the grid is aligned to 1970, so that it is the same whenever it is made again.
    const long long columnMs = std::max(1LL, ceilDiv(spanMs(m_span), std::max(m_columns, 1)));
    plot::TimeAxis axis;
    axis.columnMs = columnMs;
    axis.columns = std::max(m_columns, 1);
    axis.originMs = (floorDiv(now.wallMs, columnMs) - axis.columns + 1) * columnMs;
    m_model = std::make_unique<plot::Model>(plot::Model::rolling(axis));
    m_taken = m_recent.history().begin();
    m_generation = m_recent.history().generation();
    m_redrawAll = true;
}

Changes View::update(const Instant &now)
{
    const History &history = m_recent.history();
    const int p = std::max(1, m_options.columnPixels);
    if (m_columns == 0)
        m_columns = std::max(1, m_size.width / p);
    // The picture and the layout depend on each other (the margins hold the labels of the
    // values shown): the columns that fit are found within a few rounds.
    Layout layout;
    for (int round = 0; round < 4; ++round) {
        if (!m_model || history.generation() != m_generation || m_taken < history.begin())
            rebuild(now);
        history.feed(*m_model, m_taken);
        m_taken = history.end();
        m_model->reach(now.wallMs);
        m_picture = m_model->picture(m_columns);
        layout = layoutFor(m_size, m_picture, m_measure, p, m_words);
        if (layout.columns == m_columns || layout.columns < 1)
            break;
        m_columns = layout.columns;
        m_model.reset();
    }
    if (layout.columns != m_picture.axis.columns)
        layout.setColumns(m_picture.axis.columns);

    // Ticks at most about one per two labels' width, on the local clock of the axis's end.
    const int offsetSeconds = m_options.offsetAt(m_picture.axis.endMs());
    const int labelWidth = std::max(1, m_measure.textWidth("00:00:00"));
    const plot::TimeTicks ticks = plot::timeTicks(
        m_picture.axis, [offsetSeconds](long long) { return offsetSeconds / 60; },
        std::max(1, (layout.plotRight - layout.plotLeft) / (2 * labelWidth)));

    std::swap(m_scene, m_before);
    buildScene(*m_scene, layout, m_picture, ticks, m_measure, m_options.palette, m_words);
    Changes changes = compare(*m_before, *m_scene);
    if (m_redrawAll) {
        changes = {};
        changes.all = true;
        m_redrawAll = false;
    }
    const StateLine state = m_recent.stateLine(now);
    changes.stateChanged = state != m_state;
    m_state = state;
    return changes;
}

Changes View::compare(const Scene &before, const Scene &after) const
{
    Changes changes;
    const Layout &layout = after.layout;
    const long long moved = after.firstColumn - before.firstColumn;
    const int width = layout.plotRight - layout.plotLeft;
    if (before.layout != layout || before.columnMs != after.columnMs || moved < 0
        || moved * layout.columnPixels >= width) {
        changes.all = true;
        return changes;
    }
    const int dx = -int(moved) * layout.columnPixels;
    const std::vector<Rect> areas = layout.movingAreas();
    std::vector<Rect> redraw;
    if (dx != 0) {
        changes.scrollBy = dx;
        changes.scrollAreas = areas;
        // What moves in from the right is drawn whole.
        for (const Rect &area : areas)
            redraw.push_back({ layout.plotRight + dx, area.y, -dx, area.height });
    }
    // A column drawn otherwise than before, or newly in, is drawn again where its drawing was
    // and where it is; one that has moved out is drawn again where it reached in.
    const std::size_t columns = after.columns.size();
    for (std::size_t c = 0; c < columns + std::size_t(moved); ++c) {
        const long long old = (long long)c; // index into before's columns
        const long long now = old - moved; // the same column in after's
        const Drawing *was
            = old < (long long)before.columns.size() ? &before.columns[std::size_t(old)] : nullptr;
        const Drawing *is
            = now >= 0 && now < (long long)columns ? &after.columns[std::size_t(now)] : nullptr;
        if (was && is && *was == *is)
            continue;
        // Only its parts that changed: the others are on screen already, moved with it.
        const auto damage = [&](const Rect &bounds) {
            for (const Rect &area : areas) {
                const Rect part = bounds.intersected(area);
                if (!part.empty())
                    redraw.push_back(part);
            }
        };
        const int left = layout.columnLeft(int(now));
        if (was)
            was->eachNotIn(is, left, damage);
        if (is)
            is->eachNotIn(was, left, damage);
    }
    // What stands still and changed (a scale's values and lines, a setpoint's label, a key):
    // drawn again where it was and where it is.
    std::vector<Rect> still;
    const Rect whole { 0, 0, layout.size.width, layout.size.height };
    const auto stillDamage = [&](const Rect &bounds) {
        const Rect part = bounds.intersected(whole);
        if (!part.empty())
            still.push_back(part);
    };
    for (const auto &[was, is] :
        { std::pair { &before.back, &after.back }, std::pair { &before.front, &after.front } }) {
        if (*was != *is) {
            was->eachNotIn(is, 0, stillDamage);
            is->eachNotIn(was, 0, stillDamage);
        }
    }
    redraw.insert(redraw.end(), still.begin(), still.end());
    // Merging costs the square of the rectangles and more: damage that is spread far (a chart
    // whose scale changed) is gathered first.
    if (redraw.size() > 4 * mostRedraws)
        coalesce(redraw, areas, layout);
    merge(redraw, areas);
    if (redraw.size() > mostRedraws)
        coalesce(redraw, areas, layout);
    if (redraw.size() > mostRedraws) {
        changes = {};
        changes.all = true;
        return changes;
    }
    changes.redraw = std::move(redraw);
    return changes;
}

std::optional<long long> View::msUntilWake(const Instant &now) const
{
    return m_recent.msUntilStateChanges(now);
}

} // namespace trend
