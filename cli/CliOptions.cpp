// SPDX-License-Identifier: MIT
#include "CliOptions.h"

#include <algorithm>
#include <functional>

namespace {

// The usage, in the pieces every system shares and those that speak of one system's ports,
// stop events and shell.
const char usageHead[]
    = R"(Usage: relaymon-cli watch [--port NAME] [--format csv|jsonl] [--count N] [--seconds S] [--raw]
                          [--reconnect] [--bom] [--utc]
       relaymon-cli calibrate VALUE [--port NAME] [--timeout S]
       relaymon-cli ports
       relaymon-cli events [--port NAME] [--format csv|jsonl] [--seconds S] [--utc]
       relaymon-cli events --from LOG [--format csv|jsonl]
       relaymon-cli report LOG [-o FILE] [--title TEXT] [--note TEXT]... [--lang ru|en]
       relaymon-cli --help | --version
Watches and calibrates a three-phase voltage-monitoring relay on a serial line (19200 8N1),
gathering the device's bursts with the same 60 ms gate as the relaymon window.

watch       prints one line for every burst that holds a status frame, as it comes; the
            first burst after opening may be cut anywhere and is not shown.
              --format csv    one header line, then comma-separated values (default)
              --format jsonl  one JSON object a line
              --count N       end after N frames (1 to 999999999999)
              --seconds S     end after S seconds (0.001 to 99999999.999)
              --raw           add each burst's byte dump, and print bursts too short for a
                              frame as well (their frame columns empty, or null in jsonl)
              --reconnect     when the device goes away (an adapter unplugged), say so on
                              standard error and wait for it: once the same port is there
                              again it is opened, that is said too, and the rows go on (the
                              first burst after it is not shown). Without it, a device that
                              goes away ends the watch with status 1.
              --bom           start the CSV with the UTF-8 byte-order mark (EF BB BF), so
                              that Excel reads its Cyrillic column names right; csv only
              --utc           time stamps in UTC (2026-12-15T10:00:15.707Z) rather than
                              local time with its offset (2026-12-15T13:00:15.707+03:00)
            Columns: timestamp (ISO 8601, local time with its offset from UTC, ms, when the
            burst began; the offset follows the system's time-zone rules, so a change to or
            from summer time shows from that row on), voltage_v, current_ma, phase, umax,
            umin, time, calibration, voltage_raw, current_raw, phase_byte, the sixteen
            relay flags (0/1) under the window's captions (Umax-A ... Перекос- C, then
            flag10 ... flag16), and with --raw: dump.
            A row that a full disk cuts short is taken back: a file ends with a whole row.
calibrate   sends VALUE as the one-byte calibration constant: an integer from -128 to 255,
)";

// Starts and stops in the middle of the text: its first line goes on from the VALUE forms of the
// system's hexValues, and its last sentence breaks off at "until" for eventsEnd to finish. An edit
// at either end has to be read together with both systems' strings.
const char usageCalibrate[]
    = R"(            A value outside -128 to 255 is refused as a mistake (status 2, nothing sent),
            where the window's "Запись" would send its low 8 bits (300 as 44).
            It first waits for a frame, to learn the relay's constant (no frame, nothing
            sent), sends the byte, waits for it to go out (at most 1.5 s), then waits for a
            frame that began after it: "calibration N confirmed after T s", or "the relay
            already had N; sent again, still N" when the frames before already carried N.
            A device that goes away meanwhile is answered with whether the byte went out:
            "calibration N sent, not confirmed: the device ... has gone" (the relay may
            have it), or "calibration N not sent: the device ... has gone".
            Each wait lasts at most --timeout S seconds (default 5; 0.001 to 99999999.999).
ports       lists the serial ports present, one a line: the name to give --port, then what
            the system says the port is; "no serial ports found" when there is none.
events      prints one line each time a relay flag changes: timestamp, flag, change (set or
            cleared), the voltage_v, current_ma and phase of the frame that shows it, then the
            latest reading of each phase: voltage_v_1, voltage_v_2, voltage_v_3, current_ma_1,
            current_ma_2, current_ma_3 (empty, or null in jsonl, before that phase's first
            frame). "...,Umax-C,set,230,309,1,230,231,262,309,285,332": Umax-C set, in a frame
            of phase 1; phase 3 read 262 V. A flag already set in the first frame is listed as
            "already set" at that frame: the relay had tripped before the watch began. From
            the port as watch reads it, until
)";

