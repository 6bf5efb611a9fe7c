// SPDX-License-Identifier: MIT
#pragma once

// What the Windows suites share: waiting while the message loop runs, the device end of the
// serial line, and a watcher that reads and closes message boxes. The suites run under
// comlink, which joins COM1 (the port under test) and COM2 (the device) like a null-modem cable.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Runs the message loop until the condition holds or timeoutMs pass; returns the condition.
// Generous limits: they are there only so that a broken build fails instead of hanging.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

// The text of a window, as UTF-8.
std::string windowText(HWND hwnd);
void setWindowText(HWND hwnd, const std::string &utf8);

// COM2 as the device (or the other end, COM1): raw bytes at 19200 8N1, no flow control.
class DevicePort {
public:
    explicit DevicePort(const wchar_t *port = L"\\\\.\\COM2");
    ~DevicePort();
    DevicePort(const DevicePort &) = delete;
    DevicePort &operator=(const DevicePort &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool send(const Bytes &bytes);
    // What the program sent, waiting up to timeoutMs for the first byte and then until nothing
    // more comes for settleMs. Runs the message loop meanwhile.
    Bytes receive(int timeoutMs = 5000, int settleMs = 200);

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Watches for message boxes of this thread while the test waits inside one (the box runs its own
// loop): notes title and text and, once `until` holds (at once by default), presses OK.
class BoxWatcher {
public:
    struct Box {
        std::string title;
        std::string text;
        bool okOnly = false;
        bool errorIcon = false;
    };

    BoxWatcher();
    ~BoxWatcher();

    std::vector<Box> boxes;
    // Called while a box is open, on every look; OK is pressed once it returns true.
    std::function<bool()> until;

private:
    static void CALLBACK look(HWND, UINT, UINT_PTR, DWORD);
    UINT_PTR m_timer = 0;
    HWND m_current = nullptr; // the box last noted
    HWND m_pressed = nullptr; // the box whose OK was pressed
};

// What the program sends on COM1 held back, as by a device that holds its handshake line low:
// under Wine, comlink stops the pseudo-terminal behind COM1 on request (tcflow), so a write
// there stays pending; received bytes still come in. The line moves again at release() or when
// this is destroyed. Anywhere but the Wine session nothing stops the line, and held() is false.
class StoppedLine {
public:
    StoppedLine();
    ~StoppedLine();
    StoppedLine(const StoppedLine &) = delete;
    StoppedLine &operator=(const StoppedLine &) = delete;

    // True inside the Wine session of the suites, where comlink can stop the line.
    static bool available();
    bool held() const { return m_held; }
    // The line moves again; true once comlink has done it.
    bool release();

private:
    bool m_held = false;
};

// COM1's device pulled out and plugged in again, as a USB adapter is: under Wine, comlink
// closes the pseudo-terminal behind COM1 on request (the line of whoever has COM1 open hangs
// up, and the link Wine maps COM1 to goes), and later makes a new one at the same link. True
// once comlink has done it; false anywhere but the Wine session, where nothing can. Wine keeps
// the name COM1 while its device is away; opening it then gives a handle that is no serial
// port.
bool unplugCom1();
bool plugInCom1();

// Watches for popup menus of this thread while the test waits inside one (a menu runs its own
// loop, as a box does): notes each menu's entries, then picks the entry at position `choose`
// with the keyboard, as the operator would, or closes the menu when choose is -1.
class MenuWatcher {
public:
    struct Entry {
        std::string text; // as the menu holds it: "COM5\tUSB Serial Port (COM5)"
        bool checked = false;
        bool grayed = false;
    };

    MenuWatcher();
    ~MenuWatcher();

    std::vector<std::vector<Entry>> menus; // every menu seen, in order
    int choose = -1;

private:
    static void CALLBACK look(HWND, UINT, UINT_PTR, DWORD);
    UINT_PTR m_timer = 0;
    HWND m_current = nullptr; // the menu last seen
};

// The port choice the user running the tests had kept, put aside for the test and put back
// after.
class ChoiceAside {
public:
    ChoiceAside();
    ~ChoiceAside();
    static void forget();

private:
    std::string m_kept;
};

// The environment variable RELAYMON_COM1 for the time of a test.
class PortOverride {
public:
    explicit PortOverride(const std::string &device);
    ~PortOverride();
};

// The slots of a batch of fresh handles, freed again. Windows and Wine give a new handle a slot
// that was freed last (Wine: the lowest free one), so a batch taken later gets the same slots
// back, unless something took handles meanwhile and kept them. Wine does not count a process's
// handles (GetProcessHandleCount reports 0), so this is how the suites see a handle kept.
std::vector<HANDLE> freeHandleSlots();
// How many of the slots free before are free again now.
std::size_t slotsFreeAgain(const std::vector<HANDLE> &before);
// The process's handles as Windows counts them, or -1 where they are not counted (Wine).
long handleCount();
// The CPU time the process has spent so far, user and kernel.
double processCpuSeconds();

// A function that this program imports from a system library, replaced for as long as the
// object lives: what the system gives only rarely, or what Wine cannot be made to give (a full
// message queue, no timer left, a high-contrast theme), planted where the program calls it.
// The program's calls go through its import table, which is what is changed; the replacement
// calls original() for what it does not plant. active() is false when the import was not
// found.
class ImportPatch {
public:
    ImportPatch(const char *library, const char *function, void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;

    bool active() const { return m_slot != nullptr; }
    void *original() const { return m_original; }

private:
    void **m_slot = nullptr;
    void *m_original = nullptr;
};

// COM1's device pulled out just as the port's thread starts its next read, and the read
// refused at its start: what a driver does whose adapter was unplugged between two reads, and
// what then comes of no pending read. Under Wine, once armed, the first one-byte overlapped
// ReadFile that a thread other than the test's starts (the port's thread) has comlink pull
// COM1's pseudo-terminal out first. Wine starts that read and ends it a moment later with an
// error; the patch waits for that and refuses the read at its start with the same error, as
// such a driver does (had Wine refused it itself, its refusal is passed on). The program's
// ReadFile is patched for as long as the object lives (see ImportPatch); one at a time. COM1
// is plugged in again when it goes.
class DeviceGoesAtNextRead {
public:
    DeviceGoesAtNextRead();
    ~DeviceGoesAtNextRead();
    DeviceGoesAtNextRead(const DeviceGoesAtNextRead &) = delete;
    DeviceGoesAtNextRead &operator=(const DeviceGoesAtNextRead &) = delete;

    // The read is patched, and comlink is there to pull the device out.
    bool active() const;
    void arm();
    // One-byte reads started so far by threads other than the test's.
    int readsStarted() const;
    // A read was refused so; what it was refused with.
    bool happened() const;
    DWORD error() const;
};

Bytes byteRun(int from, int count);
std::string dumpText(const Bytes &bytes);
