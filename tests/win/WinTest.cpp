// SPDX-License-Identifier: MIT
#include "WinTest.h"

#include "BurstGate.h"
#include "PortSettings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

namespace {

// Gives the Windows suites their hands and eyes: a serial port that plays the device, watchers
// that read and answer message boxes and menus, requests to comlink, and probes for handles and
// processor time. Most waiting goes through pumpUntil(), which keeps the thread's messages moving,
// so the watchers' timers go on firing meanwhile. Timer procedures and the patched ReadFile get no
// pointer to an object, so they find theirs through activeWatcher, activeMenuWatcher and nextRead;
// that allows one object of each kind at a time. Requests to comlink are files in the folder named
// by RELAYMON_WINE_STATE, and a request counts as done once its file is gone.
std::wstring wide(const std::string &utf8)
{
    // A length of -1 makes the call count the closing null too: "COM" gives 4, and the text is cut
    // back to 3 at the end. A failed conversion gives 0 and so an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring text(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), length);
    text.resize(std::size_t(length > 0 ? length - 1 : 0));
    return text;
}

// The way back from wide(), with the same count that includes the closing null. Reading stops at
// the first null in the text.
std::string utf8(const std::wstring &text)
{
    const int length
        = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(std::size_t(length > 0 ? length - 1 : 0));
    return bytes;
}

// Set by the watcher's constructor and cleared by its destructor. A second watcher made meanwhile
// would take the first one's place.
BoxWatcher *activeWatcher = nullptr;
MenuWatcher *activeMenuWatcher = nullptr;

// The visible window of a system class ("#32770" a dialog box, "#32768" a popup menu) that
// this thread owns.
HWND threadWindowOfClass(const wchar_t *className)
{
    // A lambda converts to a plain callback just when it captures nothing, so the class name and
    // the result travel through the LPARAM.
    struct Search {
        const wchar_t *className;
        HWND found;
    } search { className, nullptr };
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto &search = *reinterpret_cast<Search *>(data);
            // Room for 15 characters and the null; a longer class name is cut short, while the two
            // looked for have 6.
            wchar_t name[16] {};
            GetClassNameW(hwnd, name, 16);
            if (std::wstring(name) == search.className && IsWindowVisible(hwnd)) {
                search.found = hwnd;
                // FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A request file of comlink's for COM1 ("com1-flow", "com1-plug"), as Wine names it: the
// session's folder on drive Z:. The name must not begin with "com1." (Windows would take
// com1.anything for the port itself).
std::wstring requestPath(const char *name)
{
    const char *state = std::getenv("RELAYMON_WINE_STATE");
    // No session folder means no comlink to ask. Callers take the empty path as "not available".
    if (!state || !*state)
        return {};
    std::wstring path = L"Z:" + wide(state) + L"/" + wide(name);
    // With the folder /tmp/s and the name com1-flow, the path becomes Z:\tmp\s\com1-flow.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring flowRequestPath()
{
    return requestPath("com1-flow");
}

// Asks comlink for something (in the file `name`) and waits until it has done it.
bool requestOfComlink(const char *name, const char *request)
{
    const std::wstring path = requestPath(name);
    if (path.empty())
        return false;
    // Written beside it and renamed into place, so that comlink never reads half a request.
    const std::wstring draft = path + L"-draft";
    // What went wrong goes to standard error, where the suite's output shows it.
    const auto failed = [&](const char *step) {
        std::fprintf(stderr, "request \"%s\" of comlink in %s: %s failed with error %lu\n", request,
            name, step, GetLastError());
        return false;
    };
    // CREATE_ALWAYS overwrites a draft left by an earlier run, and share mode 0 keeps others from
    // opening it while it is written.
    const HANDLE file
        = CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed("CreateFileW");
    DWORD written = 0;
    const DWORD size = DWORD(std::strlen(request));
    const bool ok = WriteFile(file, request, size, &written, nullptr) && written == size;
    // Closed before the rename, since Windows refuses to move a file that is open without delete
    // sharing.
    CloseHandle(file);
    if (!ok || !MoveFileExW(draft.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Reported before the draft is deleted, as DeleteFileW may replace the last error.
        failed(ok ? "MoveFileExW" : "WriteFile");
        DeleteFileW(draft.c_str());
        return false;
    }
    // comlink deletes the request once the line is as asked.
    if (pumpUntil([&] { return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; }))
        return true;
    failed("waiting for comlink");
    // Withdraws the request, so that it is not carried out later, when the tests have gone on to
    // something else.
    DeleteFileW(path.c_str());
    return false;
}

// Asks comlink to stop ("off") or restart ("on") COM1's output and waits until it has.
bool requestFlow(const char *request)
{
    return requestOfComlink("com1-flow", request);
}

} // namespace

// Handles the waiting messages, then asks the condition, then sleeps a little, until the condition
// holds or the time is up. The condition is asked before the clock, so it gets at least one try
// even with a timeout of 0.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    for (;;) {
        MSG message;
        // The null window takes messages for all windows of this thread and those that belong to
        // none, such as the watchers' timer messages.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (condition())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Wakes when a message arrives and after 20 ms at the latest, since no message announces a
        // deleted file or a byte at the port. With 7 ms left it sleeps for 7; the difference
        // cannot go below zero, as the deadline was checked just above.
        MsgWaitForMultipleObjects(
            0, nullptr, FALSE, DWORD(std::min<ULONGLONG>(deadline - now, 20)), QS_ALLINPUT);
    }
}

std::string windowText(HWND hwnd)
{
    const int length = GetWindowTextLengthW(hwnd);
    std::wstring text(std::size_t(length) + 1, L'\0');
    // The length asked for beforehand may be larger than the text, so the number of characters
    // really copied decides.
    text.resize(std::size_t(GetWindowTextW(hwnd, text.data(), length + 1)));
    return utf8(text);
}

void setWindowText(HWND hwnd, const std::string &text)
{
    // SendMessageW returns after the window has handled the text, so the temporary string lives
    // long enough.
    SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

// Opens the device's end of the line for the test. If that fails, the handle stays invalid and the
// settings are skipped.
DevicePort::DevicePort(const wchar_t *port)
{
    m_handle
        = CreateFileW(port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    // Read first, so that the fields not set below keep the driver's values.
    GetCommState(m_handle, &dcb);
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    // With XON/XOFF on, the bytes 17 and 19 would be taken as flow control instead of arriving as
    // data.
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
    SetCommState(m_handle, &dcb);
    // Reads return at once with what is there.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    // A line that takes nothing holds send() up for 5 seconds at most.
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(m_handle, &timeouts);
}

DevicePort::~DevicePort()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
}

// True when the whole of `bytes` went out; a write cut off by its timeout can end with fewer.
bool DevicePort::send(const Bytes &bytes)
{
    DWORD written = 0;
    return WriteFile(m_handle, bytes.data(), DWORD(bytes.size()), &written, nullptr)
        && written == bytes.size();
}

// Waits up to timeoutMs for the first byte and then reads on until the line has been quiet for
// settleMs. With 1000 and 100, silence returns empty after 1000 ms, while a last byte at 1500 ms
// ends the wait at about 1600.
Bytes DevicePort::receive(int timeoutMs, int settleMs)
{
    Bytes bytes;
    ULONGLONG quietSince = GetTickCount64();
    const ULONGLONG deadline = quietSince + ULONGLONG(timeoutMs);
    // pumpUntil()'s own limit lies a minute past timeoutMs and ends the reading when the line does
    // not fall quiet.
    pumpUntil(
        [&] {
            std::uint8_t chunk[256];
            DWORD got = 0;
            if (ReadFile(m_handle, chunk, sizeof chunk, &got, nullptr) && got > 0) {
                bytes.insert(bytes.end(), chunk, chunk + got);
                // Each chunk starts the quiet time again. Returning false has pumpUntil() come
                // back for more.
                quietSince = GetTickCount64();
                return false;
            }
            const ULONGLONG now = GetTickCount64();
            return bytes.empty() ? now >= deadline : now - quietSince >= ULONGLONG(settleMs);
        },
        timeoutMs + 60000);
    return bytes;
}

BoxWatcher::BoxWatcher()
{
    activeWatcher = this;
    // Without a window the system picks the timer's id, which is kept for KillTimer. A message box
    // runs a message loop of its own on this thread, and the timer fires there too, while the code
    // that opened the box is still waiting for it.
    m_timer = SetTimer(nullptr, 0, 50, &BoxWatcher::look);
}

BoxWatcher::~BoxWatcher()
{
    // A timer message already in the queue survives KillTimer; look() then finds a null pointer
    // and returns.
    KillTimer(nullptr, m_timer);
    activeWatcher = nullptr;
}

// Runs every 50 ms: it notes a new box once, and presses OK once, as soon as `until` allows it.
void CALLBACK BoxWatcher::look(HWND, UINT, UINT_PTR, DWORD)
{
    BoxWatcher *watcher = activeWatcher;
    if (!watcher)
        return;
    // A message box is a dialog of the standard dialog class, owned by this thread.
    HWND box = threadWindowOfClass(L"#32770");
    if (!box) {
        // Forgotten when the box is gone, so a later box that happens to get the same handle
        // counts as new.
        watcher->m_current = watcher->m_pressed = nullptr;
        return;
    }
    if (box != watcher->m_current) {
        watcher->m_current = box;
        Box seen;
        seen.title = windowText(box);
        // The message is the static text control of the box (id 0xFFFF).
        seen.text = windowText(GetDlgItem(box, 0xFFFF));
        seen.okOnly = GetDlgItem(box, IDOK) && !GetDlgItem(box, IDCANCEL) && !GetDlgItem(box, IDNO)
            && !GetDlgItem(box, IDYES);
        // The icon is a static control of the box showing the system's error icon.
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            // The mask leaves the bits that tell the kind of static control. LoadIcon returns a
            // shared handle for a system icon, so comparing handles is enough to recognise it.
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                seen.errorIcon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))
                    == LoadIcon(nullptr, IDI_ERROR);
        }
        watcher->boxes.push_back(seen);
    }
    // While `until` says no, the box stays open and is asked about again at the next tick; it has
    // been noted already.
    if (box != watcher->m_pressed && (!watcher->until || watcher->until())) {
        watcher->m_pressed = box;
        // The message that a click on the button sends to its box. It is posted, so the timer
        // procedure returns before the box acts on it.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
            reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    }
}

