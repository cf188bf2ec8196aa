/*
 * Ties processes to the life of this one through a job object, finds processes by program file
 * name, and ends them. server_program_name takes that name from a COM class's registration and
 * lowercases it, the form processes_of_program compares with. Failures are returned as Win32 codes
 * or empty results.
 */
#include "excel/com/excel_process.hpp"

#include <tlhelp32.h>

#include <cwctype>

namespace orvalde::com {

ProcessJob::ProcessJob() {
    job_ = CreateJobObjectW(nullptr, nullptr);  // handle not inherited: only we hold it
    if (!job_) {
        create_error_ = GetLastError();
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle kills the processes in the job, also when this program dies without
    // running the destructor. With silent breakaway, children of an assigned process stay outside
    // the job.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        create_error_ = GetLastError();
        CloseHandle(job_);
        // A null job makes assign return the stored error, so a job without its limits is never
        // used.
        job_ = nullptr;
    }
}

ProcessJob::~ProcessJob() {
    if (job_) CloseHandle(job_);
}

DWORD ProcessJob::assign(HANDLE process) const {
    if (!job_) return create_error_;
    return AssignProcessToJobObject(job_, process) ? 0 : GetLastError();
}

namespace {

std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

}  // namespace

std::wstring server_program_name(const CLSID& clsid) {
    wchar_t clsid_text[64];
    if (!StringFromGUID2(clsid, clsid_text, 64)) return {};
    const std::wstring key = std::wstring(L"CLSID\\") + clsid_text + L"\\LocalServer32";
    wchar_t value[1024];
    // RegGetValueW counts bytes here, not characters.
    DWORD size = sizeof value;
    // REG_SZ, or REG_EXPAND_SZ expanded.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    // `"C:\...\EXCEL.EXE" /automation` or an unquoted path with arguments.
    std::wstring command = value;
    std::wstring program;
    if (!command.empty() && command[0] == L'"') {
        // The closing quote's position minus one is the length without quotes. If it is missing,
        // substr takes the rest.
        program = command.substr(1, command.find(L'"', 1) - 1);
    } else {
        // Cutting at the first space would break `C:\Program Files\EXCEL.EXE /automation`, so the
        // end of ".exe" is preferred.
        const auto exe = lower(command).find(L".exe");
        program = exe == std::wstring::npos ? command.substr(0, command.find(L' ')) : command.substr(0, exe + 4);
    }
    // Without a separator, npos + 1 wraps to 0 and the whole name is kept.
    return lower(program.substr(program.find_last_of(L"\\/") + 1));
}

std::set<DWORD> processes_of_program(const std::wstring& program_name) {
    std::set<DWORD> ids;
    if (program_name.empty()) return ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (lower(entry.szExeFile) == program_name) ids.insert(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

DWORD end_process(HANDLE process) {
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return 0;
    // Returned when termination was accepted but the process is still there after ten seconds.
    DWORD error = ERROR_TIMEOUT;
    if (!TerminateProcess(process, 1)) error = GetLastError();
    // TerminateProcess does not wait for the end, so this wait decides: a process that is gone
    // counts as success even if terminating it failed.
    return WaitForSingleObject(process, 10000) == WAIT_OBJECT_0 ? 0 : error;
}

}  // namespace orvalde::com
