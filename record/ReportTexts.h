// SPDX-License-Identifier: MIT
#pragma once

// The words of the report's page in English and in Russian: its phrases, numbers, times,
// lengths of time and counted things, each as a reader of that language writes them. The
// relay's flags keep the device's own captions in both.

#include "LogReader.h"
#include "PlotModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class Language { en, ru };

// "en" or "ru"; none for anything else.
std::optional<Language> languageNamed(std::string_view name);
// The language of a locale's name as the system gives it ("ru_RU.UTF-8", "ru", "en_GB"):
// Russian for Russian, English for anything else (C, POSIX, none).
Language languageOfLocale(std::string_view locale);

class ReportTexts {
public:
    // The fixed phrases.
    enum Phrase {
        title, // before the log's name when no title is given
        logFile,
        timesIn,
        thenIn,
        since,
        timesEachWithOffset,
        from,
        to,
        lengthRow,
        frames,
        runs,
        runsAppended,
        gapsInRecord,
        none,
        trips,
        setpoints,
        calibrationConstant,
        unchanged,
        phasesRow,
        phaseWords,
        oneTrace,
        voltage,
        voltageAxis,
        current,
        currentAxis,
        relayFlags,
        timeAxis,
        phase, // before a phase's letter in a legend
        noRecord,
        readings,
        least,
        greatest,
        when,
        mean,
        relayTrips,
        noTrip,
        began,
        ended,
        lasted,
        flagsColumn,
        timesColumn,
        worstVoltage,
        alreadySetAtStart,
        stillSetAtEnd,
        atLeast,
        acrossGap,
        worstNote,
        chatterNote,
        alreadySetNote,
        throughout,
        changedAt,
        was,
        became,
        lastRowBefore,
        firstRowAfter,
        noRecordFor,
        clockWentBack,
        noFrame,
        leftOut,
        phraseCount,
    };

    explicit ReportTexts(Language language);
    Language language() const { return m_language; }
    const char *htmlLang() const { return m_language == Language::ru ? "ru" : "en"; }

    const char *operator()(Phrase phrase) const;

    // A number with so many decimals: "0.5" or "0,5".
    std::string decimal(double value, int decimals) const;
    // A count, its digits grouped: "7,488" and "172,800"; "7488" and "172 800".
    std::string count(std::int64_t value) const;
    // "3 lines" / "3 строки".
    enum class Noun { line, field, frame, burst, trip, change, gap, time, run, flagChange };
    std::string counted(std::int64_t value, Noun noun) const;
    // "V", "mA": "В", "мА".
    std::string volts(std::int64_t value) const;
    std::string milliamps(std::int64_t value) const;

    // A record's time as a reader of the language writes it, to the millisecond:
    // "2026-12-15 13:00:15.707" / "15.12.2026 13:00:15,707"; with its offset ("UTC+03:00")
    // when asked for.
    std::string time(const RecordTime &time, bool withOffset) const;
    // "UTC+03:00", "UTC".
    static std::string offsetName(int offsetMinutes);
    // "2 h 05 min 07 s", "3.4 s" / "2 ч 05 мин 07 с", "3,4 с".
    std::string length(long long ms) const;
    // A time axis's label.
    std::string tick(const plot::TimeTick &tick, plot::TimeTicks::Label label) const;

    // Why a line is not a row, in the language.
    std::string problem(const LogProblem &problem) const;
    // "3 lines could not be read and are left out; the first, line 1234: ...".
    std::string badLines(std::int64_t count, std::int64_t firstLine, const LogProblem &first) const;
    // "The last line, line 5001, is cut off ...: ...".
    std::string cutOff(std::int64_t line, const LogProblem &problem) const;
    // "and 12 more trips, not listed here".
    std::string more(std::int64_t count, Noun noun) const;
    // "changed 2 times".
    std::string changedTimes(std::int64_t count) const;
    // "usually 0.5 s apart".
    std::string usually(long long ms) const;
    // "None: no two rows more than 2.5 s apart."
    std::string noGap(long long thresholdMs) const;
    // "only 3 bursts too short for one".
    std::string onlyBursts(std::int64_t count) const;
    // "The flags not shown (7 of flag10 to flag16) were never set."
    std::string flagsNotShown(int count) const;
    // "the phase word takes 5 values"
    std::string phaseWordValues() const;

private:
    Language m_language;
};