StoppedLine::StoppedLine()
    : m_held(requestFlow("off"))
{
}

// Lets the output run again even when a test leaves early, so the next one does not find the line
// stopped.
StoppedLine::~StoppedLine()
{
    release();
}

bool StoppedLine::available()
{
    return !flowRequestPath().empty();
}

// True when the line is not held, also if it was not held to begin with. After a failed request
// m_held stays set, so a later call, the destructor's included, tries again.
bool StoppedLine::release()
{
    if (m_held && requestFlow("on"))
        m_held = false;
    return !m_held;
}

// When this returns true, comlink has already done it, so a test can count on the device being
// gone.
bool unplugCom1()
{
    return requestOfComlink("com1-plug", "out");
}

bool plugInCom1()
{
    return requestOfComlink("com1-plug", "in");
}

// Works like BoxWatcher: the timer fires inside the menu's own loop, while the code that opened
// the menu waits for a choice.
MenuWatcher::MenuWatcher()
{
    activeMenuWatcher = this;
    m_timer = SetTimer(nullptr, 0, 50, &MenuWatcher::look);
}

MenuWatcher::~MenuWatcher()
{
    KillTimer(nullptr, m_timer);
    activeMenuWatcher = nullptr;
}

void CALLBACK MenuWatcher::look(HWND, UINT, UINT_PTR, DWORD)
{
    MenuWatcher *watcher = activeMenuWatcher;
    if (!watcher)
        return;
    // A popup menu shows in a window of the menu class; the window tells which menu it shows.
    HWND shown = threadWindowOfClass(L"#32768");
    if (!shown)
        return;
    // The keys go to the menu's own loop, which reads this thread's queue and turns a key into
    // its character as the message loop would.
    const auto key = [&](WPARAM code) {
        PostMessageW(shown, WM_KEYDOWN, code, 0);
        PostMessageW(shown, WM_KEYUP, code, 0);
    };
    if (shown == watcher->m_current) {
        // Still open after its entry was picked: the entry cannot be chosen. Closed here.
        key(VK_ESCAPE);
        return;
    }
    watcher->m_current = shown;
    // The popup window answers this message with the handle of the menu it shows.
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(shown, MN_GETHMENU, 0, 0));
    std::vector<Entry> entries;
    // Entries are read by position, so their index in the list is their place in the menu. A
    // failed count is -1 and leaves the list empty.
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256] {};
        GetMenuStringW(menu, UINT(i), text, 256, MF_BYPOSITION);
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        entries.push_back({ utf8(text), (state & MF_CHECKED) != 0, (state & MF_GRAYED) != 0 });
    }
    watcher->menus.push_back(entries);
    // A negative `choose` means look but pick nothing: Escape closes the menu.
    if (watcher->choose < 0) {
        key(VK_ESCAPE);
        return;
    }
    // No entry is marked when the menu opens, so the first Down marks entry 0: with `choose` at 2
    // it takes three presses before Return.
    for (int i = 0; i <= watcher->choose; ++i)
        key(VK_DOWN);
    key(VK_RETURN);
}

