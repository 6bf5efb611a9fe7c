// SPDX-License-Identifier: MIT
#pragma once

// The trend's line of state: whether the readings are alive. The port and whether it is open;
// while it is open, the time since the last frame, the frames a second and the frames since
// "open"; plainly marked when they are not alive:
//   RS232-COM1-19200: open · last frame 0 s ago · 2.0 frames/s · 1,234 frames since open
//   RS232-COM1-19200: open · no frame for 12 s · 0.0 frames/s · 1,234 frames since open
//   RS232-COM1-19200: port closed · last frame at 14:03:12 · 1,234 frames while open
//   RS232-COM1-19200: device lost — waiting for it · last frame at 14:03:12
// The line changes by time alone only while the port is open: once a second at the most, and
// never once the port is closed or the device lost.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace trend {

// Texts the windows show as they stand.
inline constexpr const char *portClosedText = "port closed";
inline constexpr const char *deviceLostText = "device lost — waiting for it";

struct StateLine {
    enum Kind {
        live, // open, frames coming
        stale, // open, no frame for longer than a gap in the record: "no frame for 12 s"
        closed, // "port closed"
        lost, // "device lost — waiting for it"
    };
    std::string text;
    Kind kind = closed;
    // To be shown plainly marked (in a colour of warning): every kind but live.
    bool warning() const { return kind != live; }
    bool operator==(const StateLine &other) const
    {
        return text == other.text && kind == other.kind;
    }
    bool operator!=(const StateLine &other) const { return !(*this == other); }
};

class PortState {
public:
    // Local time's offset from UTC, in seconds, at an instant (ms since 1970, UTC): for the time
    // of the last frame. The system's own rules unless a test gives its own.
    using OffsetAt = std::function<int(long long ms)>;
    explicit PortState(OffsetAt offsetAt = {});

    // The port the window uses (its device name, as TComm has it): named by its caption.
    void chosen(const std::string &deviceName);
    // steadyMs: a monotonic clock's milliseconds (the state line's times never jump with the
    // wall clock); wallMs: milliseconds since 1970, UTC.
    void opened(long long steadyMs);
    void closed();
    void lost();
    void frame(long long wallMs, long long steadyMs);

    bool open() const { return m_state == State::open; }
    std::int64_t framesSinceOpen() const { return m_frames; }

    // The line at steadyMs. staleAfterMs: a silence longer than this is stale (the history's
    // gap threshold, so that the line says "no frame" exactly where the trend draws a gap).
    StateLine line(long long steadyMs, long long staleAfterMs) const;
    // Milliseconds from steadyMs until line() would read otherwise with no event between:
    // the next whole second since the last frame (or since "open"). None while the port is not
    // open: then only an event changes the line.
    std::optional<long long> msUntilChange(long long steadyMs) const;

    // Frames a second are counted over this much of the latest time.
    static constexpr long long rateWindowMs = 10000;

private:
    enum class State { closed, open, lost };

    OffsetAt m_offsetAt;
    std::string m_caption;
    State m_state = State::closed;
    long long m_openedAt = 0;
    std::int64_t m_frames = 0;
    bool m_anyFrame = false; // ever
    bool m_frameSinceOpen = false;
    long long m_lastFrameSteady = 0, m_lastFrameWall = 0;
    std::deque<long long> m_recent; // the frames of the rate window, steady ms
};

} // namespace trend
