/*
 * Judges by owner, mode bits and link status whether a path is the effective user's own, and makes
 * folders closed to other accounts. The reason functions return text for the user; an empty string
 * means no objection, which includes a path that could not be looked up. Callers wanting a
 * temporary folder get the first of four choices that works: the runtime directory, the usual name
 * in the temp folder, a private folder already there under the same prefix, or a new unpredictable
 * name.
 */
#include "text/private_files.hpp"

#include "text/utf8.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

std::string owner_reason(const struct stat& facts) {
    if (facts.st_uid != ::geteuid()) return "ほかのユーザー (uid " + std::to_string(facts.st_uid) + ") のものです";
    // Reading by others is accepted here: mode 0644 passes, 0664 does not.
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "ほかのユーザーも書き込めます";
    return {};
}

// Only the user's own folder, or the system's, may hold what we trust.
std::string ancestor_reason(const fs::path& folder) {
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) != 0) return {};
    // Root is accepted as well as the user, since folders such as / and /home normally belong to
    // it.
    if (facts.st_uid != 0 && facts.st_uid != ::geteuid())
        return "上のフォルダー「" + path_to_utf8(folder) + "」がほかのユーザー (uid " + std::to_string(facts.st_uid) +
               ") のものです";
    // The sticky bit excuses shared folders: /tmp with mode 1777 passes because others cannot
    // rename or delete entries they don't own there, while 0777 is refused.
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (facts.st_mode & S_ISVTX) == 0)
        return "上のフォルダー「" + path_to_utf8(folder) + "」にほかのユーザーも書き込めます";
    return {};
}

// Stricter than owner_reason: 0750 fails too, as others may not even read. With lstat a symbolic
// link is not a directory, so it fails as well.
bool is_own_private_folder(const fs::path& folder) {
    struct stat facts {};
    return ::lstat(folder.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid() &&
           (facts.st_mode & 077) == 0;
}

}  // namespace

std::string not_own_reason(const fs::path& path) {
    struct stat facts {};
    if (::lstat(path.c_str(), &facts) != 0) return {};
    if (S_ISLNK(facts.st_mode)) return "シンボリックリンクです";
    return owner_reason(facts);
}

std::string untrusted_folder_reason(const fs::path& folder) {
    std::error_code ec;
    // Links are resolved first, so that the walk below climbs the real folder's ancestors.
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return {};  // missing: made private when it is needed
    struct stat facts {};
    if (::stat(real.c_str(), &facts) != 0) return {};
    if (!S_ISDIR(facts.st_mode)) return {};  // nothing to trust in: making the folder fails, naming it
    if (std::string why = owner_reason(facts); !why.empty()) return why;
    // For /home/a/b this checks /home/a, /home and /. The root is its own parent, so only the
    // break ends the walk there.
    for (fs::path up = real.parent_path(); !up.empty(); up = up.parent_path()) {
        if (std::string why = ancestor_reason(up); !why.empty()) return why;
        if (up == up.root_path()) break;
    }
    return {};
}

std::error_code make_private_folder(const fs::path& folder) {
    std::error_code ec;
    if (!folder.has_relative_path() || folder == folder.root_path()) return ec;
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) == 0) {
        if (!S_ISDIR(facts.st_mode)) return std::make_error_code(std::errc::not_a_directory);
        if (facts.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
        // The mask drops group and other bits and keeps the rest: 0755 becomes 0700.
        if ((facts.st_mode & 077) != 0 && ::chmod(folder.c_str(), facts.st_mode & 07700) != 0)
            return {errno, std::generic_category()};
        return ec;
    }
    // Missing parents are made first, outermost first; a parent that exists is left as it is.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        struct stat parent {};
        if (::stat(folder.parent_path().c_str(), &parent) != 0)
            if ((ec = make_private_folder(folder.parent_path()))) return ec;
    }
    // Another process may have made the folder since the stat above, so EEXIST goes on to the type
    // and owner checks.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    if (::stat(folder.c_str(), &facts) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(facts.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (facts.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
    return ec;
}

unsigned long current_process_id() noexcept { return static_cast<unsigned long>(::getpid()); }

bool process_running(unsigned long id) noexcept {
    // To kill, zero and negative numbers mean process groups, so ids that would become one are
    // turned away before the cast.
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only tests; EPERM still proves that the process exists.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

void make_private_file(const fs::path& file) noexcept { ::chmod(file.c_str(), S_IRUSR | S_IWUSR); }

fs::path make_unique_folder(const fs::path& parent, const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = parent / (prefix + unpredictable_name());
        // mkdir fails on any existing name, even a dangling link, so a returned folder was made by
        // this very call.
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) break;
    }
    throw std::system_error(errno, std::generic_category(), path_to_utf8(parent));
}

fs::path private_temp_folder(const fs::path& temp, const char* runtime_dir) {
    const std::string uid = std::to_string(::geteuid());
    if (runtime_dir && runtime_dir[0] == '/' && not_own_reason(runtime_dir).empty() &&
        is_own_private_folder(runtime_dir)) {
        fs::path folder = fs::path(runtime_dir) / "orvalde";
        if (::mkdir(folder.c_str(), 0700) == 0 || is_own_private_folder(folder)) return folder;
    }
    fs::path usual = temp / ("orvalde-" + uid);
    if (::mkdir(usual.c_str(), 0700) == 0 || is_own_private_folder(usual)) return usual;
    // Someone else has the usual name: ours is one nobody can guess.
    const std::string prefix = "orvalde-" + uid + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        // Picks up the folder an earlier call made under a random name, rather than adding another
        // each time.
        if (name.starts_with(prefix) && is_own_private_folder(entry.path())) return entry.path();
    }
    return make_unique_folder(temp, prefix);
}

fs::path private_temp_folder() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return private_temp_folder(temp, std::getenv("XDG_RUNTIME_DIR"));
}

}  // namespace orvalde
