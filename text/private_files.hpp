// Folders and files of one user that no other local user may plant, change
// or read: the settings folder and what it holds, and the engines' profiles,
// pipes and trial copies in a temporary folder of the user's own.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orvalde {

// Why the folder or file at `path` is not this user's own to take up again,
// in Japanese ("ほかのユーザー (uid 1001) のものです"); "" when it is: not a
// symbolic link, owned by the user, and no one else can write to it. A
// missing path gives "". On Windows: owned by the user (or Administrators or
// SYSTEM) and no other account may write it, after its access list.
std::string not_own_reason(const std::filesystem::path& path);

// The same for a folder the program reads its settings from: the folder
// (after symbolic links) as above, and every folder above it owned by the
// user or by the system and writable by no one else, unless only its
// entries' owners may remove them (the sticky bit of /tmp). "" when it may be
// trusted, does not exist yet or is no folder (making it then fails).
std::string untrusted_folder_reason(const std::filesystem::path& folder);

// Makes `folder`, each missing level readable by the user only (0700); an
// existing one of the user's that others may read or write is made so too.
// An existing folder that is another user's, or not a folder, is an error.
std::error_code make_private_folder(const std::filesystem::path& folder);

// Leaves a file the program wrote readable by its owner only (0600).
void make_private_file(const std::filesystem::path& file) noexcept;

// A folder of this user's own for temporary files that others must not
// touch ($XDG_RUNTIME_DIR/orvalde, else <temp>/orvalde-<uid>), made when
// missing and checked as not_own_reason does; when the usual one fails the
// check it is left alone and a folder of a name nobody can predict is made
// (and found again by later runs). Throws std::system_error when none can
// be made.
std::filesystem::path private_temp_folder();
// The same from given places, for tests.
std::filesystem::path private_temp_folder(const std::filesystem::path& temp, const char* runtime_dir);

// A new folder in `parent` named `prefix` and random letters, 0700.
std::filesystem::path make_unique_folder(const std::filesystem::path& parent, const std::string& prefix);

// This process's number, and whether the process of a number still runs: a
// temporary folder named after its process is a leftover once it has ended.
unsigned long current_process_id() noexcept;
bool process_running(unsigned long id) noexcept;

// Random letters and digits nobody can predict (from the system's source).
std::string unpredictable_name(std::size_t length = 16);

}  // namespace orvalde
