/*
 * Takes the identity from stat, which follows symbolic links, so a link whose target is gone gives
 * nullopt.
 */
#include "text/disk.hpp"

#include <sys/stat.h>

namespace orvalde {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) noexcept {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino),
                        static_cast<std::uint64_t>(facts.st_nlink)};
}

}  // namespace orvalde