ChoiceAside::ChoiceAside()
    : m_kept(PortSettings().recall())
{
    // The choice stored on this machine was read into m_kept just before, so the test starts with
    // none and loses nothing.
    forget();
}

ChoiceAside::~ChoiceAside()
{
    // Clears what the test stored. If there was no choice before, none is left behind.
    forget();
    if (!m_kept.empty())
        PortSettings().keep(m_kept);
}

void ChoiceAside::forget()
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, PortSettings::key, PortSettings::value);
}

PortOverride::PortOverride(const std::string &device)
{
    _putenv_s("RELAYMON_COM1", device.c_str());
}

PortOverride::~PortOverride()
{
    _putenv_s("RELAYMON_COM1", "");
}

// Shows which values the handle table gives out next, by taking 20 handles and returning them.
// Sorted, as slotsFreeAgain() needs.
std::vector<HANDLE> freeHandleSlots()
{
    std::vector<HANDLE> events(20);
    for (HANDLE &event : events)
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Closed after all 20 exist; closing each at once could yield the same slot over and over.
    for (HANDLE event : events)
        CloseHandle(event);
    std::sort(events.begin(), events.end());
    return events;
}

// Counts the slots that were free before and are free again. Work that kept 6 handles in those
// slots leaves 14 of 20, below the 15 that HandleTally asks for.
std::size_t slotsFreeAgain(const std::vector<HANDLE> &before)
{
    const std::vector<HANDLE> after = freeHandleSlots();
    std::vector<HANDLE> kept;
    // set_intersection needs both lists sorted, so `before` has to come from freeHandleSlots()
    // too.
    std::set_intersection(
        before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(kept));
    return kept.size();
}

