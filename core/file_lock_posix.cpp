#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvalde {

std::unique_ptr<FileLock> FileLock::take(const std::filesystem::path& file, bool wait) {
    // Not inherited: an engine started meanwhile must not keep the lock.
    // Only a lock file of the user's own: another's could be held for good.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || facts.st_uid != ::geteuid()) {
        ::close(fd);
        throw std::system_error(EPERM, std::generic_category(), file.string());
    }
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw std::system_error(error, std::generic_category(), file.string());
    }
    std::unique_ptr<FileLock> lock(new FileLock);
    lock->fd_ = fd;
    return lock;
}

FileLock::~FileLock() { ::close(fd_); }

bool lock_held(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A lock of its own description: held by this program too counts.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace orvalde
