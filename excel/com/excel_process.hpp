// The Excel processes the program starts: finding them, holding them in a
// job that ends them with the program, ending them.
#pragma once

#include <windows.h>

#include <set>
#include <string>

namespace orvalde::com {

// A job object with kill-on-close. The program holds its only handle, so
// when the program ends in any way (a crash, the task manager) Windows closes
// it and ends every process in it. Processes that Excel starts itself leave
// the job (what a macro starts is not ended with the program).
class ProcessJob {
public:
    ProcessJob();
    ~ProcessJob();
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;

    // Puts the process (opened with PROCESS_SET_QUOTA and PROCESS_TERMINATE)
    // in the job; returns 0 or the Windows error.
    DWORD assign(HANDLE process) const;

private:
    HANDLE job_ = nullptr;
    DWORD create_error_ = 0;
};

// The file name (lower case, no folder) of the program that COM starts for
// the class: its LocalServer32 entry. Empty when it cannot be read.
std::wstring server_program_name(const CLSID& clsid);

// The ids of the running processes whose program file has that name.
std::set<DWORD> processes_of_program(const std::wstring& program_name);

// Ends the process (if it has not ended) and waits up to 10 s for it.
// Returns 0 once it has ended, else the Windows error.
DWORD end_process(HANDLE process);

}  // namespace orvalde::com