// -1 stands for "not counted": the call failed or reported 0. A running process has handles, so 0
// cannot be a true count.
long handleCount()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0 ? long(count) : -1;
}

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME &t) {
        // A FILETIME counts steps of 100 ns in two halves of 32 bits, ten million steps to the
        // second. A high half of 1 with a low half of 0 is 4294967296 steps, about 429.5 seconds.
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

namespace {

void writeSlot(void **slot, void *value)
{
    DWORD protection = 0;
    // The page of an import slot may be read-only after loading, so it is opened for the write and
    // then gets its old protection back.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    // One aligned pointer: a thread that calls through it meanwhile sees the old or the new.
    InterlockedExchangePointer(slot, value);
    // The last argument must not be null, so `protection` serves as its target again.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

} // namespace

// Walks the import table of the running program and puts `replacement` in the slot for `function`.
// This catches calls that the program makes through that slot; calls made inside other modules go
// on as before.
ImportPatch::ImportPatch(const char *library, const char *function, void *replacement)
{
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleW(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports
        = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return;
    // The table ends with an entry whose Name is 0.
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name; ++entry) {
        // Import tables spell a library's name in varying case, so case is ignored here, while the
        // function's name below has to match exactly.
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), library) != 0)
            continue;
        // Two lists that run side by side: one holds the addresses calls go through, the other the
        // names. They have to advance together, so that the slot found belongs to the name.
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // A function imported by number has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto *byName
                = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            m_slot = reinterpret_cast<void **>(&slots->u1.Function);
            // Kept before the slot is overwritten: the replacement calls on through it, and the
            // destructor puts it back.
            m_original = *m_slot;
            writeSlot(m_slot, replacement);
            return;
        }
    }
}

ImportPatch::~ImportPatch()
{
    // m_slot is set just when the function was found; otherwise there is nothing to undo.
    if (m_slot)
        writeSlot(m_slot, m_original);
}

