// SPDX-License-Identifier: MIT
#include "OutputFile.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <io.h>

namespace output {

namespace {

std::wstring widePath(const std::string &path)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), length);
    return wide;
}

std::string utf8(const std::wstring &wide)
{
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(length), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr, nullptr);
    return text;
}

bool isSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The names Windows keeps for devices. Older systems take them as the device in any folder
// and with any extension ("C:\logs\COM1.csv" is COM1), so the name is judged up to its first
// dot or colon, trailing blanks left out.
bool isDeviceName(const std::wstring &component)
{
    std::wstring name = component.substr(0, component.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ')
        name.pop_back();
    for (wchar_t &c : name)
        c = wchar_t(std::towupper(c));
    static const wchar_t *const named[]
        = { L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$" };
    for (const wchar_t *device : named) {
        if (name == device)
            return true;
    }
    // COM0 to COM9 and LPT0 to LPT9, and the superscript digits that Windows takes as well.
    if (name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0)) {
        const wchar_t digit = name[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2'
            || digit == L'\u00B3';
    }
    return false;
}

// A path in the system's device namespace (\\.\COM5, \\.\pipe\name, \\?\GLOBALROOT\...), where
// only a drive or a share stands for files: \\?\C:\..., \\.\C:\..., \\?\UNC\server\....
bool isDeviceNamespace(const std::wstring &path)
{
    if (path.size() < 4 || !isSeparator(path[0]) || !isSeparator(path[1])
        || (path[2] != L'.' && path[2] != L'?') || !isSeparator(path[3]))
        return false;
    const std::wstring rest = path.substr(4);
    const bool drive
        = rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && isSeparator(rest[2]);
    std::wstring head = rest.substr(0, 4);
    for (wchar_t &c : head)
        c = wchar_t(std::towupper(c));
    const bool share = path[2] == L'?' && head.size() == 4 && head.compare(0, 3, L"UNC") == 0
        && isSeparator(head[3]);
    return !drive && !share;
}

// Why a path names a device rather than a file, or nothing. The system's own judgement is
// asked too where it answers (ntdll's RtlIsDosDeviceName_U), for the rules of this Windows.
std::string deviceRefusal(const std::wstring &path)
{
    if (isDeviceNamespace(path))
        return "it names a device, not a regular file";
    std::size_t start = path.find_last_of(L"\\/");
    start = start == std::wstring::npos ? 0 : start + 1;
    // "C:COM1" names COM1 as well.
    if (start == 0 && path.size() >= 2 && std::iswalpha(path[0]) && path[1] == L':')
        start = 2;
    const std::wstring component = path.substr(start);
    if (isDeviceName(component)) {
        std::wstring device = component.substr(0, component.find_first_of(L".:"));
        while (!device.empty() && device.back() == L' ')
            device.pop_back();
        return "it names the device " + utf8(device) + ", not a regular file";
    }
    using IsDosDeviceName = ULONG(WINAPI *)(const wchar_t *);
    static const auto isDosDeviceName = reinterpret_cast<IsDosDeviceName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIsDosDeviceName_U")));
    if (isDosDeviceName && isDosDeviceName(path.c_str()) != 0)
        return "it names a device, not a regular file";
    return {};
}

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    default:
        return 0;
    }
}

// The words for a failed call: the C runtime's for the errors it knows, as its own file calls
// gave before; the system's own message otherwise.
std::string windowsErrorText(DWORD error)
{
    if (const int number = errnoOf(error))
        return errorText(number);
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!message.empty()
        && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'
            || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "Windows error " + std::to_string(error) : utf8(message);
}

std::optional<FileIdentity> identityOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileIdentity { info.dwVolumeSerialNumber,
        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow };
}

// Why a file of these attributes may not be written, or nothing.
std::string refusalOfAttributes(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "it is a folder, not a regular file";
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return "it is a device, not a regular file";
    return {};
}

constexpr const char *notADisk = "it is a device, not a regular file";

} // namespace

std::optional<FileIdentity> identityOf(const std::string &path)
{
    const std::wstring wide = widePath(path);
    if (!deviceRefusal(wide).empty())
        return std::nullopt;
    // Opened for no access at all, only to be asked who it is.
    HANDLE handle
        = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const std::optional<FileIdentity> identity = identityOfHandle(handle);
    CloseHandle(handle);
    return identity;
}

std::optional<FileIdentity> identityOf(Handle handle)
{
    const intptr_t system = _get_osfhandle(handle);
    if (system == -1 || system == -2)
        return std::nullopt;
    return identityOfHandle(reinterpret_cast<HANDLE>(system));
}

std::string refusal(const std::string &path)
{
    const std::wstring wide = widePath(path);
    if (std::string why = deviceRefusal(wide); !why.empty())
        return why;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? std::string() : refusalOfAttributes(attributes);
}

std::string open(const std::string &path, Create how, Handle &handle)
{
    handle = noHandle;
    if (std::string why = refusal(path); !why.empty())
        return why;
    // Shared for reading and writing, not for deleting: a record cannot be removed while it is
    // written.
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        how == Create::fresh ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return windowsErrorText(GetLastError());
    // Judged again on what was opened: only a file on a disk is written.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return notADisk;
    }
    if (how == Create::replace
        && (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
            || !SetEndOfFile(file))) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return windowsErrorText(error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return errorText(EMFILE);
    }
    handle = fd;
    return {};
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string writeWhole(
    const std::string &path, const std::string &content, const std::optional<FileIdentity> &input)
{
    if (std::string why = refusal(path); !why.empty())
        return why;
    if (input && identityOf(path) == input)
        return isTheInput;

    const std::wstring target = widePath(path);
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    // A name of our own beside the target: CREATE_NEW makes it new, never anything that is there.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int serial = 0; file == INVALID_HANDLE_VALUE; ++serial) {
        temporary = folder + L'.' + name + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-'
            + std::to_wstring(serial) + L".tmp";
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || serial == 99))
            return windowsErrorText(error);
    }

    DWORD error = 0;
    for (std::size_t done = 0; done < content.size() && error == 0;) {
        const DWORD chunk = DWORD(std::min<std::size_t>(content.size() - done, 1u << 24));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr))
            error = GetLastError();
        else if (written == 0)
            error = ERROR_DISK_FULL;
        done += written;
    }
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error == 0
        && !MoveFileExW(
            temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return windowsErrorText(error);
    }
    return {};
}

} // namespace output
