/*
 * Takes the VBA part out of a workbook package and puts saved bytes of it back into a package
 * written later. Reading goes through libzip. Putting back loads the whole package into memory,
 * has patch::with_parts_replaced build the new one, writes that to a temporary file and renames it
 * over the package, so a failure before the rename leaves the package untouched.
 */
#include "excel/uno/vba_project.hpp"

#include "excel/patch/package_rewrite.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace orvalde::uno {

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// write may take fewer bytes than offered: if 4 of 10 go out, `done` becomes 4 and the next round
// offers the other 6.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> read_vba_project(const fs::path& package) {
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(package.c_str(), ZIP_RDONLY, &error));
    if (!archive) return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size must be known, since it sizes the buffer below.
    if (zip_stat(archive.get(), vba_project_part, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    zip_file_t* part = zip_fopen(archive.get(), vba_project_part, 0);
    if (!part) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_fread(part, bytes.data(), stat.size);
    zip_fclose(part);
    // A short read counts as no project, so a truncated one is never returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return bytes;
}

fs::path temporary_file_for(const fs::path& package) {
    return package.parent_path() / (".~" + package.filename().string() + ".orvalde.tmp");
}

bool put_back_vba_project(const fs::path& package, const std::string& original) {
    struct stat st {};
    // A file with more than one name is written into, not replaced: a new
    // file would part the names.
    if (::stat(package.c_str(), &st) != 0 || st.st_nlink > 1) return false;
    const auto saved = read_file(package);
    if (!saved) return false;
    const auto replaced = patch::with_parts_replaced(*saved, {{vba_project_part, original}});
    if (!replaced) return false;

    const fs::path temporary = temporary_file_for(package);
    ::unlink(temporary.c_str());  // left by a run that was killed here
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) return false;
    // The umask may have cut the mode given to open, hence fchmod. The fsync comes before the
    // rename, so the package's name never points at data not yet flushed.
    const bool written = write_all(fd, *replaced) && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), package.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself last. The package is already replaced, so a
    // failure here does not change the result.
    if (const int dir = ::open(package.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace orvalde::uno
