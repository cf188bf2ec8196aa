// Making what was written stay written: a file's bytes before it is renamed
// into place, a folder's entries after.
#pragma once

#include <filesystem>

namespace orvalde {

// Waits until the file's bytes, or the folder's entries, are on disk. Best
// effort: a path that cannot be opened is left alone. On Windows it does
// nothing: MoveFileEx, behind rename, writes the file through.
void sync_to_disk(const std::filesystem::path& path) noexcept;

}  // namespace orvalde
