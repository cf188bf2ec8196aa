/*
 * Replaces a file by way of a temporary one in the same folder. The constructor picks a free name
 * beside the resolved target, the caller fills that file with write() or through path(), and
 * put_in_place() renames it over the target or copies it into one with several hard links. Unless
 * the rename took place, the destructor removes the temporary file, also after an exception.
 */
#include "excel/save_check/replacement.hpp"

#include "text/disk.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <string>
#include <system_error>

namespace orvalde::save_check {

namespace fs = std::filesystem;

namespace {

// A bare name such as "book.xlsx" has an empty parent path, so "." stands for its folder.
fs::path folder_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

}  // namespace

Replacement::Replacement(const fs::path& target, std::string_view purpose) {
    std::error_code ec;
    target_ = fs::canonical(target, ec);
    if (ec) target_ = target;
    const std::string stem = ".~" + path_to_utf8(target_.filename()) + "." + std::string(purpose) + "-";
    // symlink_status does not follow links, so a name held by a dangling link counts as taken.
    do {
        path_ = folder_of(target_) / path_from_utf8(stem + unpredictable_name() + ".orvalde.tmp");
    } while (fs::exists(fs::symlink_status(path_, ec)));
}

bool Replacement::write(std::string_view bytes) const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            // Closing may change errno, which the caller is to find as the failed write left it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors are reported only on closing, so a failure here counts as a failed write.
    return ::close(fd) == 0;
}

Replacement::~Replacement() {
    if (placed_) return;
    std::error_code ec;
    fs::remove(path_, ec);
}

void Replacement::put_in_place(fs::perms perms, std::optional<fs::file_time_type> mtime) {
    std::error_code ec;
    // On an error hard_link_count returns the largest value, which is above 1, hence the test of
    // ec.
    if (fs::hard_link_count(target_, ec) > 1 && !ec) {
        {
            std::ifstream in(path_, std::ios::binary);
            std::ofstream out(target_, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            out.close();
            if (!in || !out) throw fs::filesystem_error("write", target_, std::make_error_code(std::errc::io_error));
        }
        sync_to_disk(target_);
        if (mtime) fs::last_write_time(target_, *mtime, ec);
        return;  // the new file goes with the destructor
    }
    // Flushed before the rename, so that after a crash the target's name does not lead to bytes
    // that never reached the disk.
    sync_to_disk(path_);
    if (perms == fs::perms::unknown) perms = fs::status(target_, ec).permissions();
    if (perms != fs::perms::unknown) fs::permissions(path_, perms, ec);
    if (mtime) fs::last_write_time(path_, *mtime, ec);
    fs::rename(path_, target_);
    placed_ = true;
    // The rename is a change to the folder, which needs its own flush to last through a power
    // loss.
    sync_to_disk(folder_of(target_));
}

}  // namespace orvalde::save_check
