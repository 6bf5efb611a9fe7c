// SPDX-License-Identifier: MIT
#include "StartOptions.h"

std::optional<StartOptions> parseStartOptions(const std::vector<std::string> &arguments)
{
    StartOptions options;
    // The list of ports is a question of its own, asked alone.
    if (arguments == std::vector<std::string> { "--list-ports" }) {
        options.listPorts = true;
        return options;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        std::string value;
        if (argument == "--port") {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            value = arguments[++i];
        } else if (argument.rfind("--port=", 0) == 0) {
            value = argument.substr(7);
        } else {
            return std::nullopt;
        }
        // One port only, and a name that says something.
        if (options.port || value.empty())
            return std::nullopt;
        options.port = value;
    }
    return options;
}

std::string startUsage(const std::string &program)
{
    return "usage: " + program + " [--port NAME]\n" + "       " + program + " --list-ports\n"
        + "  --port NAME   the serial port that Com1 stands for: a COM name such as COM5, or a\n"
        + "                device path such as /dev/ttyUSB0\n"
        + "  --list-ports  print the serial ports present, one a line, and exit\n";
}
