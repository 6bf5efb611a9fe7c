// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The main window as designed, shared by every window that shows it: its properties and one
// row per control. Positions and sizes are pixels at the design font; a window scales them by
// the line height of its own font over designLineHeight.

enum class ControlKind { Label, Memo, Button, Edit, CheckBox };

struct DesignRect {
    int left;
    int top;
    int width;
    int height;
};

struct ControlDesign {
    const char *name; // the member's name in TForm1
    ControlKind kind;
    const char *text; // UTF-8, exactly as shown
    DesignRect geometry;
    bool enabled;
    int tab; // place in the tab order; -1 for labels, which take no focus
    int headingPixels; // 0 for the window font, else a bold italic heading of this height
};

struct FormDesign {
    const char *caption = "Form1";
    // Outer size with frame and caption bar, at the stored position (no centring).
    int left = 190;
    int top = 113;
    int outerWidth = 760;
    int outerHeight = 581;
    // The extent the controls need: a smaller client area scrolls.
    int width = 687;
    int height = 505;
    // The design font: 11-pixel characters on a 13-pixel line at 96 pixels per inch.
    const char *fontFamily = "MS Sans Serif";
    int fontPixels = 11;
    int lineHeight = 13;
    int dpi = 96;
    // The gate timer Timer1.
    int gateIntervalMs = 60;
};

inline constexpr FormDesign formDesign {};

// Every control's member name, in creation order. Each window expands it into its own table
// of members (their types differ), so the names are written once:
//   #define MEMBER(name) { #name, &TForm1::name },
//   const Member members[] = { RELAYMON_FORM_CONTROLS(MEMBER) };
// clang-format off
#define RELAYMON_FORM_CONTROLS(X) \
    X(Label1) X(Label3) X(Label5) X(Label6) X(Label7) X(Label8) \
    X(Label9) X(Label10) X(Label11) X(Label12) X(Label13) X(Label2) X(Label4) X(Label14) \
    X(Memo1) X(open) X(close) X(clear) \
    X(Edit1) X(Edit2) X(Edit3) X(Edit4) X(Edit5) X(Edit6) X(Edit7) X(Edit8) X(Edit9) X(Edit10) X(Edit11) X(Button1) \
    X(CheckBox1) X(CheckBox2) X(CheckBox3) X(CheckBox4) X(CheckBox5) X(CheckBox6) X(CheckBox7) X(CheckBox8) \
    X(CheckBox9) X(CheckBox10) X(CheckBox11) X(CheckBox12) X(CheckBox13) X(CheckBox14) X(CheckBox15) X(CheckBox16) \
    X(Button2) X(Button3)
// clang-format on

// In creation order: where controls overlap, the later one lies on top.
extern const ControlDesign formControls[];
extern const std::size_t formControlCount;

// The row of the named control, or nullptr.
const ControlDesign *findControl(const std::string &name);

// The button that takes the focus when the named one disables itself: the other of its pair
// ("open" and "close", "вкл" and "выкл"), which the press has just enabled or will enable.
// nullptr for a control that has no partner.
const char *focusPartnerOf(const std::string &name);

// Whether pressing the named button sends to the device: "Запись" (Button1) sends the
// calibration byte, which the relay takes as its new constant.
bool sendsToDevice(const std::string &name);

// Where the focus goes when the window takes it back without the operator moving it there:
// after any box, dialog or menu of the window has closed (whether the operator closed it or it
// closed by itself, as the box of a lost device does when the device is back), and whenever the
// window is activated again. The control named keeps it, unless it is a button that sends: the
// Space or Enter meant for the box would press it, and recalibrate the relay. Then the focus
// goes to "open" or "close", whichever is enabled (enabled says so by name), else to "clear".
// The operator's own Tab or click still reaches "Запись".
std::string focusOnReturn(
    const std::string &name, const std::function<bool(const std::string &)> &enabled);

// The executable's file name without its directory, cut at its first full stop, the first
// letter as it is and the rest in lower case: "relaymon" for relaymon.exe, "Relaymon" for
// RELAYMON.EXE. UTF-8 in and out; Latin and Cyrillic letters are lowered.
std::string applicationTitleOf(const std::string &executablePath);

// The error box's text: the message, with a full stop added when its last byte sorts above
// ".", so "'abc' is not a valid integer value" gets one and "... (Error: 2) " does not.
std::string errorBoxText(const std::string &message);
