// SPDX-License-Identifier: MIT
#include "WindowRecording.h"

#include "PortChoice.h"
#include "Timestamp.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

void WindowRecording::start(const std::string &path)
{
    m_file.close();
    if (const std::string why = m_file.open(path, true, m_csvByteOrderMark); !why.empty())
        throw std::runtime_error("Cannot record to " + path + ": " + why);
}

void WindowRecording::burst(
    const BurstGate::Burst &burst, std::chrono::system_clock::time_point began)
{
    if (!active())
        return;
    const std::string path = m_file.path();
    const int error = m_file.append(localTimestamp(began), burst);
    if (error == 0)
        return;
    // A record whose file was removed has its rows nowhere; that is said as such.
    const std::string reason = error == ENOENT ? "the file has been removed" : std::strerror(error);
    throw std::runtime_error("Recording stopped: cannot write to " + path + ": " + reason);
}

std::string WindowRecording::captionTip() const
{
    if (!active())
        return portMenuHint;
    return "Recording to " + path() + "\n" + portMenuHint;
}

std::string proposedRecordPath(
    const std::string &folder, std::chrono::system_clock::time_point now, char separator)
{
    const std::string name = proposedRecordName(now);
    if (folder.empty())
        return name;
    return folder.back() == separator ? folder + name : folder + separator + name;
}
