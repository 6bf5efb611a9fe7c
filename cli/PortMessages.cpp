// SPDX-License-Identifier: MIT
#include "PortMessages.h"

#include <cctype>

namespace {

// Builds the one-line messages for a port that would not open or stays silent. Both name the port
// through portLabel. The failure text also picks its cause by the opening words of the exception's
// message, and asks accessFailureCause only when these say the device could not be accessed.
bool startsWith(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char may hold for bytes
        // beyond ASCII.
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::string portLabel(const std::string &name, const std::string &devicePath)
{
    // Compared before the colon is cut, so a path given as the name stays whole. "com5:" for
    // \\.\COM5 goes on: it becomes "com5", matches what follows the four-character prefix, and is
    // returned in the user's own case.
    if (name == devicePath)
        return devicePath;
    // The colon people type after a COM name ("COM5:") would stand before the message's own.
    const std::string bare
        = !name.empty() && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
    // COM5 is \\.\COM5: the name says it all.
    if (startsWith(devicePath, "\\\\.\\") && sameName(devicePath.substr(4), bare))
        return bare;
    return bare + " (" + devicePath + ")";
}

std::string openFailureText(
    const std::string &name, const std::string &devicePath, const ECommError &failure)
{
    const std::string what = failure.what();
    const int code = failure.code();
    std::string cause;
    if (startsWith(what, "Error accessing specified device"))
        cause = accessFailureCause(devicePath, code);
    else if (startsWith(what, "Invalid device handle"))
        cause = "it is not a serial port (not a character device)";
    else
        // Settings, buffers or timeouts refused: a device, but no serial line.
        cause = "it does not take a serial line's settings (" + systemErrorText(code)
            + "): is it a serial port?";
    return "relaymon-cli: cannot open " + portLabel(name, devicePath) + ": " + cause
        + " (Error: " + std::to_string(code) + ")";
}

std::string silenceNoteText(const std::string &name, const std::string &devicePath)
{
    // count() gives a bare number; the " s" is right because silenceNoteAfter is held in seconds.
    return "relaymon-cli: nothing has come from " + portLabel(name, devicePath) + " for "
        + std::to_string(silenceNoteAfter.count()) + " s: is the relay connected and powered?";
}
