// SPDX-License-Identifier: MIT
#pragma once

// An open trend: the last 1, 5 or 15 minutes of what the window showed, drawn in an area of a
// size, and what of it must be drawn again as frames come and time goes on. The window makes a
// View when its trend window opens and drops it when that closes; nothing of it runs while the
// trend is closed.
//
// How a window drives it (Qt: a widget's paintEvent and QWidget::scroll; Win32: WM_PAINT with
// BeginPaint's rectangle and ScrollWindowEx):
//   - after each call it makes on Recent (a burst shown, the port's change, a calibration
//     write), and when its wake-up timer fires, it calls update(Instant::now()) and applies the
//     Changes: everything drawn again when `all`; else each of scrollAreas moved by scrollBy
//     pixels (the pixels already drawn move with their columns), then each of `redraw` drawn
//     again. The state line (a text control of the window's, above the drawing) takes
//     stateLine() when stateChanged;
//   - it (re)arms a one-shot timer for msUntilWake() after every update, and stops it when that
//     says none: once a second at the most while the port is open and idle, never while it is
//     closed;
//   - its paint handler calls paint(canvas, area to draw); resize() and setSpan() when the
//     area's size or the operator's span changes (the next update draws everything).
// At the device's rate or the line's, an update draws again the newest columns and the state
// line, and moves the rest.

#include "TrendMeasureCache.h"
#include "TrendRecent.h"
#include "TrendScene.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trend {

// The spans the operator chooses from, in minutes.
enum class Span { oneMinute = 1, fiveMinutes = 5, fifteenMinutes = 15 };
inline constexpr Span spans[] = { Span::oneMinute, Span::fiveMinutes, Span::fifteenMinutes };
long long spanMs(Span span);
// "1 min", "5 min", "15 min": the choices as the window lists them.
std::string spanText(Span span);

struct Changes {
    bool all = false; // draw everything again; nothing else below applies
    int scrollBy = 0; // pixels, negative: to the left
    std::vector<Rect> scrollAreas; // moved by scrollBy, before anything is drawn again
    std::vector<Rect> redraw; // then drawn again, where they stand after the move
    bool stateChanged = false;

    bool none() const { return !all && scrollBy == 0 && redraw.empty() && !stateChanged; }
};

struct ViewOptions {
    // The width of a column of the axis, in pixels: each shows the least and the greatest of the
    // frames in it. Two at 96 dpi; more on a screen of finer pixels.
    int columnPixels = 2;
    Palette palette;
    // Local time's offset from UTC in seconds, for the times under the axis; the system's when
    // none is given.
    PortState::OffsetAt offsetAt;
};

class View {
public:
    using Options = ViewOptions;

    // recent and measure outlive the view.
    View(const Recent &recent, const TextMeasure &measure, Span span, Size size,
        Options options = {});
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    Span span() const { return m_span; }
    void setSpan(Span span);
    Size size() const { return m_size; }
    void resize(Size size);
    // A palette of the system's colours changed (high contrast turned on or off).
    void setPalette(const Palette &palette);
    // Something else the drawing depends on changed (the font the measure measures): the next
    // update measures its texts again and draws everything.
    void invalidate()
    {
        m_measure.forget();
        m_redrawAll = true;
    }

    // Takes what Recent has gained since the last update and moves the axis on to now; says
    // what to draw again.
    Changes update(const Instant &now);
    // Draws what lies in dirty.
    void paint(Canvas &canvas, const Rect &dirty) const { paintScene(*m_scene, canvas, dirty); }

    const StateLine &stateLine() const { return m_state; }
    // When the window should call update() again with nothing else happening: none while the
    // port is not open.
    std::optional<long long> msUntilWake(const Instant &now) const;

    const Scene &scene() const { return *m_scene; }
    const plot::Picture &picture() const { return m_picture; }

    // Damage spread over more than this many rectangles is gathered by area (a chart whose
    // scale changed is drawn again whole, not the whole drawing); if it is still spread so, the
    // whole drawing is drawn again.
    static constexpr std::size_t mostRedraws = 16;

private:
    void rebuild(const Instant &now);
    Changes compare(const Scene &before, const Scene &after) const;

    const Recent &m_recent;
    MeasureCache m_measure; // the window's, each text measured once
    Span m_span;
    Size m_size;
    Options m_options;
    ReportTexts m_words { Language::en };
    int m_columns = 0; // of the model's axis
    std::unique_ptr<plot::Model> m_model;
    std::uint64_t m_taken = 0; // the serial after the last entry the model has
    std::uint32_t m_generation = 0;
    bool m_redrawAll = true;
    plot::Picture m_picture;
    std::unique_ptr<Scene> m_scene, m_before;
    StateLine m_state;
};

} // namespace trend
