// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What is wrong with the text `--list-ports` and `relaymon-cli ports` printed, or "" when it is
// well formed: "no serial ports found" alone, or one line a port, each name starting with
// namePrefix ("/dev/", "COM"), its description two or more blanks after the longest name, all
// descriptions in one column.
inline std::string portListProblem(const std::string &text, const std::string &namePrefix)
{
    if (text == "no serial ports found\n")
        return {};
    if (text.empty() || text.back() != '\n')
        return "not whole lines: '" + text + "'";
    std::string::size_type column = std::string::npos;
    for (std::string::size_type at = 0; at < text.size();) {
        const std::string::size_type end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::string::size_type blank = line.find(' ');
        const std::string::size_type description = line.find_first_not_of(' ', blank);
        if (line.rfind(namePrefix, 0) != 0 || blank == std::string::npos
            || description == std::string::npos || description - blank < 2)
            return "not a name and a description: '" + line + "'";
        if (column != std::string::npos && description != column)
            return "descriptions not in one column: '" + line + "'";
        column = description;
    }
    return {};
}
