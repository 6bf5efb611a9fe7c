// SPDX-License-Identifier: MIT
#include "ReportTexts.h"

#include "Timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Supplies the report's wording in English or Russian: fixed phrases, counted nouns, numbers with
// units, times, and whole sentences about bad lines, gaps and flags. Phrases and nouns sit in
// tables read by the value of an enumerator, so the order of a table is part of its meaning. The
// longer sentences are built from the smaller methods: count() groups digits, counted() adds the
// right form of a noun, and problem() words a fault for badLines() and cutOff(). The language
// chosen at construction is the one state the methods share.
struct Pair {
    const char *en;
    const char *ru;
};

// The fixed phrases, in the order of ReportTexts::Phrase.
const Pair phrases[] = {
    { "Relay record", "Журнал реле" },
    { "Log", "Файл журнала" },
    { "Times are", "Время указано в" },
    { "then", "затем в" },
    { "from", "с" },
    { "each time on this page carries its offset",
        "у каждого времени на странице указано смещение" },
    { "From", "Начало" },
    { "To", "Конец" },
    { "Length", "Продолжительность" },
    { "Frames", "Кадров" },
    { "Runs", "Запусков записи" },
    { "appended one after another in the file", "дописаны в файл один за другим" },
    { "Gaps in the record", "Перерывы в записи" },
    { "none", "нет" },
    { "Relay trips", "Срабатываний реле" },
    { "Setpoints", "Уставки" },
    { "Calibration constant", "Калибровочная константа" },
    { "unchanged", "не менялась" },
    { "Phases", "Фазы" },
    { "phase words", "значения слова фазы" },
    { "one trace", "одна кривая" },
    { "Voltage", "Напряжение" },
    { "voltage (V)", "напряжение, В" },
    { "Current", "Ток" },
    { "current (mA)", "ток, мА" },
    { "Relay flags", "Флаги реле" },
    { "time", "время" },
    { "phase", "фаза" },
    { "no record", "нет записи" },
    { "Readings", "Показания" },
    { "least", "наименьшее" },
    { "greatest", "наибольшее" },
    { "at", "когда" },
    { "mean", "среднее" },
    { "Relay trips", "Срабатывания реле" },
    { "No relay flag was set at any time.", "Ни один флаг реле не устанавливался." },
    { "began", "начало" },
    { "ended", "конец" },
    { "lasted", "длительность" },
    { "flags", "флаги" },
    { "times", "раз" },
    { "worst voltage", "худшее напряжение" },
    { "already set when the record began", "уже был при начале записи" },
    { "still set at the end of the record", "не снят к концу записи" },
    { "at least", "не меньше" },
    { "a gap in the record during it", "во время него перерыв в записи" },
    { "Worst voltage: \u2191 the highest of the phase during the trip (Umax), \u2193 the lowest "
      "(Umin); for other flags least \u2013 greatest; \u2014 no frame of that phase during it. "
      "Bold: the phase its Umax or Umin flag names (for a trip of the Перекос flags alone, "
      "the phases they name).",
        "Худшее напряжение: \u2191 наибольшее по фазе за время срабатывания (Umax), "
        "\u2193 наименьшее (Umin); для остальных флагов \u2014 от наименьшего до наибольшего; "
        "\u2014 за это время кадров этой фазы не было. Жирным \u2014 фаза, названная флагом "
        "Umax или Umin (а если сработал только \u00abПерекос\u00bb \u2014 названные им фазы)." },
    { "A trip whose flags are set again within 5 s of clearing is the same trip, chattering: "
      "its row counts the times.",
        "Если те же флаги снова устанавливаются в течение 5 с после снятия, это то же "
        "срабатывание (дребезг): в его строке указано, сколько раз." },
    { "\u201calready set when the record began\u201d: the flag was set in the first frame; the "
      "relay had tripped before the record began.",
        "\u00abуже был при начале записи\u00bb: флаг установлен в первом кадре \u2014 реле "
        "сработало раньше, чем началась запись." },
    { "throughout.", "на протяжении всей записи." },
    { "time", "время" },
    { "from", "было" },
    { "to", "стало" },
    { "last row before", "последняя строка до" },
    { "first row after", "первая строка после" },
    { "no record for", "без записи" },
    { "the clock went back", "часы переведены назад на" },
    { "The record holds no frame.", "В журнале нет ни одного кадра." },
    { "left out", "пропущены" },
};
// Catches a missing or surplus phrase at compile time, but not two in the wrong order: those would
// compile and print each other's words. A new phrase goes at the same place here and in the enum.
static_assert(std::size(phrases) == ReportTexts::phraseCount, "a phrase without its words");

