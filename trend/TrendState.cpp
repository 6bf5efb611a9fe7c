// SPDX-License-Identifier: MIT
#include "TrendState.h"

#include "PortChoice.h"
#include "ReportTexts.h"
#include "Timestamp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace trend {

namespace {

// Turns port events and frames into the state line's text and kind. The events only store times
// and counts; line() works everything out from these and the steadyMs it is given, changing
// nothing. Silence and rate are measured on the steady clock, while the wall clock serves only the
// last frame's time of day. opened() starts new counts; closed() and lost() leave them as they
// are.
const std::string separator = " · ";

} // namespace

PortState::PortState(OffsetAt offsetAt)
    : m_offsetAt(std::move(offsetAt))
    , m_caption(portCaption(designPort))
{
    // line() calls m_offsetAt without a check, and an empty std::function would throw.
    if (!m_offsetAt) {
        m_offsetAt = [](long long ms) {
            return utcOffsetSeconds(
                std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
        };
    }
}

void PortState::chosen(const std::string &deviceName)
{
    m_caption = portCaption(deviceName);
}

// m_anyFrame and m_lastFrameWall outlive a reopening, so a port closed again before its first
// frame still shows when the last one came.
void PortState::opened(long long steadyMs)
{
    m_state = State::open;
    m_openedAt = steadyMs;
    m_frames = 0;
    m_frameSinceOpen = false;
    m_recent.clear();
}

void PortState::closed()
{
    m_state = State::closed;
}

void PortState::lost()
{
    m_state = State::lost;
}

void PortState::frame(long long wallMs, long long steadyMs)
{
    ++m_frames;
    m_anyFrame = m_frameSinceOpen = true;
    m_lastFrameSteady = steadyMs;
    m_lastFrameWall = wallMs;
    m_recent.push_back(steadyMs);
    // Ends before the deque is empty, as the frame just pushed is newer than the bound. At 25000,
    // frames at 15000 or earlier go.
    while (m_recent.front() <= steadyMs - rateWindowMs)
        m_recent.pop_front();
}

StateLine PortState::line(long long steadyMs, long long staleAfterMs) const
{
    const ReportTexts words(Language::en);
    StateLine line;
    std::string text = m_caption + ": ";
    if (m_state != State::open) {
        line.kind = m_state == State::lost ? StateLine::lost : StateLine::closed;
        text += line.kind == StateLine::lost ? deviceLostText : portClosedText;
        if (m_anyFrame) {
            const CivilTime at
                = civilTimeOf(m_lastFrameWall + m_offsetAt(m_lastFrameWall) * 1000LL);
            char clock[32];
            std::snprintf(
                clock, sizeof clock, "%02lld:%02lld:%02lld", at.hour, at.minute, at.second);
            text += separator + "last frame at " + clock;
        }
        if (line.kind == StateLine::closed && m_frameSinceOpen)
            text += separator + words.count(m_frames) + (m_frames == 1 ? " frame" : " frames")
                + " while open";
        line.text = text;
        return line;
    }
    const long long since = m_frameSinceOpen ? m_lastFrameSteady : m_openedAt;
    const long long silence = std::max(0LL, steadyMs - since);
    text += "open";
    if (silence > staleAfterMs) {
        line.kind = StateLine::stale;
        text += separator + "no frame for " + std::to_string(silence / 1000) + " s";
    } else {
        line.kind = StateLine::live;
        text += separator
            + (m_frameSinceOpen ? "last frame " + std::to_string(silence / 1000) + " s ago"
                                : std::string("no frame yet"));
    }
    // Over the rate window, or the time since "open" when that is shorter (a second at least).
    const long long window = std::clamp(steadyMs - m_openedAt, 1000LL, rateWindowMs);
    // Old frames are dropped only when a new one arrives, so during a silence they must be left
    // out here. The search needs m_recent in ascending order. Six frames within 3000 ms of opening
    // give 2.0.
    const auto counted
        = m_recent.end() - std::upper_bound(m_recent.begin(), m_recent.end(), steadyMs - window);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", double(counted) * 1000.0 / double(window));
    text += separator + rate + " frames/s" + separator + words.count(m_frames)
        + (m_frames == 1 ? " frame" : " frames") + " since open";
    line.text = text;
    return line;
}

std::optional<long long> PortState::msUntilChange(long long steadyMs) const
{
    if (m_state != State::open)
        return std::nullopt;
    const long long since = m_frameSinceOpen ? m_lastFrameSteady : m_openedAt;
    const long long silence = std::max(0LL, steadyMs - since);
    // From 1 to 1000, never 0: a silence of 2300 gives 700, one of exactly 2000 gives 1000.
    return 1000 - silence % 1000;
}

} // namespace trend
