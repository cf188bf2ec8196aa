/*
 * Replaces entries of a zip package in memory with libzip. The package is copied into a buffer
 * source, an archive is opened on that source, the parts are swapped in, and closing the archive
 * writes the result back into the same source, from which it is read. Any failure on the way
 * returns nothing, and the owners release what was made so far.
 */
#include "excel/patch/package_rewrite.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace orvalde::patch {

namespace {

// Drops an archive that was not closed, without writing its changes.
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// Reads the source from its start to the size it reports; a missing size or a short read gives
// nothing. For the new package it must run after zip_close has written it.
std::optional<std::string> source_bytes(zip_source_t* source) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_source_open(source) != 0) return std::nullopt;
    const zip_int64_t read = zip_source_read(source, bytes.data(), stat.size);
    zip_source_close(source);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> with_parts_replaced(std::string_view package,
                                               const std::map<std::string, std::string>& parts) {
    // A copy the source owns: writing, libzip may hand the first bytes of the
    // old buffer to the new one and free them with it.
    void* data = std::malloc(std::max<std::size_t>(package.size(), 1));
    if (!data) return std::nullopt;
    std::copy(package.begin(), package.end(), static_cast<char*>(data));
    zip_error_t error;
    zip_error_init(&error);
    // The 1 makes the source free `data` itself, which is why it comes from malloc. Until the
    // source exists the memory is still this function's, hence the free below.
    std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(data, package.size(), 1, &error));
    zip_error_fini(&error);
    if (!buffer) {
        std::free(data);
        return std::nullopt;
    }
    // Once open, the archive owns a reference to the source. The extra one taken below lets
    // `buffer` outlive zip_close and still be read.
    std::unique_ptr<zip_t, ArchiveDiscarder> archive(zip_open_from_source(buffer.get(), 0, nullptr));
    if (!archive) return std::nullopt;
    zip_source_keep(buffer.get());  // the archive writes the new package into it as it closes
    for (const auto& [name, bytes] : parts) {
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), 0);
        if (index < 0) return std::nullopt;
        // The bytes are not copied (last argument 0) and are read only as the archive closes, so
        // `parts` must stay unchanged until then.
        zip_source_t* part = zip_source_buffer(archive.get(), bytes.data(), bytes.size(), 0);
        if (!part) return std::nullopt;
        if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), part, 0) != 0) {
            // Only a successful replace hands the part's source to the archive.
            zip_source_free(part);
            return std::nullopt;
        }
    }
    // A failed close leaves the archive allocated for its deleter to discard; a successful one
    // frees it, so the pointer must be released.
    if (zip_close(archive.get()) != 0) return std::nullopt;
    static_cast<void>(archive.release());  // closed
    return source_bytes(buffer.get());
}

}  // namespace orvalde::patch
