// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "RecordWriter.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// Recording from the window: what both windows do when the operator chooses "Record to file…"
// in the port menu. Each window asks for the file with the platform's own dialog, shows the
// entries, the mark and the error box, and hands every burst it shows over; the record is
// written here. It holds what the window shows: every burst with bytes, its byte dump in the
// last column, as relaymon-cli watch --raw writes it; the burst the window does not show (the
// first after start-up) is not written either.

inline constexpr const char *recordMenuText = "Record to file…";
inline constexpr const char *stopRecordingMenuText = "Stop recording";
// The file dialog's title.
inline constexpr const char *recordDialogTitle = "Record to file";

class WindowRecording {
public:
    using PostToUi = RecordWriter::PostToUi;
    // Called on the UI thread with the message to show when the record ends by itself: the
    // file could not be made, or took a row no more.
    using OnStopped = std::function<void(const std::string &message)>;

    // The rows are written on a thread of their own (RecordWriter), which hands what becomes of
    // the record back through post. With csvByteOrderMark a CSV record starts with the UTF-8
    // byte-order mark, as relaymon-cli watch --bom writes it: Excel, which opens CSV files on
    // Windows, takes a file without it for the local code page and garbles the Cyrillic column
    // names.
    WindowRecording(PostToUi post, OnStopped onStopped, bool csvByteOrderMark = false,
        std::size_t queueLimit = RecordWriter::defaultQueueLimit);

    bool active() const { return m_writer.active(); }
    // The file recorded to, while recording.
    const std::string &path() const { return m_path; }

    // Starts a record at path (UTF-8), CSV or JSON lines by its name; a recording already
    // going ends first. The file is made on the writer's thread: one that cannot be made ends
    // the record through onStopped ("Cannot record to PATH: REASON").
    void start(const std::string &path);
    // A burst the window has shown, whose first bytes came at began: its row, queued for the
    // file. When the file has taken no row for so long that the queue is full, the recording
    // ends here and std::runtime_error says so; a file that fails a row ends it through
    // onStopped ("Recording stopped: cannot write to PATH: REASON"), every whole row kept.
    void burst(const BurstGate::Burst &burst, std::chrono::system_clock::time_point began);
    // Ends the recording; the rows queued still go to the file, which keeps what was written.
    // Never waits for the file.
    void stop() { m_writer.stop(); }

    // The port caption's tooltip: how to choose the port, and while recording, where to.
    std::string captionTip() const;

private:
    std::string stoppedMessage(const RecordWriter::Ended &ended) const;

    RecordWriter m_writer;
    OnStopped m_onStopped;
    bool m_csvByteOrderMark;
    std::string m_path;
};

// The file proposed in folder ("" for none): relay-YYYY-MM-DD-HHMM.csv at the local time now,
// joined to the folder with the platform's separator.
std::string proposedRecordPath(
    const std::string &folder, std::chrono::system_clock::time_point now, char separator);
