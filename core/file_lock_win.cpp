/*
 * The lock is simply an open handle with share mode 0: while it exists, another open of the file
 * fails with a sharing violation. Both take and lock_held read that error as "held", and closing
 * the handle releases the lock.
 */
#include "core/file_lock.hpp"

#include <windows.h>

#include <system_error>

namespace orvalde {

std::unique_ptr<FileLock> FileLock::take(const std::filesystem::path& file, bool wait) {
    for (;;) {
        // Shared with nobody; the handle is not inherited.
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            std::unique_ptr<FileLock> lock(new FileLock);
            lock->handle_ = handle;
            return lock;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            throw std::system_error(static_cast<int>(error), std::system_category(), file.string());
        if (!wait) return nullptr;
        // CreateFileW does not wait for a sharing conflict to end, so waiting means trying again
        // every 50 ms.
        Sleep(50);
    }
}

FileLock::~FileLock() { CloseHandle(static_cast<HANDLE>(handle_)); }

bool lock_held(const std::filesystem::path& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    // A missing file fails with a different error, as OPEN_EXISTING creates none, and so counts as
    // not held.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace orvalde