// The Russian form of a noun after a number: 1 строка, 2 строки, 5 строк, 21 строка, 11 строк.
const char *russianForm(std::int64_t n, const char *one, const char *few, const char *many)
{
    // The form depends on the last two digits alone; the sign is dropped so that the remainders
    // are not negative.
    const std::int64_t lastTwo = std::llabs(n) % 100;
    const std::int64_t last = lastTwo % 10;
    // Has to come before the tests of the last digit: 11 ends in 1 and 12 in 2, yet both take the
    // form for many. 111 does too, as its last two digits are 11.
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    // 22 and 104 end up here. What remains, a last digit of 0 or 5 to 9, takes the form for many,
    // and so does zero itself.
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

// A noun's forms: two for English, three for Russian, where russianForm() chooses. The type shares
// its name with the enum ReportTexts::Noun, so members of ReportTexts have to write ::Noun to
// reach it.
struct Noun {
    const char *one, *many; // English
    const char *ruOne, *ruFew, *ruMany;
};

// In the order of ReportTexts::Noun.
const Noun nouns[] = {
    { "line", "lines", "строка", "строки", "строк" },
    { "field", "fields", "поле", "поля", "полей" },
    { "frame", "frames", "кадр", "кадра", "кадров" },
    { "burst", "bursts", "пакет", "пакета", "пакетов" },
    { "trip", "trips", "срабатывание", "срабатывания", "срабатываний" },
    { "change", "changes", "изменение", "изменения", "изменений" },
    { "gap", "gaps", "перерыв", "перерыва", "перерывов" },
    { "time", "times", "раз", "раза", "раз" },
    { "run", "runs", "запуск", "запуска", "запусков" },
    { "flag change", "flag changes", "изменение флагов", "изменения флагов", "изменений флагов" },
};

} // namespace

// Matches the exact lower-case codes and nothing else: "RU" or "ru_RU" gives no value, leaving the
// caller to decide what to do with an unknown name. Locale names go through languageOfLocale()
// instead.
std::optional<Language> languageNamed(std::string_view name)
{
    if (name == "en")
        return Language::en;
    if (name == "ru")
        return Language::ru;
    return std::nullopt;
}

Language languageOfLocale(std::string_view locale)
{
    // Lowers ASCII letters by hand, so the result does not depend on the C locale in force.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    // The letters "ru" are not enough, as another name might begin with them: they must end the
    // name, be followed by a separator, or begin the word "Russian". So "ru", "RU-ru",
    // "ru_RU.UTF-8" and "Russian_Russia.1251" are Russian, while "run" is not. The size is tested
    // first, so the indexing stays inside the view.
    if (locale.size() >= 2 && lower(locale[0]) == 'r' && lower(locale[1]) == 'u'
        && (locale.size() == 2 || locale[2] == '_' || locale[2] == '-' || locale[2] == '.'
            || locale[2] == '@' || locale.substr(0, 7) == "Russian"))
        return Language::ru;
    // English is the fallback for other locales, for "C" and for an empty name.
    return Language::en;
}

ReportTexts::ReportTexts(Language language)
    : m_language(language)
{
}

// The phrase is used as an index without a check, so phraseCount itself must not be passed. The
// result points to a string literal and stays valid after this object is gone.
const char *ReportTexts::operator()(Phrase phrase) const
{
    const Pair &pair = phrases[phrase];
    return m_language == Language::ru ? pair.ru : pair.en;
}

std::string ReportTexts::decimal(double value, int decimals) const
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (m_language == Language::ru) {
        for (char &c : out) {
            if (c == '.')
                c = ',';
        }
    }
    return out;
}

std::string ReportTexts::count(std::int64_t value) const
{
    // The sign is taken off first and put back at the end, so the grouping below deals with digits
    // alone and cannot put a separator right after a minus.
    std::string digits = std::to_string(std::llabs(value));
    // In English from four digits with a comma; in Russian from five, with a no-break space.
    const bool ru = m_language == Language::ru;
    // 1234 becomes "1,234" in English but stays "1234" in Russian, where grouping starts at 12345.
    // The no-break space keeps such a number on one line.
    if (digits.size() >= (ru ? 5u : 4u)) {
        const std::string separator = ru ? "\u00a0" : ",";
        // Works from the right, so an insertion does not shift the places still to come: for
        // 1234567 it inserts at 4, then at 1, giving 1,234,567. The test for more than 3 ends the
        // loop at 0 instead of letting the unsigned index wrap.
        for (std::size_t at = digits.size() - 3; at > 0; at = at > 3 ? at - 3 : 0)
            digits.insert(at, separator);
    }
    return (value < 0 ? "-" : "") + digits;
}