// Opens with the --from option of events, since eventsEnd has just closed the sentence about the
// port. It ends on the --lang line, under which reportLanguage puts its bracketed remark, so
// --lang has to stay the last option here.
const char usageReport[]
    = R"(              --from LOG  the changes in a log that watch (or the window) wrote, CSV or JSON
                          lines, with or without --raw ("-": standard input), with the times
                          as the log has them; the port is not touched
report      turns a log that watch (or the window) wrote into one HTML page to hand over: it
            needs nothing else (no script, nothing fetched) and prints on A4. The title, the
            notes and the time zone of its times at the top; then when and how long, frames,
            gaps in the record; the voltage (with the Umin and Umax setpoints and the
            calibration changes marked) and the current over time, one trace per phase
            (phase words 1, 2, 3 as A, B, C), and a band per relay flag; the trips, one row
            each with when, how long and the worst voltage per phase; the calibration
            changes; least, greatest and mean per phase.
              -o FILE       where to write it ("-": standard output); by default beside LOG,
                            its extension replaced by .html
              --title TEXT  the page's title (by default "Relay record: " and LOG's name)
              --note TEXT   a line under the title: the relay, the site, who recorded it;
                            give it again for more lines
              --lang ru|en  the page in Russian or English; by default the user's language
)";

// Indented like the body of a command, because it closes the section on report; the system's
// --port paragraph follows it at the left margin.
const char usageReading[]
    = R"(            events --from and report read a log as it comes, in one pass, whatever its
            length. A header again (runs that watch >> LOG appended) goes on with the next
            run. A last line cut off (no line end) is left out, and so is any other line that
            is not a row: each is said on standard error and on the page, the first named
            with its line. A log with no row that can be read is refused, naming the line at
            fault (status 1).
)";

// The numbers are typed out here, apart from exitOk, exitFailure and exitUsage in Cli.h; a change
// to those values or to their use has to be made in this text as well.
const char usageExit[]
    = R"(Exit status: 0 done (calibrate: a frame after the byte carried VALUE); 1 the port failed
(cannot be opened, the device went away and watch had no --reconnect), the output cannot be
written, or calibrate did not see VALUE in a frame after the byte (whether the byte was sent
is in its message); 2 bad usage, or a VALUE that is not an integer or fits no byte (nothing
sent).
)";

// What differs between the systems, a few whole lines each.
struct SystemUsage {
    // Carries on the sentence that usageHead leaves after "-128 to 255,", so it begins in lower
    // case and at the column of the command texts. Its example checks out as 9 * 16 + 7 = 151, and
    // 151 - 256 = -105.
    const char *hexValues; // how to type a hex VALUE in the system's shells
    // Finishes the sentence that usageCalibrate leaves at "until", so it has to begin with the
    // things that end the run.
    const char *eventsEnd; // what ends events from the port
    // A remark in brackets under the --lang line, indented to the column where the option's
    // explanation starts.
    const char *reportLanguage; // where report's language comes from by default
    // Ends with its own line end; usageText adds one more, which makes the empty line before
    // stops.
    const char *port; // --port
    // Starts a paragraph of its own at the left margin, with the exit statuses directly below it.
    const char *stops; // what ends watch, and what else a user of the system should know
};

// The five strings are matched to the members by position alone. All are plain character pointers,
// so two in the wrong order would still compile and show only as jumbled help.
const SystemUsage posixUsage {
    R"(            decimal (151, -105) or hex (0x97, x97, or '$97', quoted, since a shell takes $9
            for a parameter: $97 unquoted sends 7). -105 and 151 are the same byte.
)",
    R"(            --seconds S, Ctrl-C, SIGTERM or SIGHUP; --format and --utc as for watch.
)",
    R"(                            (LC_ALL, LC_MESSAGES or LANG: ru_RU.UTF-8 gives Russian)
)",
    R"(--port NAME the serial device: "Com1" (the default; RELAYMON_COM1 names another device for
            it), "COM5" (/dev/ttyS4), or a device path such as /dev/ttyUSB0.
)",
    R"(Ctrl-C, SIGTERM or SIGHUP end watch, even while its output is stalled: the port is closed,
