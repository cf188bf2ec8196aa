// A journal, in an engine's private folder, of the folders it saves into.
// An engine killed during a save (or with the program that started it)
// leaves its temporary file beside the workbook for good; the journal tells
// those files apart from everything else in the folder. Plain file work:
// nothing here talks to the engine.
#pragma once

#include <filesystem>
#include <vector>

namespace orvalde::uno {

// Notes, just before a save, that the engine with this private folder saves
// into `folder`.
void note_save(const std::filesystem::path& private_dir, const std::filesystem::path& folder);

// Removes what the engine with this private folder left in the folders it
// saved into: its temporary files (lu*.tmp, empty, mode 0600) and the
// backend's own (.~*.orvalde.tmp), owned by this user, made after a save
// there began and open in no process. Call only once the engine has ended.
// Returns the files removed.
std::vector<std::filesystem::path> remove_save_leftovers(const std::filesystem::path& private_dir);

}  // namespace orvalde::uno