namespace {

// What the object below shares with the patched ReadFile, which runs on the port's thread.
struct NextRead {
    std::optional<ImportPatch> patch;
    DWORD testThread = 0;
    std::atomic<int> started { 0 }; // one-byte reads started by other threads
    // Atomic, like the counters and results around it: the test's thread and the port's thread
    // both use them.
    std::atomic<bool> armed { false };
    std::atomic<bool> happened { false };
    std::atomic<DWORD> error { 0 };
};
NextRead *nextRead = nullptr;

// Stands in for ReadFile. Calls go straight on, except the first one-byte overlapped read that
// another thread starts after arm(): the device is pulled out first, and the read then reports its
// failure at once instead of as pending.
BOOL WINAPI readAsTheDeviceGoes(
    HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped)
{
    using Original = BOOL(WINAPI *)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    NextRead &state = *nextRead;
    // Calling ReadFile by name would go through the patched slot and end up here again.
    const auto original = reinterpret_cast<Original>(state.patch->original());
    // The test's own reads, DevicePort's among them, are passed on and not counted.
    if (size != 1 || !overlapped || GetCurrentThreadId() == state.testThread)
        return original(handle, buffer, size, got, overlapped);
    ++state.started;
    // Reads and clears the flag in one step, so each arm() is used up by a single read.
    if (!state.armed.exchange(false))
        return original(handle, buffer, size, got, overlapped);

    unplugCom1();
    DWORD error = 0;
    if (original(handle, buffer, size, got, overlapped))
        return TRUE; // a byte was still there: nothing is played
    if (GetLastError() != ERROR_IO_PENDING) {
        error = GetLastError();
    } else {
        // Wine ends it a moment later; a driver that refuses it at its start says the same.
        if (WaitForSingleObject(overlapped->hEvent, 5000) != WAIT_OBJECT_0)
            CancelIoEx(handle, overlapped);
        // Waits until the read has really ended, also after a cancel, so nothing writes to the
        // caller's buffer or `overlapped` once this function has returned.
        DWORD n = 0;
        error = GetOverlappedResult(handle, overlapped, &n, TRUE) ? ERROR_DEVICE_REMOVED
                                                                  : GetLastError();
        // The caller is told that the read did not start, so the event must not stay signalled
        // from its end.
        ResetEvent(overlapped->hEvent);
    }
    // Stored before `happened`, so a thread that sees `happened` finds the error in place.
    state.error = error;
    state.happened = true;
    // Set last, as the calls above may change it and the caller asks for it next.
    SetLastError(error);
    return FALSE;
}

} // namespace

DeviceGoesAtNextRead::DeviceGoesAtNextRead()
{
    nextRead = new NextRead;
    nextRead->testThread = GetCurrentThreadId();
    // Comes last: from here on other threads' reads may arrive in the replacement, which uses
    // nextRead.
    nextRead->patch.emplace(
        "kernel32.dll", "ReadFile", reinterpret_cast<void *>(&readAsTheDeviceGoes));
}

DeviceGoesAtNextRead::~DeviceGoesAtNextRead()
{
    // The slot is put back first, so that no new read enters the replacement while its state is
    // being deleted.
    nextRead->patch.reset();
    if (nextRead->happened)
        plugInCom1();
    delete nextRead;
    nextRead = nullptr;
}

// Needs both a ReadFile import that was found and a comlink session that can pull the device out.
bool DeviceGoesAtNextRead::active() const
{
    return nextRead->patch->active() && StoppedLine::available();
}

// Acts on the next matching read to start; one that is already pending is left alone.
void DeviceGoesAtNextRead::arm()
{
    nextRead->armed = true;
}

int DeviceGoesAtNextRead::readsStarted() const
{
    return nextRead->started;
}

bool DeviceGoesAtNextRead::happened() const
{
    return nextRead->happened;
}

// Means something once happened() is true; until then it is 0.
DWORD DeviceGoesAtNextRead::error() const
{
    return nextRead->error;
}

// Values wrap at a byte's limit: from 250, a count of 8 gives 250 to 255 and then 0 and 1. A count
// of 0 gives no bytes.
Bytes byteRun(int from, int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(std::uint8_t(from + i));
    return bytes;
}

std::string dumpText(const Bytes &bytes)
{
    return byteDump(bytes.data(), int(bytes.size()));
}
