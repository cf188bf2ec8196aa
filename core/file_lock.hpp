// A lock on a file that the system releases when the program holding it
// dies: flock on POSIX, a handle shared with nobody on Windows.
#pragma once

#include <filesystem>
#include <memory>

namespace orvalde {

class FileLock {
public:
    // Takes the lock of `file`, making the file when it is missing. With
    // `wait`, waits while another holds it; without, returns null then.
    // Throws std::system_error when the file cannot be made or opened.
    static std::unique_ptr<FileLock> take(const std::filesystem::path& file, bool wait);
    // Releases the lock; the file stays.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileLock() = default;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Whether a program (this one included) holds the lock of `file` now; false
// when the file is missing. Makes no file.
bool lock_held(const std::filesystem::path& file);

}  // namespace orvalde
