// Making what was written stay written: a file's bytes before it is renamed
// into place, a folder's entries after. And telling whether two names lead to
// one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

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

// Who a file belongs to and who may use it: what a file written anew in its
// place (a save, an undo) must be given back, also when root writes it.
// nullopt when it cannot be read; on Windows always nullopt.
struct FileOwnership {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // permission bits
};
std::optional<FileOwnership> file_ownership(const std::filesystem::path& path) noexcept;
// Gives the file (after symbolic links) that owner, group and mode where it
// has others; best effort.
void give_ownership(const std::filesystem::path& path, const FileOwnership& ownership) noexcept;

// A file's owner, group and mode, given back to it when the scope ends,
// however the writing in its place ended.
class KeptOwnership {
public:
    explicit KeptOwnership(std::filesystem::path file) : file_(std::move(file)), ownership_(file_ownership(file_)) {}
    ~KeptOwnership() {
        if (ownership_) give_ownership(file_, *ownership_);
    }
    KeptOwnership(const KeptOwnership&) = delete;
    KeptOwnership& operator=(const KeptOwnership&) = delete;

private:
    std::filesystem::path file_;
    std::optional<FileOwnership> ownership_;
};

}  // namespace orvalde
