// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The one rule for every file the programs write (a window's record, a report, any output
// that is not standard output): only a regular file is ever written. A terminal (the port in
// use among them), any other device, a FIFO, a socket or a folder is refused, and so on
// Windows is every name that stands for a device (COM1, \\.\COM5, NUL, and COM1.csv in any
// folder on older systems). The path is judged before anything is opened, since opening a
// serial device can already change its modem lines, and the opened file is judged again
// before its first byte, in case the path changed in between. Nothing opens an output file
// any other way.
namespace output {

// A file's identity, whatever path names it: device and inode on POSIX, volume serial number
// and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity &other) const
    {
        return volume == other.volume && file == other.file;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// What the platform's file calls hold: a descriptor (on Windows the C runtime's).
using Handle = int;
constexpr Handle noHandle = -1;

// The identity of the file a path leads to (through links); none when nothing is there, or
// when the path names a device, which is never opened to ask.
std::optional<FileIdentity> identityOf(const std::string &path);
// The identity of an open file (0: standard input).
std::optional<FileIdentity> identityOf(Handle handle);

// Why the rule refuses path as an output, in words ("it is a FIFO, not a regular file"), or
// the empty string when it may be written: a regular file, or nothing yet.
std::string refusal(const std::string &path);

enum class Create {
    replace, // a regular file that is there is emptied; one that is not is made
    fresh, // a file is made; anything already there is left alone (the system's EEXIST)
};

// Opens path for writing under the rule. Returns the empty string with handle set, or why not
// (the rule's words, or the system's: "Permission denied") with handle at noHandle.
std::string open(const std::string &path, Create how, Handle &handle);

// The text the system gives for an error number.
std::string errorText(int error);

// What writeWhole and report writers say when the target is the very file being read.
inline constexpr const char *isTheInput = "it is the file being read";

// Writes content as the whole of the file at path, under the rule: to a temporary file
// beside it, then renamed over it, so that a failure leaves whatever was there as it was and
// no half-written file. A path that leads to the file `input` (the file being read, however
// it is spelt: another name, a hard link, a link) is refused with isTheInput. Returns the
// empty string, or why it was not written.
std::string writeWhole(const std::string &path, const std::string &content,
    const std::optional<FileIdentity> &input = std::nullopt);

} // namespace output
