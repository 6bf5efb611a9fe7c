// SPDX-License-Identifier: MIT
#include "Recorder.h"

#include "ErrorBox.h"
#include "TForm1.h"
#include "WideText.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>

#include <chrono>
#include <exception>
#include <vector>

namespace {

// Below the ids of the design's controls, which start at 100.
constexpr int markId = 90;

// The user's Documents folder; "" when Windows names none.
std::string documentsFolder()
{
    wchar_t folder[MAX_PATH] {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return utf8Text(folder);
}

} // namespace

Recorder::Recorder(TForm1 &form, ChooseFile choose)
    : m_form(form)
    , m_hwnd(form.handle())
    , m_choose(std::move(choose))
    , m_recording(
          [&form](RecordWriter::Closure closure) { return form.postToUi(std::move(closure)); },
          [this](const std::string &message) {
              changed();
              showErrorBox(m_hwnd, applicationTitle(), message);
          },
          true)
{
    if (!m_choose) {
        m_choose = [this](const std::string &proposed) {
            return askForFile(m_hwnd, proposed);
        };
    }
    // In the margin left of the caption, as high as its text, moving nothing of the design. It
    // scrolls with the controls, being a child of the window as they are.
    RECT caption;
    GetWindowRect(form.Label1, &caption);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT *>(&caption), 2);
    const int size = form.scaled(8);
    // A right-click there is one on the free area.
    m_mark = CreateWindowExW(WS_EX_TRANSPARENT, L"STATIC", L"", WS_CHILD | SS_OWNERDRAW,
        caption.left - size - form.scaled(4),
        caption.top + (caption.bottom - caption.top - size) / 2, size, size, m_hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(markId)), GetModuleHandleW(nullptr), nullptr);

    m_burstHook = form.OnBurstShown.size();
    form.OnBurstShown.push_back(
        [this](const BurstGate::Burst &burst, std::chrono::system_clock::time_point began) {
            try {
                m_recording.burst(burst, began);
            } catch (const std::exception &) {
                changed();
                throw; // shown in the error box as any handler's failure
            }
        });
    SetWindowSubclass(m_hwnd, windowProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

Recorder::~Recorder()
{
    if (m_burstHook < m_form.OnBurstShown.size())
        m_form.OnBurstShown[m_burstHook] = nullptr;
    // A window that is gone took its subclass and the mark with it.
    if (m_form.handle()) {
        RemoveWindowSubclass(m_hwnd, windowProc, 0);
        DestroyWindow(m_mark);
    }
}

LRESULT CALLBACK Recorder::windowProc(
    HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    auto *recorder = reinterpret_cast<Recorder *>(self);
    switch (message) {
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (item->hwndItem != recorder->m_mark)
            break;
        recorder->paintMark(*item);
        return TRUE;
    }
    case WM_COMMAND: {
        // The operator's "close" ends the record (after the port has closed); a lost device
        // closes the port without it.
        const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        if (HIWORD(wParam) == BN_CLICKED
            && reinterpret_cast<HWND>(lParam) == recorder->m_form.close)
            recorder->stopRecording();
        return result;
    }
    case WM_CLOSE:
    case WM_DESTROY:
        // Closing the window ends the record, whatever comes after.
        recorder->stopRecording();
        break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

void Recorder::paintMark(const DRAWITEMSTRUCT &item) const
{
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_SCROLLBAR));
    HBRUSH red = CreateSolidBrush(RGB(0xD0, 0x10, 0x10));
    const HGDIOBJ brushBefore = SelectObject(item.hDC, red);
    const HGDIOBJ penBefore = SelectObject(item.hDC, GetStockObject(NULL_PEN));
    // A null pen leaves the ellipse one pixel short on the right and at the bottom.
    Ellipse(
        item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right + 1, item.rcItem.bottom + 1);
    SelectObject(item.hDC, penBefore);
    SelectObject(item.hDC, brushBefore);
    DeleteObject(red);
}

void Recorder::recordToFile()
{
    const std::string proposed
        = proposedRecordPath(documentsFolder(), std::chrono::system_clock::now(), '\\');
    const std::optional<std::string> chosen = m_choose(proposed);
    // The dialog has closed: the focus it gives back never lands on a button that sends.
    SendMessageW(m_hwnd, WM_FOCUS_RETURNED, 0, 0);
    if (!chosen || chosen->empty())
        return;
    try {
        m_recording.start(*chosen);
    } catch (const std::exception &failure) {
        // No thread could be had for it.
        changed();
        showErrorBox(m_hwnd, applicationTitle(), failure.what());
        return;
    }
    changed();
}

void Recorder::stopRecording()
{
    if (!recording())
        return;
    m_recording.stop();
    changed();
}

std::optional<std::string> Recorder::askForFile(HWND owner, const std::string &proposed)
{
    // The folder and the name apart: the dialog opens in the folder with the name filled in.
    const std::wstring path = wideText(proposed);
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder
        = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    std::vector<wchar_t> file(32768, L'\0');
    path.copy(file.data(), file.size() - 1, slash == std::wstring::npos ? 0 : slash + 1);
    const std::wstring title = wideText(recordDialogTitle);
    static const wchar_t filter[]
        = L"CSV (*.csv)\0*.csv\0JSON lines (*.jsonl)\0*.jsonl;*.json\0All files (*.*)\0*.*\0";

    OPENFILENAMEW dialog {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = DWORD(file.size());
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY
        | OFN_NOCHANGEDIR;
    // The port's notifications and the gate's ticks go on while the dialog is open.
    if (!GetSaveFileNameW(&dialog))
        return std::nullopt;
    return utf8Text(file.data());
}

void Recorder::changed()
{
    if (m_mark)
        ShowWindow(m_mark, recording() ? SW_SHOWNA : SW_HIDE);
    if (onChange)
        onChange();
}
