#include "core/folder_lock.hpp"

#include "core/run_error.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace orvalde {

FolderLock::FolderLock(const std::filesystem::path& lock_folder, const std::filesystem::path& working_folder, Kind kind)
    : file_(folder_lock_file(lock_folder, working_folder)), kind_(kind) {
    if (const std::error_code ec = make_private_folder(lock_folder))
        throw RunError(lock_failure_message(file_, ec.message()));
    // The holder removes the file as it ends; a lock taken on a file that was
    // removed meanwhile locks nothing, so take it again on the new one.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Not inherited: an engine started by the run must not keep the lock
        // after this program is gone.
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw RunError(lock_failure_message(file_, std::strerror(errno)));
        if (const std::string why = not_own_reason(file_); !why.empty()) {
            ::close(fd);
            throw RunError(lock_failure_message(file_, why));
        }
        if (::flock(fd, (kind == Kind::alone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) throw RunError(folder_busy_message(working_folder));
            throw RunError(lock_failure_message(file_, std::strerror(error)));
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            if (kind == Kind::shared) return;
            // For a person who finds the file: who holds it, for which folder.
            const std::string note = std::to_string(::getpid()) + "\t" + path_to_utf8(working_folder) + "\n";
            if (::ftruncate(fd, 0) == 0 && ::write(fd, note.data(), note.size()) < 0) {
                // The note is a courtesy; the lock holds without it.
            }
            return;
        }
        ::close(fd);
    }
    throw RunError(lock_failure_message(file_, "ほかのプログラムと取り合いになりました"));
}

FolderLock::~FolderLock() {
    // Removed while still held alone, so nobody locks the old file in
    // between. A shared holder leaves it: other shards may hold it still.
    if (kind_ == Kind::alone) ::unlink(file_.c_str());
    ::close(fd_);
}

}  // namespace orvalde
