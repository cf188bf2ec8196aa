/*
 * Keeps a record of the folders an engine saves into and later deletes the temporary files such
 * saves left there. note_save appends a time and a folder to the file "saves" in the engine's
 * private folder. remove_save_leftovers reads those lines back through journal, which keeps one
 * starting time per folder, and puts the folder's entries to left_by_a_save. A file is removed
 * only when its name, type, owner, age and lack of use all fit.
 */
#include "excel/uno/save_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace orvalde::uno {

namespace fs = std::filesystem;

namespace {

fs::path journal_of(const fs::path& private_dir) { return private_dir / "saves"; }

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Folder -> when the first save into it began, read from the journal.
std::map<fs::path, timespec> journal(const fs::path& private_dir) {
    std::map<fs::path, timespec> saves;
    std::ifstream in(journal_of(private_dir));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        timespec began{};
        std::string folder;
        // A line is seconds, a space, nanoseconds, a tab and the folder. Taking exactly one tab
        // and then the rest of the line keeps spaces in folder names. Blank or cut-off lines fail
        // here and are skipped.
        if (!(fields >> began.tv_sec >> began.tv_nsec) || fields.get() != '\t' || !std::getline(fields, folder) ||
            folder.empty())
            continue;
        const auto [it, added] = saves.emplace(folder, began);
        // The earliest save counts, since a leftover may come from any of them: entries at 100 s
        // and 90 s for one folder give 90 s.
        if (!added && before(began, it->second)) it->second = began;
    }
    return saves;
}

// Whether any process we can see has the file open.
bool open_anywhere(const fs::path& file) {
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        // A process whose descriptors may not be listed yields an empty range and is passed over.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd.path(), link_ec) == file) return true;
        }
    }
    return false;
}

bool left_by_a_save(const fs::path& file, const timespec& began) {
    static const std::regex engine_temporary(R"(lu[0-9A-Za-z_-]+\.tmp)");
    static const std::regex backend_temporary(R"(\.~.+\.orvalde\.tmp)");
    const std::string name = file.filename().string();
    const bool engine_file = std::regex_match(name, engine_temporary);
    if (!engine_file && !std::regex_match(name, backend_temporary)) return false;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // The engine's name pattern is loose, so its files must also be empty with mode 0600; the
    // backend's own pattern is specific enough to go without.
    if (engine_file && (st.st_size != 0 || (st.st_mode & 07777) != 0600)) return false;
    // A file stamped at the very moment the save began still counts. The walk through /proc comes
    // last because it costs most.
    return !before(st.st_mtim, began) && !open_anywhere(file);
}

}  // namespace

void note_save(const fs::path& private_dir, const fs::path& folder) {
    const int fd = ::open(journal_of(private_dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The journal's own time stamp, from the same clock as the files' ones.
    struct stat st {};
    // This write gives the journal a fresh modification time to read back, and ends any line an
    // earlier write left incomplete.
    const std::string mark = "\n";
    if (::write(fd, mark.data(), mark.size()) == 1 && ::fstat(fd, &st) == 0) {
        const std::string line = std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec) + "\t" +
                                 folder.string() + "\n";
        if (::write(fd, line.data(), line.size()) < 0) {
            // A journal that cannot be written only means less is cleared later.
        }
    }
    ::close(fd);
}

std::vector<fs::path> remove_save_leftovers(const fs::path& private_dir) {
    std::vector<fs::path> removed;
    for (const auto& [folder, began] : journal(private_dir)) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (!left_by_a_save(entry.path(), began)) continue;
            std::error_code remove_ec;
            if (fs::remove(entry.path(), remove_ec)) removed.push_back(entry.path());
        }
    }
    return removed;
}

}  // namespace orvalde::uno