// A number with its noun in the form it demands: 21 frames are "21 frames" in English but "21
// кадр" in Russian, where the last digits decide. The form is chosen from the value itself, not
// from the grouped text.
std::string ReportTexts::counted(std::int64_t value, Noun noun) const
{
    const ::Noun &words = nouns[int(noun)];
    if (m_language == Language::ru)
        return count(value) + ' ' + russianForm(value, words.ruOne, words.ruFew, words.ruMany);
    return count(value) + ' ' + (value == 1 ? words.one : words.many);
}

// Digits are not grouped here, unlike in count(). The no-break space holds number and unit
// together when a line wraps.
std::string ReportTexts::volts(std::int64_t value) const
{
    return std::to_string(value) + (m_language == Language::ru ? "\u00a0В" : "\u00a0V");
}

std::string ReportTexts::milliamps(std::int64_t value) const
{
    return std::to_string(value) + (m_language == Language::ru ? "\u00a0мА" : "\u00a0mA");
}

std::string ReportTexts::offsetName(int offsetMinutes)
{
    // A zero offset is given as plain UTC, without +00:00.
    if (offsetMinutes == 0)
        return "UTC";
    char text[32];
    // Hours and minutes are split from the magnitude and the sign is printed apart from them.
    // Dividing a negative offset would give a negative remainder as well, and -30 would lose its
    // sign in the hours; this way it becomes UTC-00:30, and 330 becomes UTC+05:30.
    const int magnitude = std::abs(offsetMinutes);
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offsetMinutes < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60);
    return text;
}

std::string ReportTexts::time(const RecordTime &when, bool withOffset) const
{
    // The offset is added before the instant is split into calendar fields, so a change of day,
    // month or year comes out right: 23:30 UTC at +60 minutes is 00:30 on the next day.
    const CivilTime c = civilTimeOf(when.ms() + when.offsetMinutes * 60000LL);
    char text[96];
    if (m_language == Language::ru)
        std::snprintf(text, sizeof text, "%02lld.%02lld.%04lld %02lld:%02lld:%02lld,%03lld", c.day,
            c.month, c.year, c.hour, c.minute, c.second, c.ms);
    else
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", c.year,
            c.month, c.day, c.hour, c.minute, c.second, c.ms);
    // Without the offset the text does not tell which zone it is in, so a caller leaving it out
    // has to say so elsewhere on the page.
    return withOffset ? std::string(text) + ' ' + offsetName(when.offsetMinutes) : text;
}

std::string ReportTexts::length(long long ms) const
{
    const bool ru = m_language == Language::ru;
    // Under a minute the tenths are kept: 1500 ms is "1.5 s". Negative lengths take this branch as
    // well.
    if (ms < 60000)
        return decimal(ms / 1000.0, 1) + (ru ? "\u00a0с" : "\u00a0s");
    // From a minute on, fractions of a second are cut off, not rounded: 125900 ms is 125 s, shown
    // as "2 min 05 s".
    const long long s = ms / 1000;
    char text[96];
    // The larger the length, the coarser its last unit: 3725 s is "1 h 02 min 05 s", but 90061 s
    // is "1 d 1 h 01 min", with the seconds dropped. The two formats in each branch share one list
    // of arguments, so both must take the same values in the same order.
    if (s < 3600)
        std::snprintf(text, sizeof text,
            ru ? "%lld\u00a0мин %02lld\u00a0с" : "%lld\u00a0min %02lld\u00a0s", s / 60, s % 60);
    else if (s < 86400)
        std::snprintf(text, sizeof text,
            ru ? "%lld\u00a0ч %02lld\u00a0мин %02lld\u00a0с"
               : "%lld\u00a0h %02lld\u00a0min %02lld\u00a0s",
            s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text,
            ru ? "%lld\u00a0сут %lld\u00a0ч %02lld\u00a0мин"
               : "%lld\u00a0d %lld\u00a0h %02lld\u00a0min",
            s / 86400, s / 3600 % 24, s / 60 % 60);
    return text;
}

