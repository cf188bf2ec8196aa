// Putting an .xlsm package's original VBA project back, without an engine.
#include "excel/uno/vba_project.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

namespace orvalde::uno {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A failed assertion in here ends only this helper; the test that called it runs on.
void write_package(const fs::path& path, const std::map<std::string, std::string>& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : parts)
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), 0);
    // libzip reads the parts' bytes only now. The sources do not own them, so the caller's map has
    // to live until this call returns.
    ASSERT_EQ(zip_close(archive), 0);
}

std::map<std::string, std::string> parts_of(const fs::path& path) {
    std::map<std::string, std::string> parts;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    // A file that is no zip gives an empty map, the same as an archive without parts.
    if (!archive) return parts;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // stat.size is the unpacked size, so one read can fill the whole string.
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* part = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(part, bytes.data(), stat.size);
        zip_fclose(part);
        // The name belongs to the archive; it is copied into the map before the archive is closed.
        parts[stat.name] = bytes;
    }
    zip_close(archive);
    return parts;
}

// A missing file reads as empty, so the comparison before and after also works for it.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UnoVbaProject, TheOriginalProjectReplacesTheSavedOneAndNothingElseChanges) {
    TempDir dir;
    const fs::path book = dir / "帳簿.xlsm";
    // The length is given because the text has a zero byte in it, where a plain C string would
    // end. Code that treats the project as such a string would fail the comparison below.
    const std::string original("\xD0\xCF\x11\xE0 original project \0 with a zero", 33);
    write_package(book, {{"[Content_Types].xml", "<Types/>"},
                         {"xl/workbook.xml", "<workbook/>"},
                         {"xl/vbaProject.bin", "re-exported project"},
                         {"xl/worksheets/sheet1.xml", "<worksheet>saved cells</worksheet>"}});
    ::chmod(book.c_str(), 0640);

    ASSERT_TRUE(put_back_vba_project(book, original));

    EXPECT_EQ(read_vba_project(book), original);
    const auto parts = parts_of(book);
    // Still four: the project was replaced, not added a second time under the same name.
    EXPECT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts.at("xl/worksheets/sheet1.xml"), "<worksheet>saved cells</worksheet>");
    EXPECT_EQ(parts.at("[Content_Types].xml"), "<Types/>");
    // The mode 0640 set above must survive, which a newly created file would not have by itself.
    EXPECT_EQ(fs::status(book).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(temporary_file_for(book)));
}

TEST(UnoVbaProject, APackageWithoutAProjectOrWithTwoNamesOrNoPackageAtAllIsLeftAlone) {
    TempDir dir;
    const fs::path plain = dir / "plain.xlsm";
    write_package(plain, {{"xl/workbook.xml", "<workbook/>"}});
    const fs::path linked = dir / "linked.xlsm";
    write_package(linked, {{"xl/workbook.xml", "<workbook/>"}, {"xl/vbaProject.bin", "re-exported project"}});
    // With a second hard link, putting a new file in place would part the two names, so the
    // package is refused although it has a project.
    fs::create_hard_link(linked, dir / "other name.xlsm");
    const fs::path text = dir / "text.xlsm";
    std::ofstream(text) << "not a zip";
    const fs::path missing = dir / "missing.xlsm";

    EXPECT_EQ(read_vba_project(linked), "re-exported project");
    for (const auto& path : {plain, linked, text, missing}) {
        SCOPED_TRACE(path.filename().string());
        const std::string before = bytes_of(path);
        EXPECT_FALSE(put_back_vba_project(path, "original"));
        // Only the linked package has a project to read; the refusal to write does not stop
        // reading.
        EXPECT_EQ(read_vba_project(path).has_value(), path == linked);
        EXPECT_EQ(bytes_of(path), before);
        // A refusal must not leave a half-made package beside the book either.
        EXPECT_FALSE(fs::exists(temporary_file_for(path)));
    }
}

}  // namespace
}  // namespace orvalde::uno
