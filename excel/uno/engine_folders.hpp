// An engine's private folder and pipes, for engine.cpp: the settings its
// profile gets, and what engines whose program died left behind.
#pragma once

#include <filesystem>
#include <string>

namespace orvalde::uno {

// The engine's pipes are socket files in /tmp named after the user.
std::string osl_pipe_prefix();

// A folder as the engine takes it: its file URL.
std::string url_of_dir(const std::filesystem::path& folder);

// The settings our engines run with, added to the private profile before
// the engine starts: a target's original VBA project is written back when
// it is saved (the engine does so for .xls; for .xlsm see vba_project.hpp).
void add_profile_settings(const std::filesystem::path& user_dir);

// Private folders and pipes of engines whose program died without ending
// them, and the temporary files such engines left beside workbooks.
void remove_leftovers();

}  // namespace orvalde::uno
