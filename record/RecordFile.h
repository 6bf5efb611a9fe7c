// SPDX-License-Identifier: MIT
#pragma once

#include "BurstGate.h"
#include "FrameRecord.h"
#include "OutputFile.h"

#include <chrono>
#include <string>

// A record written to a file as the bursts come: the CSV header first, then one line a burst,
// each handed to the system as soon as it is made, so that whatever reads the file meanwhile,
// or finds it after a crash, sees every row up to the last burst. The windows record through
// this; relaymon-cli writes the same lines to its output.

// ".jsonl" or ".json" (in any case) is a record of JSON lines; any other name is CSV.
Format recordFormatFor(const std::string &path);

// "relay-2026-12-15-1300.csv": the name proposed for a record begun at that instant, in local
// time.
std::string proposedRecordName(std::chrono::system_clock::time_point now);

// Whether a burst makes a row: it carried bytes, and it held a frame or the record has the
// byte dump (raw), where a burst too short for a frame shows as well.
bool isRecordRow(const BurstGate::Burst &burst, bool raw);

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Creates the file at path (UTF-8; a regular file that is there is replaced), in the format
    // its name says, and writes the CSV header, after the UTF-8 byte-order mark when
    // byteOrderMark (a CSV file for Excel; JSON lines never take one). The file is opened by the
    // output rule (OutputFile.h): anything but a regular file is refused before it is opened.
    // Returns the empty string, or why the record was not made (the rule's words or the
    // system's), and then nothing is open.
    std::string open(const std::string &path, bool raw, bool byteOrderMark = false);
    // Appends the burst's row, when it makes one, stamped with timestamp. Returns 0, or the
    // error number of a write that failed (a full disk), or ENOENT when the file has been
    // removed meanwhile: the record is then closed, and the file keeps every whole row written
    // before (a row cut short is taken back).
    int append(const std::string &timestamp, const BurstGate::Burst &burst);
    // Ends the record; the file keeps what was written. Nothing happens when none is open.
    void close();

    bool isOpen() const { return m_handle != noHandle; }
    const std::string &path() const { return m_path; }
    Format format() const { return m_format; }

    // What the platform's file calls hold: a descriptor, or the C runtime's on Windows.
    using Handle = output::Handle;
    static constexpr Handle noHandle = output::noHandle;

private:
    int write(const std::string &line);

    Handle m_handle = noHandle;
    std::string m_path;
    Format m_format = Format::csv;
    bool m_raw = true;
    long long m_written = 0; // bytes of whole lines in the file
};
