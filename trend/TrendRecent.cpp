// SPDX-License-Identifier: MIT
#include "TrendRecent.h"

namespace trend {

// Passes the window's events on to the history, the port state or both. The history gets
// wall-clock times, while the state line is asked for by the monotonic clock. A shown burst
// reaches both, placed at the time it began. stateLine() joins the two again by giving the port
// state the gap threshold that the history derives from its frames.
long long wallMsOf(std::chrono::system_clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

Instant Instant::now()
{
    Instant now;
    now.wallMs = wallMsOf(std::chrono::system_clock::now());
    now.steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    return now;
}

Recent::Recent(PortState::OffsetAt offsetAt)
    : m_port(std::move(offsetAt))
{
}

void Recent::portChosen(const std::string &deviceName)
{
    m_port.chosen(deviceName);
}

void Recent::portOpened(const Instant &now)
{
    m_port.opened(now.steadyMs);
    m_history.port(now.wallMs, PortEvent::opened);
}

void Recent::portClosed(const Instant &now)
{
    m_port.closed();
    m_history.port(now.wallMs, PortEvent::closed);
}

void Recent::deviceLost(const Instant &now)
{
    m_port.lost();
    m_history.port(now.wallMs, PortEvent::lost);
}

void Recent::burstShown(
    const BurstGate::Burst &burst, std::chrono::system_clock::time_point began, const Instant &now)
{
    if (!burst.status)
        return;
    const long long ms = wallMsOf(began);
    m_history.frame(ms, logFrameOf(*burst.status));
    // Takes both times: the wall-clock one of the burst's start and the monotonic one of now, the
    // clock stateLine() later asks by.
    m_port.frame(ms, now.steadyMs);
}

void Recent::calibrationWritten(std::uint8_t value, const Instant &now)
{
    m_history.calibrationWrite(now.wallMs, value);
}

StateLine Recent::stateLine(const Instant &now) const
{
    return m_port.line(now.steadyMs, m_history.gapThresholdMs());
}

std::optional<long long> Recent::msUntilStateChanges(const Instant &now) const
{
    return m_port.msUntilChange(now.steadyMs);
}

} // namespace trend