std::string ReportTexts::tick(const plot::TimeTick &tick, plot::TimeTicks::Label label) const
{
    const CivilTime &c = tick.local;
    char text[64];
    // The tick carries its local calendar fields, so no offset is applied here. The same label is
    // used for a whole axis. A new kind of label needs a case of its own, since text is filled
    // nowhere else.
    switch (label) {
    case plot::TimeTicks::dayAndMinutes:
        // The order of day and month differs by language: 5 March at 14:00 is "05.03 14:00" in
        // Russian and "03-05 14:00" in English, matching the dates written by time().
        if (m_language == Language::ru)
            std::snprintf(
                text, sizeof text, "%02lld.%02lld %02lld:%02lld", c.day, c.month, c.hour, c.minute);
        else
            std::snprintf(
                text, sizeof text, "%02lld-%02lld %02lld:%02lld", c.month, c.day, c.hour, c.minute);
        break;
    case plot::TimeTicks::minutes:
        std::snprintf(text, sizeof text, "%02lld:%02lld", c.hour, c.minute);
        break;
    case plot::TimeTicks::seconds:
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", c.hour, c.minute, c.second);
        break;
    }
    return text;
}

// English wording comes from describe(); the Russian is kept here, a case for each kind. The
// results have no full stop, because badLines() adds one and cutOff() puts them in brackets.
std::string ReportTexts::problem(const LogProblem &p) const
{
    if (m_language == Language::en)
        return describe(p);
    // The offending text in Russian quotation marks, built up front because several cases use it;
    // the others ignore it.
    const std::string text = "\u00ab" + p.text + "\u00bb";
    switch (p.kind) {
    case LogProblem::emptyLog:
        return "журнал пуст";
    case LogProblem::noHeaderColumn:
        return "это не журнал relaymon: в заголовке нет столбца " + p.column;
    case LogProblem::columnTwice:
        return "в заголовке дважды столбец " + p.column;
    case LogProblem::fieldCount:
        // The number found agrees with its noun while the expected one stands alone: 5 fields
        // against 25 read "5 полей, а в заголовке 25".
        return counted(p.count, Noun::field) + ", а в заголовке " + count(p.expected);
    case LogProblem::rowBeforeHeader:
        return "строка CSV, перед которой нет заголовка";
    case LogProblem::lineTooLong:
        return "строка длиннее " + count(p.expected) + " байт";
    case LogProblem::badTime:
        return "метка времени " + text + " \u2014 не время";
    case LogProblem::notNumber:
        return p.column + " \u2014 не целое число: " + text;
    case LogProblem::notFlag:
        return p.column + " \u2014 не 0 и не 1: " + text;
    case LogProblem::incompleteFrame:
        return "кадр неполный: нет значения " + p.column;
    case LogProblem::quoteNotClosed:
        return "не закрыта кавычка поля";
    case LogProblem::afterQuote:
        return "после поля в кавычках идёт не запятая";
    case LogProblem::quoteInside:
        return "кавычка внутри поля без кавычек";
    case LogProblem::jsonStringNotClosed:
        return "не закрыта строка JSON";
    case LogProblem::jsonControlCharacter:
        return "управляющий символ в строке JSON";
    case LogProblem::jsonBadEscape:
        return "неверная escape-последовательность в строке JSON";
    case LogProblem::notJsonObject:
        return "это не объект JSON";
    case LogProblem::jsonKeyNotString:
        return "ключ объекта JSON \u2014 не строка";
    case LogProblem::jsonNoColon:
        return "после ключа " + text + " нет двоеточия";
    case LogProblem::jsonNoValue:
        return "у ключа " + text + " нет значения";
    case LogProblem::jsonBadValue:
        return "значение " + text + " \u2014 не строка, не число и не null";
    case LogProblem::jsonNotClosed:
        return "не закрыт объект JSON";
    case LogProblem::jsonMoreAfter:
        return "после объекта JSON есть что-то ещё";
    case LogProblem::jsonNoKey:
        return "в объекте нет " + p.column;
    case LogProblem::jsonTimestampNotString:
        return "метка времени \u2014 не строка";
    case LogProblem::jsonStringForNumber:
        return p.column + " \u2014 строка, а не число";
    case LogProblem::noRow:
        return "не удалось прочитать ни одной строки";
    }
    // Reached by a kind that has no case above: the reader then gets the English description
    // rather than nothing.
    return describe(p);
}

