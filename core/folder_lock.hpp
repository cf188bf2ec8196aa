// One run at a time per working folder, also across programs: a lock file
// that the operating system releases when the program holding it dies.
#pragma once

#include <filesystem>
#include <string>

namespace orvalde {

// The lock file of `working_folder` in `lock_folder`: named by a hash of the
// folder's absolute, resolved path, so that every spelling of it meets the
// same file and the user's folder stays untouched.
std::filesystem::path folder_lock_file(const std::filesystem::path& lock_folder,
                                       const std::filesystem::path& working_folder);

// The refusal when another run holds the folder, and the failure to make the
// lock file (both systems' locks say the same).
std::string folder_busy_message(const std::filesystem::path& working_folder);
std::string lock_failure_message(const std::filesystem::path& file, const std::string& why);

class FolderLock {
public:
    // A run or an undo holds its folder alone; shards of one folder share it
    // (each also holds its shard's own lock alone), so that neither a whole
    // run nor an undo starts while any shard goes on.
    enum class Kind { alone, shared };
    // Takes the lock of `working_folder` (making `lock_folder` when missing).
    // Throws RunError when another run holds it, saying that a run is going
    // in that folder, or naming the lock file when it cannot be made.
    FolderLock(const std::filesystem::path& lock_folder, const std::filesystem::path& working_folder,
               Kind kind = Kind::alone);
    // Releases the lock; held alone, the lock file is removed first.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
    Kind kind_ = Kind::alone;
#endif
};

}  // namespace orvalde
