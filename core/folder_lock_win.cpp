#include "core/folder_lock.hpp"

#include "core/run.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace orvalde {

FolderLock::FolderLock(const std::filesystem::path& lock_folder, const std::filesystem::path& working_folder)
    : file_(folder_lock_file(lock_folder, working_folder)) {
    std::error_code ec;
    std::filesystem::create_directories(lock_folder, ec);
    if (ec) throw RunError(lock_failure_message(file_, ec.message()));
    // Shared with nobody, and deleted when the handle closes: also when the
    // program dies, the system closes it. The handle is not inherited.
    HANDLE handle = CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
            throw RunError(folder_busy_message(working_folder));
        throw RunError(lock_failure_message(file_, std::system_category().message(static_cast<int>(error))));
    }
    handle_ = handle;
}

FolderLock::~FolderLock() { CloseHandle(static_cast<HANDLE>(handle_)); }

}  // namespace orvalde
