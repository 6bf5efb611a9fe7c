// SPDX-License-Identifier: MIT
#include "StartOptions.h"

std::optional<StartOptions> parseStartOptions(
    const std::vector<std::string> &arguments, std::string &problem)
{
    StartOptions options;
    // Asked for help, the program gives it whatever else the line says: --help is what a user
    // adds to a line that did not work.
    for (const std::string &argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
    }
    const auto refuse = [&problem](std::string what) -> std::optional<StartOptions> {
        problem = std::move(what);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        if (argument == "--list-ports") {
            if (options.listPorts)
                return refuse("--list-ports is given twice");
            options.listPorts = true;
            continue;
        }
        std::string value;
        if (argument == "--port") {
            if (i + 1 >= arguments.size())
                return refuse("--port needs a port name");
            value = arguments[++i];
        } else if (argument.rfind("--port=", 0) == 0) {
            value = argument.substr(7);
        } else if (!argument.empty() && argument[0] == '-') {
            return refuse("unknown option '" + argument + "'");
        } else {
            // Most often a port typed without its option.
            return refuse(
                "unexpected '" + argument + "' (a port is named with --port " + argument + ")");
        }
        if (value.empty())
            return refuse("--port needs a port name");
        if (options.port)
            return refuse("--port is given twice");
        options.port = value;
    }
    // The list of ports is a question of its own, asked alone.
    if (options.listPorts && options.port)
        return refuse("--list-ports takes no --port");
    // The version is answered alone too; with the others it would hide what they ask.
    if (options.version && (options.listPorts || options.port))
        return refuse("--version takes no other option");
    return options;
}

std::string startUsage(const std::string &program)
{
    return "usage: " + program + " [--port NAME]\n" + "       " + program + " --list-ports\n"
        + "       " + program + " --help | --version\n"
        + "Watches and calibrates a three-phase voltage-monitoring relay on a serial line\n"
        + "(19200 8N1), in a window.\n"
        + "  --port NAME   the serial port that Com1 stands for: a COM name such as COM5, or a\n"
        + "                device path such as /dev/ttyUSB0\n"
        + "  --list-ports  print the serial ports present, one a line, and exit\n"
        + "  --help        print this and exit\n" + "  --version     print the version and exit\n";
}

std::string startUsageError(const std::string &program, const std::string &problem)
{
    return program + ": " + problem + " (see " + program + " --help)\n";
}