exit status 0. So does a reader of the output that goes away (watch | head). A signal that
was ignored when relaymon-cli started (nohup, a background job) stays ignored.
)",
};

// The same five pieces in the same order as posixUsage. Being raw strings, they print their
// backslashes as typed: the device path \\.\COM5 needs no doubling here.
const SystemUsage windowsUsage {
    R"(            decimal (151, -105) or hex (0x97, x97, or $97; in PowerShell quoted, '$97',
            since it takes $97 unquoted for a variable). -105 and 151 are the same byte.
)",
    R"(            --seconds S, Ctrl-C or Ctrl-Break; --format and --utc as for watch.
)",
    R"(                            (the display language of Windows: Russian, or else English)
)",
    R"(--port NAME the COM port: "Com1" (the default, COM1; RELAYMON_COM1 names another port for
            it), a COM name such as COM5 (COM5: too), or the device path \\.\COM5; ports
            lists the COM ports there are.
)",
    R"(Ctrl-C, Ctrl-Break or closing the console window end watch, even while its output is
stalled (a pipe nobody reads): the port is closed, exit status 0. So does a reader of the
output that goes away. On a console everything is written as characters, whatever its code
page (866, 437, ...); into a pipe or a file as UTF-8.
)",
};

} // namespace

// Joins the shared pieces with those of the system asked for, not of the system it runs on, so
// both texts can be made on either. The order is fixed, because several pieces end in the middle
// of a sentence that the next one completes.
std::string usageText(UsageSystem system)
{
    // A reference is enough: both tables are constants that live as long as the program. Any value
    // other than windows gets the POSIX words.
    const SystemUsage &words = system == UsageSystem::windows ? windowsUsage : posixUsage;
    // The first piece is made a std::string so that + joins text; two bare character pointers
    // cannot be added.
    return std::string(usageHead) + words.hexValues + usageCalibrate + words.eventsEnd + usageReport
        + words.reportLanguage + usageReading + words.port + '\n' + words.stops + usageExit;
}

// Builds the text for the system it was compiled for on the first call and keeps it, so the
// reference handed out stays valid and later calls cost nothing.
const std::string &usageText()
{
#ifdef _WIN32
    static const std::string text = usageText(UsageSystem::windows);
#else
    static const std::string text = usageText(UsageSystem::posix);
#endif
    return text;
}

