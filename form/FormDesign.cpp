// SPDX-License-Identifier: MIT
#include "FormDesign.h"

#include "StatusFrame.h"

#include <algorithm>
#include <iterator>

namespace {

using K = ControlKind;

} // namespace

// The one place the window's layout and captions are written down; the relay flags are
// captioned as the link library names them.
const ControlDesign formControls[] = {
    { "Label1", K::Label, "RS232-COM1-19200", { 16, 408, 176, 20 }, true, -1, 16 },
    { "Label3", K::Label, "Ток", { 264, 56, 19, 13 }, true, -1, 0 },
    { "Label5", K::Label, "Напряжение", { 120, 56, 64, 13 }, true, -1, 0 },
    { "Label6", K::Label, "Уставка Umin", { 184, 152, 70, 13 }, true, -1, 0 },
    { "Label7", K::Label, "Уставка Umax", { 184, 192, 73, 13 }, true, -1, 0 },
    { "Label8", K::Label, "Калибровочная константа", { 120, 272, 133, 13 }, true, -1, 0 },
    { "Label9", K::Label, "Уставка Time", { 184, 232, 69, 13 }, true, -1, 0 },
    { "Label10", K::Label, "Фаза", { 360, 56, 29, 13 }, true, -1, 0 },
    { "Label11", K::Label, "Запись калибровочной константы", { 424, 48, 263, 16 }, true, -1, 13 },
    { "Label12", K::Label, "Новое значение ", { 472, 72, 85, 13 }, true, -1, 0 },
    { "Label13", K::Label, "Состояние реле", { 440, 176, 172, 24 }, true, -1, 19 },
    { "Label2", K::Label, "Принято", { 64, 120, 43, 13 }, true, -1, 0 },
    { "Label4", K::Label, "Вольт", { 184, 80, 30, 13 }, true, -1, 0 },
    { "Label14", K::Label, "mА", { 304, 80, 15, 13 }, true, -1, 0 },
    { "Memo1", K::Memo, "\n", { 16, 440, 529, 25 }, false, 0, 0 },
    { "open", K::Button, "open", { 40, 480, 51, 25 }, true, 1, 0 },
    { "close", K::Button, "close", { 88, 480, 49, 25 }, false, 2, 0 },
    { "clear", K::Button, "clear", { 208, 480, 75, 25 }, true, 3, 0 },
    { "Edit1", K::Edit, "", { 120, 72, 57, 21 }, false, 4, 0 },
    { "Edit2", K::Edit, "", { 240, 72, 57, 21 }, false, 5, 0 },
    { "Edit3", K::Edit, "", { 352, 72, 57, 21 }, false, 6, 0 },
    { "Edit4", K::Edit, "", { 264, 152, 89, 21 }, false, 7, 0 },
    { "Edit5", K::Edit, "", { 264, 192, 89, 21 }, false, 8, 0 },
    { "Edit6", K::Edit, "", { 264, 232, 89, 21 }, false, 9, 0 },
    { "Edit7", K::Edit, "", { 264, 272, 89, 21 }, false, 10, 0 },
    { "Edit8", K::Edit, "", { 120, 112, 57, 21 }, false, 11, 0 },
    { "Edit9", K::Edit, "", { 240, 112, 57, 21 }, false, 12, 0 },
    { "Edit10", K::Edit, "", { 352, 112, 57, 21 }, false, 13, 0 },
    { "Edit11", K::Edit, "151", { 568, 72, 89, 21 }, true, 14, 0 },
    { "Button1", K::Button, "Запись", { 576, 104, 75, 25 }, true, 15, 0 },
    { "CheckBox1", K::CheckBox, relayFlagCaptions[0], { 448, 208, 97, 17 }, true, 16, 0 },
    { "CheckBox2", K::CheckBox, relayFlagCaptions[1], { 448, 224, 97, 17 }, true, 17, 0 },
    { "CheckBox3", K::CheckBox, relayFlagCaptions[2], { 448, 240, 97, 17 }, true, 18, 0 },
    { "CheckBox4", K::CheckBox, relayFlagCaptions[3], { 448, 256, 97, 17 }, true, 19, 0 },
    { "CheckBox5", K::CheckBox, relayFlagCaptions[4], { 448, 272, 97, 17 }, true, 20, 0 },
    { "CheckBox6", K::CheckBox, relayFlagCaptions[5], { 448, 288, 97, 17 }, true, 21, 0 },
    { "CheckBox7", K::CheckBox, relayFlagCaptions[6], { 448, 304, 97, 17 }, true, 22, 0 },
    { "CheckBox8", K::CheckBox, relayFlagCaptions[7], { 448, 320, 97, 17 }, true, 23, 0 },
    { "CheckBox9", K::CheckBox, relayFlagCaptions[8], { 552, 208, 97, 17 }, true, 24, 0 },
    { "CheckBox10", K::CheckBox, relayFlagCaptions[9], { 552, 224, 97, 17 }, true, 25, 0 },
    { "CheckBox11", K::CheckBox, relayFlagCaptions[10], { 552, 240, 97, 17 }, true, 26, 0 },
    { "CheckBox12", K::CheckBox, relayFlagCaptions[11], { 552, 256, 97, 17 }, true, 27, 0 },
    { "CheckBox13", K::CheckBox, relayFlagCaptions[12], { 552, 272, 97, 17 }, true, 28, 0 },
    { "CheckBox14", K::CheckBox, relayFlagCaptions[13], { 552, 288, 97, 17 }, true, 29, 0 },
    { "CheckBox15", K::CheckBox, relayFlagCaptions[14], { 552, 304, 97, 17 }, true, 30, 0 },
    { "CheckBox16", K::CheckBox, relayFlagCaptions[15], { 552, 320, 97, 17 }, true, 31, 0 },
    { "Button2", K::Button, "вкл", { 472, 104, 43, 25 }, true, 32, 0 },
    { "Button3", K::Button, "выкл", { 512, 104, 41, 25 }, false, 33, 0 },
};
// Counted here because the header declares the array without a bound, so std::size works only
// where the rows are visible.
const std::size_t formControlCount = std::size(formControls);

