/*
 * Flushes a file or folder through a read-only descriptor, since a folder cannot be opened for
 * writing.
 */
#include "text/disk.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvalde {

void sync_to_disk(const std::filesystem::path& path) noexcept {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)path;
#endif
}

}  // namespace orvalde
