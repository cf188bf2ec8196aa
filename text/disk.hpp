// Making what was written stay written: a file's bytes before it is renamed
// into place, a folder's entries after. And telling whether two names lead to
// one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvalde {

// Waits until the file's bytes, or the folder's entries, are on disk. Best
// effort: a path that cannot be opened is left alone. On Windows it does
// nothing: MoveFileEx, behind rename, writes the file through.
void sync_to_disk(const std::filesystem::path& path) noexcept;

// The file a path leads to, after symbolic links: its device (volume) and
// its number there, equal for every name of one file, hard links included.
// nullopt when it cannot be read (missing included).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t links = 1;  // how many names the file has
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.device == b.device && a.number == b.number;
    }
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) noexcept;

}  // namespace orvalde