namespace {

// One UTF-8 character lowered, for the letters an executable's name is likely to hold:
// ASCII, Latin-1 and Cyrillic. Others stay as they are.
std::string lowered(unsigned code)
{
    // Capitals sit 0x20 below their small letters in these three ranges: "R" 0x52 becomes 0x72,
    // "Р" 0x420 becomes 0x440. 0xD7 is the multiplication sign, not a letter, so it is left out.
    // "Ё" and its neighbours from 0x400 to 0x40F lie 0x50 below theirs: 0x401 becomes 0x451.
    if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)
        || (code >= 0x410 && code <= 0x42F))
        code += 0x20;
    else if (code >= 0x400 && code <= 0x40F)
        code += 0x50;
    std::string out;
    // The character is encoded anew instead of patching its last byte, since lowering can change
    // the lead byte as well: 0x420 is D0 A0, but 0x440 is D1 80.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead)
{
    // Tested from the highest lead downwards, so each test needs only a lower bound. Continuation
    // bytes, 0x80 to 0xBF, fall through to 1.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

// Compares the text of the names, case included. The pointer leads into the static table, so it
// stays valid and the caller must not free it.
const ControlDesign *findControl(const std::string &name)
{
    for (const ControlDesign &control : formControls) {
        if (name == control.name)
            return &control;
    }
    return nullptr;
}

const char *focusPartnerOf(const std::string &name)
{
    // Only the first column is searched, so each pair is listed in both directions. These are
    // member names, not captions.
    static const struct {
        const char *button, *partner;
    } pairs[] = {
        { "open", "close" },
        { "close", "open" },
        { "Button2", "Button3" },
        { "Button3", "Button2" },
    };
    for (const auto &pair : pairs) {
        if (name == pair.button)
            return pair.partner;
    }
    return nullptr;
}

// focusOnReturn relies on this answer: a further button that sends has to be named here too, or it
// would keep the focus.
bool sendsToDevice(const std::string &name)
{
    return name == "Button1";
}

std::string focusOnReturn(
    const std::string &name, const std::function<bool(const std::string &)> &enabled)
{
    if (!sendsToDevice(name))
        return name;
    // "open" wins if both are enabled. "clear" is the last resort and is returned without asking
    // enabled.
    for (const char *safe : { "open", "close" }) {
        if (enabled(safe))
            return safe;
    }
    return "clear";
}

std::string applicationTitleOf(const std::string &executablePath)
{
    // Windows paths may use either separator; elsewhere only "/" separates.
#ifdef _WIN32
    const char *separators = "/\\";
#else
    const char *separators = "/";
#endif
    const std::size_t slash = executablePath.find_last_of(separators);
    std::string name
        = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
    // With no full stop, find gives npos and the whole name stays. "my.app.exe" becomes "my"; a
    // path ending in a separator, or a name such as ".hidden", leaves nothing, and the return
    // below keeps name[0] from being read as a letter.
    name = name.substr(0, name.find('.'));
    if (name.empty())
        return name;

    // The length comes from the lead byte alone, so it is capped at the bytes there are: a name
    // cut off inside a character is not read past its end.
    const std::size_t first
        = std::min(sequenceLength(static_cast<unsigned char>(name[0])), name.size());
    std::string title = name.substr(0, first);
    for (std::size_t i = first; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = std::min(sequenceLength(lead), name.size() - i);
        // Only one and two byte sequences are decoded: D0 A0 gives (0x10 << 6) | 0x20 = 0x420.
        // Longer ones leave code at 0 and are copied below as they are.
        unsigned code = 0;
        if (length == 1)
            code = lead;
        else if (length == 2)
            code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
        // Lowers only what decoded to a value that fits its length. A stray byte of 0x80 or more
        // would otherwise be encoded as two bytes, and an overlong pair such as C1 81 would turn
        // into a plain ASCII letter; both are copied unchanged instead.
        if (length <= 2 && (length == 1 ? code < 0x80 : code >= 0x80))
            title += lowered(code);
        else
            title += name.substr(i, length);
        // At least 1, as i is still inside the name, so the loop always moves on.
        i += length;
    }
    return title;
}

std::string errorBoxText(const std::string &message)
{
    // The empty test comes first because back() needs a character. The cast matters where char is
    // signed: the last byte of a Cyrillic letter would be negative there, sort below "." and get
    // no full stop. Letters, digits and "?" sort above it; a space, ")" and "." itself do not.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}
