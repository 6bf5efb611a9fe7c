// SPDX-License-Identifier: MIT
#include "Report.h"

#include "HtmlText.h"
#include "ReportSvg.h"

#include <algorithm>
#include <array>

using html::escaped;

namespace {

// The whole style sheet, placed in the page by head, so the report needs no second file. The class
// names must match those written by the methods below and by the charts. In print, the table heads
// repeat on each page, and charts and table rows are kept from breaking across two.
const char style[] = R"(
body { font-family: "Liberation Sans", Arial, sans-serif; font-size: 10.5pt; color: #111;
       max-width: 60em; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 16pt; margin: 0 0 0.3em; }
h2 { font-size: 12.5pt; margin: 1.2em 0 0.3em; }
p.notes { margin: 0 0 0.4em; font-size: 11pt; }
p.meta { color: #333; margin: 0.3em 0 0.6em; }
div.warning { border: 1px solid #b71c1c; background: #fff3f0; padding: 0.2em 0.6em;
              margin: 0.5em 0; }
div.warning p { margin: 0.2em 0; }
table { border-collapse: collapse; margin: 0.3em 0; }
th, td { text-align: left; padding: 0.15em 0.8em 0.15em 0; vertical-align: top; }
table.list th, table.list td { border-bottom: 1px solid #ccc; }
td.number, th.number { text-align: right; white-space: nowrap; }
td.time { white-space: nowrap; }
p.note { color: #444; margin: 0.2em 0; }
svg.chart { display: block; width: 100%; height: auto; }
svg text { font-size: 15px; fill: #111; }
svg text.caption { font-size: 15px; font-style: italic; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .frame, svg .tick { stroke: #444; stroke-width: 1; }
svg .series path { stroke-linejoin: round; stroke-linecap: round; }
svg .series path.range { fill-opacity: 0.3; stroke-width: 0.6; stroke-opacity: 0.6; }
svg .series path.mean { fill: none; stroke-width: 1.6; }
svg .setpoint path { fill: none; stroke-width: 1.5; stroke-dasharray: 6 4; }
svg .calibration line { stroke-width: 1; stroke-dasharray: 2 3; }
svg .calibration text { font-size: 13px; }
svg .gap { fill: #e4e4e4; }
svg text.gap-label { fill: #555; font-size: 13px; }
svg .band-row { fill: #f4f4f4; }
@media print {
  @page { size: A4; margin: 12mm; }
  body { max-width: none; margin: 0; padding: 0; font-size: 9.5pt; }
  h2 { break-after: avoid; }
  thead { display: table-header-group; }
  svg.chart, tr { break-inside: avoid; }
}
)";

// One page, written in the language of its texts.
class Page {
public:
    // Keeps references to summary and options, so both must outlive the page. Times are shown with
    // their offset as soon as the record lists more than one, because a bare local time could then
    // be ambiguous.
    Page(const RecordSummary &summary, const ReportOptions &options)
        : s(summary)
        , o(options)
        , t(options.language)
        , m_withOffset(summary.offsets.size() > 1)
    {
    }

    // Builds the page from top to bottom by appending to m_html, and can be called once, since end
    // moves the text out. A record without frames stops after the warnings: its extremes, readings
    // and charts would have nothing behind them.
    std::string make()
    {
        head();
        heading();
        warnings();
        if (s.frames == 0) {
            add("<p>" + escaped(s.rows == 0 ? t(ReportTexts::noFrame) : t.onlyBursts(s.rows))
                + "</p>\n");
            return end();
        }
        summaryTable();
        charts();
        readings();
        trips();
        calibrations();
        gaps();
        return end();
    }

private:
    // Takes finished markup and escapes nothing. Text from the log, the options or the
    // translations has to pass through escaped before it gets here.
    void add(const std::string &text) { m_html += text; }

    std::string end()
    {
        add("</body>\n</html>\n");
        return std::move(m_html);
    }

    // Already escaped, so callers put the result straight into the markup; escaping it again would
    // garble any entity in it.
    std::string time(const RecordTime &when) const { return escaped(t.time(when, m_withOffset)); }

    std::string title() const
    {
        // Returned unescaped: heading and head each escape it where they use it.
        return o.title.empty() ? std::string(t(ReportTexts::title)) + ": " + o.logName : o.title;
    }

    // Escapes the heading but not the value, which may be markup. Callers must escape the value
    // themselves, and must not escape the heading beforehand.
    static std::string row(const std::string &heading, const std::string &value)
    {
        return "<tr><th>" + escaped(heading) + "</th><td>" + value + "</td></tr>";
    }

    void more(std::int64_t count, std::size_t listed, ReportTexts::Noun noun)
    {
        // count is the full number and listed the length of the capped table: 620 found with 500
        // listed gives a note about 120 more. When the table holds them all, nothing is added.
        if (count > std::int64_t(listed))
            add("<p class=\"note\">" + escaped(t.more(count - std::int64_t(listed), noun))
                + "</p>\n");
    }

    void head()
    {
        // The character set is declared before the title, which may hold letters outside ASCII.
        // The policy has to allow inline styles, or the style sheet placed below it would be
        // ignored.
        add(std::string("<!DOCTYPE html>\n<html lang=\"") + t.htmlLang()
            + "\">\n<head>\n<meta charset=\"utf-8\">\n"
              // Nothing runs and nothing is fetched: the page is all there is.
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
              "style-src 'unsafe-inline'\">\n<title>"
            + escaped(title()) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n");
    }

    // The title, the notes, the log, and the time zone the times are in, named once.
    void heading()
    {
        add("<h1>" + escaped(title()) + "</h1>\n");
        if (!o.notes.empty()) {
            // Each note is escaped before it is joined to the others, so the line breaks between
            // them remain markup.
            std::string notes;
            for (const std::string &note : o.notes)
                notes += (notes.empty() ? "" : "<br>") + escaped(note);
            add("<p class=\"notes\">" + notes + "</p>\n");
        }
        std::string meta = escaped(t(ReportTexts::logFile)) + ": " + escaped(o.logName) + ".";
        if (!s.offsets.empty()) {
            meta += std::string(" ") + t(ReportTexts::timesIn) + ' '
                + ReportTexts::offsetName(s.offsets.front().offsetMinutes);
            // Names the first offset and at most five changes after it, which keeps the paragraph
            // short for a record that switches often.
            const std::size_t named = std::min<std::size_t>(s.offsets.size(), 6);
            for (std::size_t i = 1; i < named; ++i)
                meta += std::string(", ") + t(ReportTexts::thenIn) + ' '
                    + ReportTexts::offsetName(s.offsets[i].offsetMinutes) + " ("
                    + t(ReportTexts::since) + ' ' + time(s.offsets[i].at) + ")";
            // offsetChanges counts the changes left out of the list too, so the total of offsets
            // is one more than it. Seven changes make eight offsets, six are named and the
            // ellipsis appears; five changes make six, and it does not.
            if (s.offsetChanges + 1 > std::int64_t(named))
                meta += ", \u2026";
            if (m_withOffset)
                meta += std::string("; ") + t(ReportTexts::timesEachWithOffset);
            meta += ".";
        }
        add("<p class=\"meta\">" + meta + "</p>\n");
    }

    // What was left out of the log, said before anything is shown of it.
    void warnings()
    {
        if (!s.skipped.any())
            return;
        add("<div class=\"warning\">");
        if (s.skipped.badLines > 0)
            add("<p>"
                + escaped(
                    t.badLines(s.skipped.badLines, s.skipped.firstBadLine, s.skipped.firstProblem))
                + "</p>");
        // Line number 0 stands for no cut-off line, so the paragraph is written only for a
        // positive one.
        if (s.skipped.cutOffLine > 0)
            add("<p>" + escaped(t.cutOff(s.skipped.cutOffLine, s.skipped.cutOffProblem)) + "</p>");
        add("</div>\n");
    }

    void summaryTable()
    {
        // A setpoint that did not move is shown as one value. Otherwise the unit is written once,
        // after the upper end: 180 and 190 give the plain number 180, a dash, then 190 with its
        // unit.
        const auto range = [this](std::int64_t low, std::int64_t high) {
            return low == high ? t.volts(low) : std::to_string(low) + "\u2013" + t.volts(high);
        };
        add("<table class=\"summary\">");
        add(row(t(ReportTexts::from), time(s.earliest)));
        add(row(t(ReportTexts::to), time(s.latest)));
        // These are the least and greatest times over all rows rather than the first and last, so
        // the length cannot be negative even if the clock went back.
        add(row(t(ReportTexts::lengthRow), escaped(t.length(s.latest.ms() - s.earliest.ms()))));
        std::string frames = escaped(t.count(s.frames));
        // Rows beyond the frames are bursts too short to hold one: 1000 rows with 990 frames add a
        // note of 10 bursts.
        if (s.rows > s.frames)
            frames
                += " (+ " + escaped(t.counted(s.rows - s.frames, ReportTexts::Noun::burst)) + ")";
        if (s.usualStepMs > 0)
            frames += ", " + escaped(t.usually(s.usualStepMs));
        add(row(t(ReportTexts::frames), frames));
        if (s.runs > 1)
            add(row(t(ReportTexts::runs),
                std::to_string(s.runs) + ", " + escaped(t(ReportTexts::runsAppended))));
        // Uses the running count and total rather than the table, so gaps beyond the table's limit
        // are included.
        add(row(t(ReportTexts::gapsInRecord),
            s.gapCount == 0 ? escaped(t(ReportTexts::none))
                            : escaped(t.count(s.gapCount) + ", " + t.length(s.gapMs))));
        add(row(t(ReportTexts::trips),
            escaped(t.count(s.tripCount) + " ("
                + t.counted(s.flagChanges, ReportTexts::Noun::flagChange) + ")")));
        add(row(t(ReportTexts::setpoints),
            "Umin " + escaped(range(s.uminLow, s.uminHigh)) + ", Umax "
                + escaped(range(s.umaxLow, s.umaxHigh))));
        add(row(t(ReportTexts::calibrationConstant),
            std::to_string(s.firstCalibration) + ", "
                + escaped(s.calibrationCount == 0 ? std::string(t(ReportTexts::unchanged))
                                                  : t.changedTimes(s.calibrationCount))));
        std::string phases;
        // Follows the choice the plot model made, so that the summary describes the same division
        // into phases that the charts draw.
        if (s.picture.perPhase) {
            std::string letters, words;
            const auto order = s.slots.byWord();
            // Letters and words are collected in one loop, so the first letter belongs to the
            // first word, and so on.
            for (int i = 0; i < s.slots.used(); ++i) {
                const std::int64_t word = s.slots.word(order[std::size_t(i)]);
                letters += (i ? ", " : "") + phases::label(word);
                words += (i ? ", " : "") + std::to_string(word);
            }
            phases = escaped(letters + " (" + t(ReportTexts::phaseWords) + ' ' + words + ")");
        } else {
            phases = escaped(std::string(t(ReportTexts::oneTrace)) + ": " + t.phaseWordValues());
        }
        add(row(t(ReportTexts::phasesRow), phases));
        add("</table>\n");
    }

    void charts()
    {
        // The axis asks for the offset at each instant, so that tick labels agree with the local
        // times written in the log even after the offset changes.
        const plot::TimeTicks ticks
            = plot::timeTicks(s.picture.axis, [this](long long ms) { return s.offsetAt(ms); });
        const ReportCharts charts(s.picture, ticks, t);
        add("<h2>" + escaped(t(ReportTexts::voltage)) + "</h2>\n" + charts.voltage());
        add("<h2>" + escaped(t(ReportTexts::current)) + "</h2>\n" + charts.current());
        int shown = 0;
        // charts.flags reports through shown how many flags it drew. The note below reads it, so
        // this call has to be finished first.
        add("<h2>" + escaped(t(ReportTexts::relayFlags)) + "</h2>\n" + charts.flags(&shown));
        if (shown < relayFlagCount)
            add("<p class=\"note\">" + escaped(t.flagsNotShown(relayFlagCount - shown)) + "</p>\n");
    }

    // The phases' slots in the order of their words; the one slot of all frames otherwise.
    std::vector<int> slots() const
    {
        std::vector<int> order;
        // -1 is not an index. Code that walks this list must test for a negative slot and take the
        // figures over all frames instead of indexing the phase arrays.
        if (!s.picture.perPhase)
            return { -1 };
        const auto byWord = s.slots.byWord();
        for (int i = 0; i < s.slots.used(); ++i)
            order.push_back(byWord[std::size_t(i)]);
        return order;
    }

    std::string phaseName(int slot) const
    {
        // Starts with a comma because it is appended to the name of the quantity; for the slot of
        // all frames it is empty and the name stands alone.
        return slot < 0
            ? std::string()
            : std::string(", ") + t(ReportTexts::phase) + ' ' + phases::label(s.slots.word(slot));
    }

    // Writes one table with all the voltage rows first and then the current rows, each group in
    // the order given by slots.
    void readings()
    {
        add("<h2>" + escaped(t(ReportTexts::readings))
            + "</h2>\n<table class=\"list readings\"><thead><tr><th></th><th class=\"number\">"
            + escaped(t(ReportTexts::least)) + "</th><th>" + escaped(t(ReportTexts::when))
            + "</th><th class=\"number\">" + escaped(t(ReportTexts::greatest)) + "</th><th>"
            + escaped(t(ReportTexts::when)) + "</th><th class=\"number\">"
            + escaped(t(ReportTexts::mean)) + "</th></tr></thead>");
        const auto statistics = [this](const std::string &what, const ReadingStats &stats,
                                    bool volts) {
            const auto value = [&](std::int64_t v) {
                return volts ? t.volts(v) : t.milliamps(v);
            };
            // Formats a zero and drops its first character, which leaves the separator and the
            // unit in the page's language. The mean needs the unit by itself because it is printed
            // with one decimal, while volts and milliamps take whole numbers.
            const std::string unit = volts ? t.volts(0).substr(1) : t.milliamps(0).substr(1);
            add("<tr><th>" + escaped(what) + "</th><td class=\"number\">"
                + escaped(value(stats.low)) + "</td><td class=\"time\">" + time(stats.lowAt)
                + "</td><td class=\"number\">" + escaped(value(stats.high))
                + "</td><td class=\"time\">" + time(stats.highAt) + "</td><td class=\"number\">"
                + escaped(t.decimal(stats.mean(), 1) + unit) + "</td></tr>");
        };
        for (bool volts : { true, false }) {
            for (int slot : slots()) {
                // The outer choice is between all frames and one phase, the inner one between
                // voltage and current. Only the second branch indexes by slot, so -1 never reaches
                // an array.
                const ReadingStats &stats = slot < 0
                    ? (volts ? s.voltageOfAll : s.currentOfAll)
                    : (volts ? s.voltage : s.current)[std::size_t(slot)];
                statistics(t(volts ? ReportTexts::voltage : ReportTexts::current) + phaseName(slot),
                    stats, volts);
            }
        }
        add("</table>\n");
    }

    // The worst voltage of a phase during a trip: the highest for Umax, the lowest for Umin.
    std::string worst(const Trip &trip, const Extremes &voltage, int slot) const
    {
        // No frame of this phase came during the trip, so low and high hold no reading; a dash
        // keeps the column in place.
        if (voltage.frames == 0)
            return "<td class=\"number\">\u2014</td>";
        // The phase the trip is about: the one its Umax or Umin flag names, or, for a trip of
        // the Перекос flags alone, those they name.
        bool umax = false, umin = false;
        std::array<bool, phases::count> byVoltage {}, byImbalance {};
        // The first nine flags run in threes: 0 to 2 are Umax, 3 to 5 Umin and 6 to 8 imbalance,
        // each for phases 1 to 3. Flag 4 therefore sets umin and marks index 1 of byVoltage, which
        // is phase word 2. Higher flags do not affect this cell.
        for (int flag = 0; flag < 9; ++flag) {
            if (!trip.flags[std::size_t(flag)])
                continue;
            umax = umax || flag < 3;
            umin = umin || (flag >= 3 && flag < 6);
            (flag < 6 ? byVoltage : byImbalance)[std::size_t(flag % 3)] = true;
        }
        // A voltage flag takes precedence: with flags 0 and 7 set, phase 1 is named and phase 2 is
        // not.
        const std::array<bool, phases::count> &names = umax || umin ? byVoltage : byImbalance;
        // Without a phase slot the word is 0, which fails the range test below, so the single
        // column of all frames is never highlighted.
        const std::int64_t word = slot >= 0 ? s.slots.word(slot) : 0;
        const bool named = word >= 1 && word <= phases::count && names[std::size_t(word - 1)];
        // With Umax flags alone the highest voltage is shown with an up arrow, with Umin flags
        // alone the lowest with a down arrow. When both kinds or neither were set, no single end
        // is the worst, so the whole range is given, or one value if both ends are equal.
        const std::string text = umax && !umin ? "\u2191" + t.volts(voltage.high)
            : umin && !umax                    ? "\u2193" + t.volts(voltage.low)
            : voltage.low == voltage.high
            ? t.volts(voltage.low)
            : std::to_string(voltage.low) + "\u2013" + t.volts(voltage.high);
        return std::string("<td class=\"number") + (named ? " named" : "") + "\">"
            + (named ? "<b>" + escaped(text) + "</b>" : escaped(text)) + "</td>";
    }

    // Writes one row for each listed trip, with the flags it involved and a voltage cell for each
    // phase. Without trips a sentence takes the place of the table and its notes.
    void trips()
    {
        add("<h2>" + escaped(t(ReportTexts::relayTrips)) + "</h2>\n");
        if (s.tripCount == 0) {
            add("<p>" + escaped(t(ReportTexts::noTrip)) + "</p>\n");
            return;
        }
        // Taken once and used for the column span, the second head row and the cells of each trip,
        // which keeps the voltages under their own phase.
        const std::vector<int> order = slots();
        std::string head = "<table class=\"list trips\"><thead><tr><th rowspan=\"2\">"
            + escaped(t(ReportTexts::began)) + "</th><th rowspan=\"2\">"
            + escaped(t(ReportTexts::ended)) + "</th><th rowspan=\"2\" class=\"number\">"
            + escaped(t(ReportTexts::lasted)) + "</th><th rowspan=\"2\">"
            + escaped(t(ReportTexts::flagsColumn)) + "</th><th rowspan=\"2\" class=\"number\">"
            + escaped(t(ReportTexts::timesColumn)) + "</th><th colspan=\""
            + std::to_string(order.size()) + "\" class=\"number\">"
            + escaped(t(ReportTexts::worstVoltage)) + "</th></tr><tr>";
        for (int slot : order)
            head += "<th class=\"number\">"
                + (slot < 0 ? std::string() : escaped(phases::label(s.slots.word(slot)))) + "</th>";
        add(head + "</tr></thead>");
        bool anyBefore = false;
        for (const Trip &trip : s.trips) {
            // Remembers whether a listed trip was already on at the start, so that the note
            // explaining it appears below the table only when a row needs it.
            anyBefore = anyBefore || trip.beganBefore;
            std::string flags;
            for (int flag = 0; flag < relayFlagCount; ++flag) {
                if (trip.flags[std::size_t(flag)])
                    flags += (flags.empty() ? "" : ", ") + relayFlagName(flag);
            }
            // A clock set back during the trip leaves its length unknown.
            std::string lasted = trip.lengthMs() < 0 ? "\u2014" : t.length(trip.lengthMs());
            // A trip cut off by either end of the record lasted at least the time seen. An unknown
            // length stays a bare dash, as "at least" would mean nothing before it.
            if ((trip.beganBefore || trip.stillSet) && trip.lengthMs() >= 0)
                lasted = std::string(t(ReportTexts::atLeast)) + ' ' + lasted;
            // A trip already set at the start still shows the time it was first seen, under the
            // remark. One still set at the end shows the remark instead of an end time.
            std::string row = "<tr class=\"trip\"><td class=\"time\">"
                + (trip.beganBefore ? escaped(t(ReportTexts::alreadySetAtStart)) + "<br>" : "")
                + time(trip.begin) + "</td><td class=\"time\">"
                + (trip.stillSet ? escaped(t(ReportTexts::stillSetAtEnd)) : time(trip.end))
                + "</td><td class=\"number\">" + escaped(lasted)
                + (trip.acrossGap ? "<br>(" + escaped(t(ReportTexts::acrossGap)) + ")" : "")
                + "</td><td class=\"flags\">" + escaped(flags) + "</td><td class=\"number\">"
                + escaped(t.count(trip.times)) + "</td>";
            // A negative slot takes the trip's voltage over all frames; worst receives the slot as
            // well, to find out whether the flags name that phase.
            for (int slot : order)
                row += worst(
                    trip, slot < 0 ? trip.voltageOfAll : trip.voltage[std::size_t(slot)], slot);
            add(row + "</tr>");
        }
        add("</table>\n");
        more(s.tripCount, s.trips.size(), ReportTexts::Noun::trip);
        add("<p class=\"note\">" + escaped(t(ReportTexts::worstNote)) + "</p>\n<p class=\"note\">"
            + escaped(t(ReportTexts::chatterNote)) + "</p>\n");
        if (anyBefore)
            add("<p class=\"note\">" + escaped(t(ReportTexts::alreadySetNote)) + "</p>\n");
    }

    void calibrations()
    {
        add("<h2>" + escaped(t(ReportTexts::calibrationConstant)) + "</h2>\n");
        // With no change counted, the first frame's constant held for the whole record, so one
        // sentence says it.
        if (s.calibrationCount == 0) {
            add("<p>" + std::to_string(s.firstCalibration) + ' '
                + escaped(t(ReportTexts::throughout)) + "</p>\n");
            return;
        }
        add("<table class=\"list calibration\"><thead><tr><th>" + escaped(t(ReportTexts::changedAt))
            + "</th><th class=\"number\">" + escaped(t(ReportTexts::was))
            + "</th><th class=\"number\">" + escaped(t(ReportTexts::became))
            + "</th></tr></thead>");
        for (const CalibrationChange &change : s.calibrations)
            add("<tr><td class=\"time\">" + time(change.at) + "</td><td class=\"number\">"
                + std::to_string(change.from) + "</td><td class=\"number\">"
                + std::to_string(change.to) + "</td></tr>");
        add("</table>\n");
        // The table stops growing at its limit while calibrationCount goes on, and the difference
        // is told here.
        more(s.calibrationCount, s.calibrations.size(), ReportTexts::Noun::change);
    }

    void gaps()
    {
        add("<h2>" + escaped(t(ReportTexts::gapsInRecord)) + "</h2>\n");
        if (s.gapCount == 0) {
            // States the threshold used, because it depends on the record's own pace and tells the
            // reader how long a silence could go unlisted.
            add("<p>" + escaped(t.noGap(s.gapThresholdMs)) + "</p>\n");
            return;
        }
        add("<table class=\"list gaps\"><thead><tr><th>" + escaped(t(ReportTexts::lastRowBefore))
            + "</th><th>" + escaped(t(ReportTexts::firstRowAfter)) + "</th><th class=\"number\">"
            + escaped(t(ReportTexts::noRecordFor)) + "</th></tr></thead>");
        for (const RecordGap &gap : s.gaps) {
            // Negative when the clock went back: -3000 is shown as the clock having gone back,
            // with the length of 3000 ms turned positive.
            const long long length = gap.lengthMs();
            add("<tr><td class=\"time\">" + time(gap.before) + "</td><td class=\"time\">"
                + time(gap.after) + "</td><td class=\"number\">"
                + escaped(length < 0
                        ? std::string(t(ReportTexts::clockWentBack)) + ' ' + t.length(-length)
                        : t.length(length))
                + "</td></tr>");
        }
        add("</table>\n");
        more(s.gapCount, s.gaps.size(), ReportTexts::Noun::gap);
    }

    const RecordSummary &s;
    const ReportOptions &o;
    // Chosen from the language in the options; the page's words, numbers and units all come
    // through it, so they stay in one language.
    const ReportTexts t;
    const bool m_withOffset; // the record was written in more than one offset
    std::string m_html;
};

} // namespace

std::string htmlReport(const RecordSummary &summary, const ReportOptions &options)
{
    // The page lives for this one expression, so its references to summary and options need to
    // hold no longer than the call.
    return Page(summary, options).make();
}
