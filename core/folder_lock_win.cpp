#include "core/folder_lock.hpp"

#include "core/run_error.hpp"

#include <windows.h>

#include <string>
#include <system_error>

namespace orvalde {

FolderLock::FolderLock(const std::filesystem::path& lock_folder, const std::filesystem::path& working_folder, Kind kind)
    : file_(folder_lock_file(lock_folder, working_folder)) {
    std::error_code ec;
    std::filesystem::create_directories(lock_folder, ec);
    if (ec) throw RunError(lock_failure_message(file_, ec.message()));
    // Held alone: shared with nobody. Shared: with the other shared holders
    // only, whose handles read and may delete, never write. Deleted when the
    // last handle closes: also when the program dies, the system closes it.
    // The handle is not inherited.
    const bool alone = kind == Kind::alone;
    HANDLE handle = CreateFileW(file_.c_str(), alone ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                alone ? 0 : FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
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