namespace {

// A count has up to twelve digits: 1 to 999999999999.
std::int64_t countOf(const std::string &option, const std::string &text)
{
    // The text is checked before it is converted because std::stoll is lenient: it would read "5x"
    // as 5 and accept a sign or leading blanks. Twelve digits also fit easily in 64 bits, so the
    // conversion cannot throw. The test for empty text is needed since all_of is true of nothing.
    const bool digits = !text.empty() && text.size() <= 12
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that failed the check becomes 0 and so meets the same refusal as a typed "0" or "000".
    // Leading zeros are otherwise harmless: "007" is 7.
    const std::int64_t value = digits ? std::stoll(text) : 0;
    if (value < 1)
        throw UsageError(
            option + " takes a whole number from 1 to 999999999999, not '" + text + "'");
    return value;
}

// Seconds, with decimals: "86400", "0.5". Up to eight whole digits, counted to the millisecond:
// 0.001 to 99999999.999 (about three years).
std::chrono::milliseconds secondsOf(const std::string &option, const std::string &text)
{
    const std::size_t point = text.find('.');
    // Without a point, find gives npos and substr then takes the whole text: "86400" is all whole
    // part.
    const std::string whole = text.substr(0, point);
    // Empty both for "5" and for "5.", which is why the check below looks at the point again.
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // True of an empty part as well, so emptiness is tested separately where it matters.
    const auto isDigits = [](const std::string &part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Needs digits on both sides of a point: "5." and ".5" are refused. So are signs and
    // exponents, and "1.2.3" too, whose fraction "2.3" is not all digits. The length limit on the
    // whole part keeps std::stoll and the multiplication in range; the fraction may be any length,
    // since it is cut below.
    const bool valid = !whole.empty() && whole.size() <= 8 && isDigits(whole) && isDigits(fraction)
        && (point == std::string::npos || !fraction.empty());
    std::int64_t ms = 0;
    if (valid) {
        // The largest result is 99999999 * 1000 + 999 = 99999999999 ms, far within 64 bits.
        ms = std::stoll(whole) * 1000;
        // Padded, then cut to exactly three digits: "5" becomes "5000" and then "500", so "0.5" is
        // 500 ms; no fraction gives "000". Further digits are dropped, not rounded: "1.2399" is
        // 1239 ms.
        const std::string thousandths = (fraction + "000").substr(0, 3);
        ms += std::stoll(thousandths);
    }
    // One test for two cases: text that is not valid left ms at 0, and a valid time below a
    // millisecond, such as "0" or "0.0009", comes to 0 as well.
    if (ms < 1)
        throw UsageError(
            option + " takes a number of seconds from 0.001 to 99999999.999, not '" + text + "'");
    return std::chrono::milliseconds(ms);
}

} // namespace

// Takes the command from the first word, then goes once through the rest, checking each option
// against the command as it is met. Rules that join two options, or count the values, wait until
// after the loop, since the words may come in any order. The first fault throws UsageError, which
// runCli turns into one line and exitUsage. A request for help returns at once, so what follows it
// is not checked.
CliOptions parseCommandLine(const std::vector<std::string> &args)
{
    CliOptions options;
    // Has to come first: args[0] is read right after it.
    if (args.empty())
        throw UsageError("a command is needed");
    const std::string &command = args[0];
    if (command == "--help" || command == "-h") {
        options.command = Command::help;
        return options;
    }
    if (command == "--version") {
        options.command = Command::version;
        return options;
    }
    // Dealt with before the loop because it has no options but help; the checks further down need
    // not consider it.
    if (command == "ports") {
        options.command = Command::ports;
        if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h"))
            options.command = Command::help;
        else if (args.size() > 1)
            throw UsageError("ports takes nothing more, not '" + args[1] + "'");
        return options;
    }
    if (command == "watch")
        options.command = Command::watch;
    else if (command == "calibrate")
        options.command = Command::calibrate;
    else if (command == "events")
        options.command = Command::events;
    else if (command == "report")
        options.command = Command::report;
    else
        throw UsageError("unknown command '" + command + "'");
    const bool watch = options.command == Command::watch;
    const bool events = options.command == Command::events;
    const bool report = options.command == Command::report;

    // Only "--" words are options, so a VALUE such as -105 or - stands as typed.
    bool optionsEnded = false;
    // Words that are not options, in the order typed. How many are allowed depends on the command
    // and is judged after the loop.
    std::vector<std::string> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A copy, because an inline value is cut off it below, while args[i] keeps the word as
        // typed.
        std::string option = args[i];
        // report's -o is the one short option (a log named -o goes after --).
        const bool shortOutput = report && option == "-o";
        // rfind with position 0 looks at the start of the word only, so this asks whether it
        // begins with "--". The ended flag is tested first: after a "--" even "--raw" is a value.
        if (optionsEnded || (option.rfind("--", 0) != 0 && !shortOutput)) {
            if (option == "-h" && !optionsEnded) {
                options.command = Command::help;
                return options;
            }
            values.push_back(option);
            continue;
        }
        // Only the first "--" is swallowed; a second one is already a value by the test above.
        if (option == "--") {
            optionsEnded = true;
            continue;
        }
        // Optional, so that "--title=" (a value, but empty) is told from "--title" (the value is
        // the next word).
        std::optional<std::string> inlineValue;
        // Cut at the first equals sign, so a value may hold more of them: "--title=a=b" gives the
        // title "a=b".
        const std::size_t equals = option.find('=');
        if (equals != std::string::npos) {
            inlineValue = option.substr(equals + 1);
            option.erase(equals);
        }
        // Taking the next word also moves i on, so that the loop does not read the value as a word
        // of its own. A branch must therefore call this once at most. The next word is taken
        // whatever it looks like: "--title --utc" makes "--utc" the title.
        const auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            return args[++i];
        };
        // Called before value() in the branches below, so an option of another command is refused
        // as such, even when its value is missing or wrong.
        const auto only = [&](bool allowed) {
            if (!allowed)
                throw UsageError(option + " is not an option of " + command);
        };

