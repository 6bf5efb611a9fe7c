// SPDX-License-Identifier: MIT
#include "RecordFile.h"

#include "RecordFileSystem.h"
#include "Timestamp.h"

#include <algorithm>
#include <cctype>

// Keeps a record on disk as whole lines. Opening picks the format from the file name and, for CSV,
// sends the header through the same write that later carries the rows. That write counts the bytes
// of finished lines, so a failure can cut the file back to the last of them. It then closes the
// handle, which turns later appends into calls that do nothing and return 0.
Format recordFormatFor(const std::string &path)
{
    const std::size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.')
        return Format::csv;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "jsonl" || extension == "json" ? Format::jsonl : Format::csv;
}

std::string proposedRecordName(std::chrono::system_clock::time_point now)
{
    // "2026-12-15T13:00:15.707+03:00" -> "2026-12-15", "13", "00"
    const std::string local = localTimestamp(now);
    return "relay-" + local.substr(0, 10) + '-' + local.substr(11, 2) + local.substr(14, 2)
        + ".csv";
}

bool isRecordRow(const BurstGate::Burst &burst, bool raw)
{
    // A tick with no bytes (a device that has gone) is no burst.
    return !burst.dump.empty() && (burst.status || raw);
}

RecordFile::~RecordFile()
{
    close();
}

std::string RecordFile::open(const std::string &path, bool raw, bool byteOrderMark)
{
    // Ends a record still open, so that its handle is not lost when m_handle is filled again.
    close();
    if (std::string why = output::open(path, output::Create::replace, m_handle); !why.empty())
        return why;
    m_path = path;
    m_format = recordFormatFor(path);
    m_raw = raw;
    m_written = 0;
    if (m_format != Format::csv)
        return {};
    const int error = write(std::string(byteOrderMark ? utf8ByteOrderMark : "") + csvHeader(raw));
    return error ? output::errorText(error) : std::string();
}

int RecordFile::append(const std::string &timestamp, const BurstGate::Burst &burst)
{
    if (!isOpen() || !isRecordRow(burst, m_raw))
        return 0;
    return write(recordLine(m_format, timestamp, burst, m_raw));
}

int RecordFile::write(const std::string &line)
{
    const std::string whole = line + '\n';
    int error = recordfile::writeAll(m_handle, whole.data(), whole.size());
    if (error) {
        // m_written is not yet raised for this line, so it is the length before it: with 500 bytes
        // written, a row that fails halfway leaves 500.
        recordfile::truncate(m_handle, m_written);
    } else {
        m_written += static_cast<long long>(whole.size());
        // A file removed while it is written goes on taking rows that nobody will ever read.
        error = recordfile::removed(m_handle);
    }
    if (error)
        close();
    return error;
}

void RecordFile::close()
{
    if (!isOpen())
        return;
    recordfile::close(m_handle);
    m_handle = noHandle;
}
