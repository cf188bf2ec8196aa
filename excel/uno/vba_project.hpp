// The VBA project of an .xlsm package (its xl/vbaProject.bin part). The
// engine writes a new one at every save, even when the code is unchanged;
// the backend then puts the original bytes back. Plain file work: nothing
// here talks to the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvalde::uno {

inline constexpr const char* vba_project_part = "xl/vbaProject.bin";

// The bytes of the package's VBA project; nullopt when the file is not a
// zip package or has none.
std::optional<std::string> read_vba_project(const std::filesystem::path& package);

// Replaces the VBA project of the package at `package` by `original`: the
// new package is written to a file beside it (see temporary_file_for),
// flushed, given the package's permissions and renamed over it, so the file
// there is whole at every moment. Returns false, leaving the file as it
// was, when the package has no VBA project, has more than one name (hard
// links), or cannot be rewritten.
bool put_back_vba_project(const std::filesystem::path& package, const std::string& original);

// The file the new package is written to before it replaces `package`.
std::filesystem::path temporary_file_for(const std::filesystem::path& package);

}  // namespace orvalde::uno
