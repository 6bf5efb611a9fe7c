// SPDX-License-Identifier: MIT
#include "WindowRecording.h"

#include "PortChoice.h"
#include "RecordFile.h"
#include "Timestamp.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Queues the rows of shown bursts for a writer thread and words the reason when a record ends by
// itself. A failed open or write arrives later through the callback set in start, while a full
// queue is found in burst and thrown to its caller. Both messages name the path kept from start,
// which therefore outlives the record.
WindowRecording::WindowRecording(
    PostToUi post, OnStopped onStopped, bool csvByteOrderMark, std::size_t queueLimit)
    : m_writer(std::move(post), queueLimit)
    , m_onStopped(std::move(onStopped))
    , m_csvByteOrderMark(csvByteOrderMark)
{
}

void WindowRecording::start(const std::string &path)
{
    // Stopped before the path changes: an end the old record has already posted is then ignored,
    // so no message blames the new file for it.
    m_writer.stop();
    m_path = path;
    m_writer.start(
        recordFileOutput(path, m_csvByteOrderMark), [this](const RecordWriter::Ended &ended) {
            if (m_onStopped)
                m_onStopped(stoppedMessage(ended));
        });
}

void WindowRecording::burst(
    const BurstGate::Burst &burst, std::chrono::system_clock::time_point began)
{
    if (!active() || !isRecordRow(burst, true))
        return;
    // The writer has already ended the record here and does not call back for a full queue, so
    // this exception is the only report.
    if (const auto ended = m_writer.append(localTimestamp(began), burst))
        throw std::runtime_error(stoppedMessage(*ended));
}

std::string WindowRecording::stoppedMessage(const RecordWriter::Ended &ended) const
{
    using Cause = RecordWriter::Ended::Cause;
    if (ended.cause == Cause::notOpened)
        return "Cannot record to " + m_path + ": " + ended.reason;
    std::string reason;
    if (ended.cause == Cause::queueFull) {
        reason = "the file has taken no row for " + std::to_string(ended.stalledSeconds)
            + " s, and the " + std::to_string(ended.queued) + " rows waiting for it fill the queue";
    } else if (ended.error == ENOENT) {
        // A record whose file was removed has its rows nowhere; that is said as such.
        reason = "the file has been removed";
    } else if (ended.error == EPIPE) {
        reason = "nothing reads from it any more";
    } else {
        reason = std::strerror(ended.error);
    }
    return "Recording stopped: cannot write to " + m_path + ": " + reason;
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
    // With separator '/', the folder "/" gives "/NAME" and "/tmp" gives "/tmp/NAME"; back() needs
    // the empty folder handled above.
    return folder.back() == separator ? folder + name : folder + separator + name;
}
