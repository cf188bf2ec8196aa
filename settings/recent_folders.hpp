// The folders the window worked on last, newest first, for ツール →
// フォルダーを開く….
#pragma once

#include "settings/settings_error.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvalde::settings {

inline constexpr std::size_t kRecentFolders = 5;

// Folders.xlsx in the data folder (the user's own, see data_folder): the folders in A1, A2, ..., newest
// first. A missing file gives none. Throws SettingsError naming the file.
std::string recent_folders_file();
std::vector<std::string> load_recent_folders();
// Puts `folder` (a full path, UTF-8) first, drops an earlier entry of the
// same text, keeps the newest kRecentFolders and returns them.
std::vector<std::string> remember_folder(const std::string& folder);

}  // namespace orvalde::settings
