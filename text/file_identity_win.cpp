#include "text/disk.hpp"

#include <windows.h>

namespace orvalde {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) noexcept {
    // Opened for no access at all: a workbook someone has open still answers.
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool read = GetFileInformationByHandle(file, &facts) != 0;
    CloseHandle(file);
    if (!read) return std::nullopt;
    // The index comes in 32-bit halves: high 1 and low 2 give 0x100000002. The cast precedes the
    // shift to make room.
    return FileIdentity{facts.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow,
                        facts.nNumberOfLinks};
}

// A file written anew on Windows takes its access list from its folder.
std::optional<FileOwnership> file_ownership(const std::filesystem::path&) noexcept { return std::nullopt; }

void give_ownership(const std::filesystem::path&, const FileOwnership&) noexcept {}

}  // namespace orvalde
