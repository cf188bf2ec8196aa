#include "text/disk.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace orvalde {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) noexcept {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino),
                        static_cast<std::uint64_t>(facts.st_nlink)};
}

std::optional<FileOwnership> file_ownership(const std::filesystem::path& path) noexcept {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    return FileOwnership{facts.st_uid, facts.st_gid, static_cast<std::uint32_t>(facts.st_mode & 07777)};
}

void give_ownership(const std::filesystem::path& path, const FileOwnership& ownership) noexcept {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return;
    // Owner first: a change of owner may clear the set-id bits of the mode.
    if (facts.st_uid != ownership.user || facts.st_gid != ownership.group)
        if (::chown(path.c_str(), ownership.user, ownership.group) != 0) {
            // Only root may give a file away; anyone else keeps it as written.
        }
    if ((facts.st_mode & 07777) != ownership.mode) ::chmod(path.c_str(), ownership.mode);
}

}  // namespace orvalde