// Sums up the unreadable lines in one sentence and explains the first of them. It always names a
// first line, so it is meant for n of at least 1. The line number is printed without grouping, so
// it can be typed into an editor's search as it stands.
std::string ReportTexts::badLines(
    std::int64_t n, std::int64_t firstLine, const LogProblem &first) const
{
    if (m_language == Language::ru) {
        // A single line has a sentence of its own, because in Russian the noun, the pronoun and
        // the participle all change with the number, and there is no "first" to single out.
        if (n == 1)
            return "Одну строку не удалось прочитать, она пропущена: строка "
                + std::to_string(firstLine) + ": " + problem(first) + ".";
        return counted(n, Noun::line)
            + " не удалось прочитать, они пропущены; первая \u2014 строка "
            + std::to_string(firstLine) + ": " + problem(first) + ".";
    }
    if (n == 1)
        return "1 line could not be read and is left out: line " + std::to_string(firstLine) + ": "
            + problem(first) + ".";
    return counted(n, Noun::line) + " could not be read and are left out; the first, line "
        + std::to_string(firstLine) + ": " + problem(first) + ".";
}

// For a last line broken off before its line end, which is worded apart from the other bad lines:
// the reason from problem() follows in brackets, as a detail of the cut.
std::string ReportTexts::cutOff(std::int64_t lineNumber, const LogProblem &p) const
{
    if (m_language == Language::ru)
        return "Последняя строка (" + std::to_string(lineNumber)
            + ") оборвана: файл кончается посреди неё, без конца строки. Она пропущена ("
            + problem(p) + ").";
    return "The last line, line " + std::to_string(lineNumber)
        + ", is cut off: the file ends in the middle of it, with no line end. It is left out ("
        + problem(p) + ").";
}

std::string ReportTexts::more(std::int64_t n, Noun noun) const
{
    if (m_language == Language::ru)
        return "и ещё " + counted(n, noun) + ", здесь не перечисленных";
    // English puts "more" between the number and the noun, so counted() does not fit and the noun
    // is looked up directly: "and 1,200 more frames, not listed here". Russian has its extra words
    // in front and can use counted().
    return "and " + count(n) + " more " + (n == 1 ? nouns[int(noun)].one : nouns[int(noun)].many)
        + ", not listed here";
}

// A predicate without a subject, for use after the name of what changed. The Russian verb is
// feminine, so it suits a feminine noun such as "константа".
std::string ReportTexts::changedTimes(std::int64_t n) const
{
    if (m_language == Language::ru)
        return "менялась " + counted(n, Noun::time);
    return "changed " + counted(n, Noun::time);
}

std::string ReportTexts::usually(long long ms) const
{
    char rough[32];
    // Three significant digits with trailing zeros dropped: 1000 ms is "1", 1250 ms is "1.25" and
    // 12345 ms is "12.3". decimal() would not do here, as it prints a fixed number of decimals.
    std::snprintf(rough, sizeof rough, "%.3g", ms / 1000.0);
    std::string seconds = rough;
    if (m_language == Language::ru) {
        for (char &c : seconds) {
            if (c == '.')
                c = ',';
        }
        return "обычно через " + seconds + "\u00a0с";
    }
    return "usually " + seconds + "\u00a0s apart";
}

// States the threshold along with the answer, as "no gap" means little without it; length()
// formats it, so 5000 ms reads "5.0 s".
std::string ReportTexts::noGap(long long thresholdMs) const
{
    if (m_language == Language::ru)
        return "Нет: соседние строки отстоят друг от друга не больше чем на " + length(thresholdMs)
            + ".";
    return "None: no two rows more than " + length(thresholdMs) + " apart.";
}

// For a record that has data but no complete frame, to be told apart from the phrase for a record
// that simply holds none.
std::string ReportTexts::onlyBursts(std::int64_t n) const
{
    if (m_language == Language::ru)
        return "В журнале нет кадров, только " + counted(n, Noun::burst) + " короче кадра.";
    return "The record holds no frames, only " + counted(n, Noun::burst) + " too short for one.";
}

// n is the number left out, whereas ReportCharts::flags() reports the number drawn: with 11 of the
// 16 drawn, n is 5. The range flag10 to flag16 is written into the text and has to agree with the
// first nine flags that the chart always shows.
std::string ReportTexts::flagsNotShown(int n) const
{
    if (m_language == Language::ru)
        return "Не показанные флаги (" + std::to_string(n)
            + " из flag10\u2013flag16) ни разу не устанавливались.";
    return "The flags not shown (" + std::to_string(n) + " of flag10 to flag16) were never set.";
}

// A fragment without a capital or a full stop, to be set inside a longer line. The number three is
// part of the wording and would have to change along with the limit it describes.
std::string ReportTexts::phaseWordValues() const
{
    if (m_language == Language::ru)
        return "слово фазы принимает больше трёх значений";
    return "the phase word takes more than three values";
}
