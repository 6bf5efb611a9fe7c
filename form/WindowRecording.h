// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "RecordFile.h"

#include <chrono>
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
    // With csvByteOrderMark a CSV record starts with the UTF-8 byte-order mark, as
    // relaymon-cli watch --bom writes it: Excel, which opens CSV files on Windows, takes a file
    // without it for the local code page and garbles the Cyrillic column names.
    explicit WindowRecording(bool csvByteOrderMark = false)
        : m_csvByteOrderMark(csvByteOrderMark)
    {
    }

    bool active() const { return m_file.isOpen(); }
    // The file recorded to, while recording.
    const std::string &path() const { return m_file.path(); }

    // Starts a record at path (UTF-8), CSV or JSON lines by its name; a recording already
    // going ends first. Throws std::runtime_error with the message to show when the file
    // cannot be made.
    void start(const std::string &path);
    // A burst the window has shown, whose first bytes came at began: its row. When the file
    // cannot take it, the recording ends with every whole row kept, and std::runtime_error
    // says why.
    void burst(const BurstGate::Burst &burst, std::chrono::system_clock::time_point began);
    // Ends the recording; the file keeps what was written.
    void stop() { m_file.close(); }

    // The port caption's tooltip: how to choose the port, and while recording, where to.
    std::string captionTip() const;

private:
    RecordFile m_file;
    bool m_csvByteOrderMark;
};

// The file proposed in folder ("" for none): relay-YYYY-MM-DD-HHMM.csv at the local time now,
// joined to the folder with the platform's separator.
std::string proposedRecordPath(
    const std::string &folder, std::chrono::system_clock::time_point now, char separator);