        // Options without a value ask for no inline one: "--raw=1" matches no branch and ends up
        // as an unknown option.
        if (option == "--help" && !inlineValue) {
            options.command = Command::help;
            return options;
        } else if (option == "--port") {
            only(!report);
            options.port = value();
            if (options.port.empty())
                throw UsageError("--port needs a device name");
        } else if (option == "--format") {
            only(watch || events);
            const std::string format = value();
            if (format == "csv")
                options.format = Format::csv;
            else if (format == "jsonl")
                options.format = Format::jsonl;
            else
                throw UsageError("--format is csv or jsonl, not '" + format + "'");
        } else if (option == "--count") {
            only(watch);
            options.count = countOf(option, value());
        } else if (option == "--seconds") {
            only(watch || events);
            options.seconds = secondsOf(option, value());
        } else if (option == "--raw" && !inlineValue) {
            only(watch);
            options.raw = true;
        } else if (option == "--reconnect" && !inlineValue) {
            only(watch);
            options.reconnect = true;
        } else if (option == "--from") {
            only(events);
            options.from = value();
            if (options.from->empty())
                throw UsageError("--from needs a log");
        } else if (option == "--output" || option == "-o") {
            only(report);
            options.output = value();
            if (options.output->empty())
                throw UsageError("-o needs a file");
        } else if (option == "--title") {
            only(report);
            options.title = value();
            if (options.title.empty())
                throw UsageError("--title needs a text");
        } else if (option == "--note") {
            only(report);
            // Notes add up in the order given, whereas a repeated option of the other kinds
            // replaces its earlier value.
            options.notes.push_back(value());
            if (options.notes.back().empty())
                throw UsageError("--note needs a text");
        } else if (option == "--lang") {
            only(report);
            const std::string language = value();
            options.language = languageNamed(language);
            if (!options.language)
                throw UsageError("--lang is ru or en, not '" + language + "'");
        } else if (option == "--bom" && !inlineValue) {
            only(watch);
            options.bom = true;
        } else if (option == "--utc" && !inlineValue) {
            only(watch || events);
            options.utc = true;
        } else if (option == "--timeout") {
            only(options.command == Command::calibrate);
            // The text is kept beside the duration because calibrate's messages quote it: "0.50"
            // is reported as "0.50 s", just as it was typed.
            options.timeoutText = value();
            options.timeout = secondsOf(option, options.timeoutText);
        } else {
            // Names args[i] rather than option, so the message shows the whole word, "--raw=1" and
            // not "--raw". No value was taken on the way here, so i still stands at that word.
            throw UsageError("unknown option '" + args[i] + "'");
        }
    }

    // JSON Lines are UTF-8 without a mark; one would spoil the first line for a JSON parser.
    if (options.bom && options.format != Format::csv)
        throw UsageError("--bom is for --format csv only");
    if ((watch || events) && !values.empty())
        throw UsageError(command + " takes no value, not '" + values.front() + "'");
    // Reading a log ends with the log and copies its times as they stand, so neither this limit
    // nor --utc below would have any effect there; they are refused rather than ignored.
    if (events && options.from && options.seconds)
        throw UsageError("--seconds is for the port, not for --from");
    if (events && options.from && options.utc)
        throw UsageError("--utc is for the port, not for --from");
    if (report) {
        // Refuses none as well as two or more, and makes front() below valid. A lone "-" arrives
        // here as a value and means standard input.
        if (values.size() != 1)
            throw UsageError("report takes one LOG");
        options.log = values.front();
    } else if (options.command == Command::calibrate) {
        if (values.size() != 1)
            throw UsageError("calibrate takes one VALUE");
        // Kept as text: whether it is a number that fits a byte is decided by calibrate, which
        // refuses it with its own message before it opens the port.
        options.value = values.front();
    }
    return options;
}
