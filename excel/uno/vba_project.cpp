/*
 * Reads one part out of a zip package and swaps it for other bytes, using libzip and plain POSIX
 * calls. A swap loads the whole package, lets libzip rebuild it in memory, writes the result to a
 * temporary file and renames that over the package. Until the rename the package is only read, so
 * a failure on the way there leaves it untouched. Failed steps are reported as nullopt or false.
 */
#include "excel/uno/vba_project.hpp"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace orvalde::uno {

namespace fs = std::filesystem;

namespace {

// Discarding closes an archive without writing pending changes, so an early return drops a
// half-made edit.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The package with its VBA project replaced, built in memory.
std::optional<std::string> replaced_package(const std::string& package, const std::string& original) {
    // A copy the source owns: writing, libzip may hand the first bytes of the
    // old buffer to the new one and free them with it.
    void* data = std::malloc(package.size());
    // Allocated with malloc because libzip releases the buffer with free().
    if (!data) return std::nullopt;
    std::copy(package.begin(), package.end(), static_cast<char*>(data));
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(data, package.size(), 1, &error));
    zip_error_fini(&error);
    if (!buffer) {
        // Without a source nobody has taken over the data, so it is freed here.
        std::free(data);
        return std::nullopt;
    }
    // A successful open takes over one reference to the source, a failed one takes none. The
    // reference added below is therefore what `buffer` releases in the end, and what keeps the new
    // package readable after the archive is closed.
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(buffer.get(), 0, nullptr));
    if (!archive) return std::nullopt;
    zip_source_keep(buffer.get());  // the archive writes the new package into it as it closes
    const zip_int64_t index = zip_name_locate(archive.get(), vba_project_part, 0);
    if (index < 0) return std::nullopt;
    // The last argument 0 means the bytes are borrowed: `original` must outlive zip_close, which
    // is when they are read.
    zip_source_t* part = zip_source_buffer(archive.get(), original.data(), original.size(), 0);
    if (!part) return std::nullopt;
    if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), part, 0) != 0) {
        // Only a successful replace hands `part` to the archive.
        zip_source_free(part);
        return std::nullopt;
    }
    // A failed close leaves the archive open, and its owner then discards it; a successful one has
    // freed it, so the owner must let go.
    if (zip_close(archive.get()) != 0) return std::nullopt;
    static_cast<void>(archive.release());  // closed

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_source_open(buffer.get()) != 0) return std::nullopt;
    const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
    zip_source_close(buffer.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return bytes;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at
        // byte 4 and offers 6.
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
    if (zip_stat(archive.get(), vba_project_part, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    zip_file_t* part = zip_fopen(archive.get(), vba_project_part, 0);
    if (!part) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    // A read shorter than the part's uncompressed size counts as failure, so no cut-off project is
    // returned.
    const zip_int64_t read = zip_fread(part, bytes.data(), stat.size);
    zip_fclose(part);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return bytes;
}

fs::path temporary_file_for(const fs::path& package) {
    // The same folder means the same file system, which rename needs: /d/Book.xlsm gives
    // /d/.~Book.xlsm.orvalde.tmp.
    return package.parent_path() / (".~" + package.filename().string() + ".orvalde.tmp");
}

bool put_back_vba_project(const fs::path& package, const std::string& original) {
    // stat follows a symbolic link but rename would replace the link itself, so callers pass the
    // resolved path.
    struct stat st {};
    // A file with more than one name is written into, not replaced: a new
    // file would part the names.
    if (::stat(package.c_str(), &st) != 0 || st.st_nlink > 1) return false;
    const auto saved = read_file(package);
    if (!saved) return false;
    const auto replaced = replaced_package(*saved, original);
    if (!replaced) return false;

    const fs::path temporary = temporary_file_for(package);
    ::unlink(temporary.c_str());  // left by a run that was killed here
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) return false;
    // open cuts the mode by the umask (0664 under 022 becomes 0644), so fchmod sets it again. The
    // data is flushed before the rename, so that the name does not come to stand for content not
    // yet on disk.
    const bool written = write_all(fd, *replaced) && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), package.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself last through a crash. Its failure is ignored,
    // since the new package is already in place.
    if (const int dir = ::open(package.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace orvalde::uno
