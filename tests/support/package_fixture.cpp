/*
 * Makes xlsx workbooks with libxlsxwriter, then reads or alters single parts of such packages with
 * libzip. The two builders return the path they wrote, which can be handed straight to the part
 * functions. Each of those opens the archive anew and is done with it on return, so calls can
 * follow one another and share nothing but the file on disk. Failed checks throw
 * std::runtime_error, so a test stops at a broken fixture instead of going on with it.
 */
#include "tests/support/package_fixture.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace orvalde::testing {

namespace {

// A 1x1 PNG.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                                  0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// `what` names the cell or step, so the message shows which of many similar calls failed.
void check(lxw_error e, const char* what) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

// Discarding frees the archive without writing its changes, so an exception between open_zip and
// close_zip leaves the package as it was.
struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Flags of 0 open for changing but do not create: a missing package throws instead of starting an
// empty archive.
std::unique_ptr<zip_t, ZipDiscard> open_zip(const std::filesystem::path& package, int flags) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(package.c_str(), flags, &error));
    if (!z) throw std::runtime_error("cannot open " + package.string() + " as zip");
    return z;
}

// Takes ownership, because zip_close is what writes the changes. If it fails, the archive is still
// open: its error is read first, then the deleter discards it. If it succeeds, the archive is
// already freed, and release() keeps the deleter from freeing it again.
void close_zip(std::unique_ptr<zip_t, ZipDiscard> z) {
    if (zip_close(z.get()) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z.get()));
    static_cast<void>(z.release());
}

}  // namespace

// Two sheets with the same four cells, all in the one format, so the font is used on both.
std::filesystem::path write_font_workbook(const std::filesystem::path& path, const std::string& font,
                                          bool japanese_charset) {
    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) throw std::runtime_error("workbook_new");
    lxw_format* format = workbook_add_format(wb);
    format_set_font_name(format, font.c_str());
    if (japanese_charset) format_set_font_charset(format, 128);
    for (const char* name : {"表紙", "データ"}) {
        lxw_worksheet* sheet = workbook_add_worksheet(wb, name);
        // Rows and columns count from zero: (1, 1) below is B2.
        check(worksheet_write_string(sheet, 0, 0, "売上", format), "A1");
        check(worksheet_write_string(sheet, 1, 0, "数量", format), "A2");
        check(worksheet_write_number(sheet, 1, 1, 12, format), "B2");
        check(worksheet_write_string(sheet, 2, 0, "sales", format), "A3");
    }
    // Closing writes the file and frees the workbook with its sheets and formats; none of them may
    // be used afterwards.
    check(workbook_close(wb), "workbook_close");
    return path;
}

// One workbook with many features at once: comment, table, header picture, validation, conditional
// format, filter and defined name. It also leaves picture.png in `folder`.
std::filesystem::path write_sample_workbook(const std::filesystem::path& folder, const std::string& name,
                                            bool read_only_recommended) {
    // The library takes the header picture by path, so the image must be on disk before the header
    // is set.
    const auto image = folder / "picture.png";
    write_file(image, std::string_view(reinterpret_cast<const char*>(kPng), sizeof kPng));
    auto path = folder / name;

    lxw_workbook* wb = workbook_new(path.c_str());
    if (!wb) throw std::runtime_error("workbook_new");
    lxw_worksheet* sheet = workbook_add_worksheet(wb, "集計");
    lxw_worksheet* other = workbook_add_worksheet(wb, "別 シート");

    check(worksheet_write_string(sheet, 0, 0, "x(y", nullptr), "A1");
    // An unmatched parenthesis inside a string and a quoted sheet name with a space: a formula
    // that simple scanning would misread.
    check(worksheet_write_formula(sheet, 0, 1, "=IF(A1=\"x(y\",'別 シート'!A1,SUM(B4:B6))", nullptr), "B1");
    lxw_comment_options comment{};
    // The option structs want a plain char*, hence the casts here and below; nothing here writes
    // through them.
    comment.author = const_cast<char*>("山田");
    check(worksheet_write_comment_opt(sheet, 0, 0, "確認済み", &comment), "comment");

    lxw_table_column item{}, price{}, qty{}, twice{};
    item.header = const_cast<char*>("Item");
    item.total_string = const_cast<char*>("合計");
    // "#" has a meaning of its own in structured references, so this header needs escaping there.
    price.header = const_cast<char*>("Price#");
    price.total_function = LXW_TABLE_FUNCTION_SUM;
    qty.header = const_cast<char*>("Qty");
    qty.total_function = LXW_TABLE_FUNCTION_SUM;
    twice.header = const_cast<char*>("Double");
    twice.formula = const_cast<char*>("=[@Qty]*2");
    // The library finds the end of the columns by the closing nullptr.
    lxw_table_column* columns[] = {&item, &price, &qty, &twice, nullptr};
    lxw_table_options table{};
    table.total_row = LXW_TRUE;
    table.columns = columns;
    // Rows 2 to 7 and columns 1 to 4 are B3:E8: headers in row 3, data in rows 4 to 7, totals in
    // row 8.
    check(worksheet_add_table(sheet, 2, 1, 7, 4, &table), "table");
    // Fills the data rows only: r = 3 puts 30 in C4 and 3 in D4. Column E is left to the table's
    // own formula, which makes 6 there.
    for (lxw_row_t r = 3; r <= 6; ++r) {
        check(worksheet_write_string(sheet, r, 1, "品", nullptr), "item");
        check(worksheet_write_number(sheet, r, 2, r * 10.0, nullptr), "price");
        check(worksheet_write_number(sheet, r, 3, r, nullptr), "qty");
    }

    lxw_header_footer_options header{};
    // Held in a named string, because the options keep a bare pointer that must stay valid through
    // the header call.
    const std::string image_path = image.string();
    header.image_left = const_cast<char*>(image_path.c_str());
    // &G marks where the picture goes; the library wants one for each image given.
    check(worksheet_set_header_opt(sheet, "&L&G", &header), "header");

    lxw_data_validation validation{};
    validation.validate = LXW_VALIDATION_TYPE_INTEGER;
    validation.criteria = LXW_VALIDATION_CRITERIA_LESS_THAN;
    validation.value_number = 10;
    // G1:G5 accept whole numbers below 10.
    check(worksheet_data_validation_range(sheet, 0, 6, 4, 6, &validation), "validation");

    lxw_conditional_format format{};
    format.type = LXW_CONDITIONAL_TYPE_CELL;
    format.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN;
    format.value = 5;
    format.format = workbook_add_format(wb);
    format_set_bold(format.format);
    // H1:H5 turn bold above 5.
    check(worksheet_conditional_format_range(sheet, 0, 7, 4, 7, &format), "conditional format");

    for (lxw_row_t r = 0; r < 10; ++r) check(worksheet_write_number(other, r, 0, r, nullptr), "other");
    // Covers A1:B10 with row 1 as its header. It must come before the column filter, which the
    // library refuses without a range.
    check(worksheet_autofilter(other, 0, 0, 9, 1), "autofilter");
    lxw_filter_rule rule{};
    rule.criteria = LXW_FILTER_CRITERIA_NOT_EQUAL_TO;
    rule.value_string = const_cast<char*>(" ");
    check(worksheet_filter_column(other, 0, &rule), "filter");

    // Covers the first three of the table's four data rows.
    check(workbook_define_name(wb, "Total", "=集計!$B$4:$B$6"), "name");
    if (read_only_recommended) workbook_read_only_recommended(wb);
    check(workbook_close(wb), "workbook_close");
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. A failed open also leaves the stream in a failed state, so the one
// check after the write catches both.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_part(const std::filesystem::path& package, const std::string& part) {
    auto z = open_zip(package, ZIP_RDONLY);
    zip_stat_t st;
    if (zip_stat(z.get(), part.c_str(), 0, &st) != 0) throw std::runtime_error("no part " + part);
    // Sized from the archive's directory, so one read should fill it. A short read or an error's
    // -1 differs from that size and throws; an empty part gives "".
    std::string data(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen(z.get(), part.c_str(), 0);
    if (!f) throw std::runtime_error("cannot open part " + part);
    const zip_int64_t n = zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    if (n != static_cast<zip_int64_t>(data.size())) throw std::runtime_error("cannot read part " + part);
    return data;
}

void edit_part(const std::filesystem::path& package, const std::string& part,
               const std::function<void(std::string&)>& edit) {
    // read_part has let go of its archive before this one is opened, and `edit` works on a copy in
    // memory: if it throws, the package is untouched.
    std::string data = read_part(package, part);
    edit(data);
    auto z = open_zip(package, 0);
    // libzip reads the buffer when the archive is closed; keep it until then.
    zip_source_t* src = zip_source_buffer(z.get(), data.data(), data.size(), 0);
    // Without the overwrite flag, adding a name that is already there would fail. Once added, the
    // source belongs to the archive, so it is freed here only on failure.
    if (!src || zip_file_add(z.get(), part.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        if (src) zip_source_free(src);
        throw std::runtime_error("cannot replace part " + part);
    }
    close_zip(std::move(z));
}

void remove_part(const std::filesystem::path& package, const std::string& part) {
    auto z = open_zip(package, 0);
    // A missing part gives a negative index and throws, so a test cannot go on believing it
    // removed something.
    const zip_int64_t index = zip_name_locate(z.get(), part.c_str(), 0);
    if (index < 0 || zip_delete(z.get(), static_cast<zip_uint64_t>(index)) != 0)
        throw std::runtime_error("cannot remove part " + part);
    close_zip(std::move(z));
}

void add_part(const std::filesystem::path& package, const std::string& part, const std::string& bytes) {
    auto z = open_zip(package, 0);
    zip_source_t* source = zip_source_buffer(z.get(), bytes.data(), bytes.size(), 0);
    // No overwrite flag here, so a part that already exists is an error. `bytes` is not copied and
    // has to last until close_zip, which the caller's reference ensures.
    if (!source || zip_file_add(z.get(), part.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw std::runtime_error("cannot add part " + part);
    }
    close_zip(std::move(z));
}

// Changes the first match only: "a" to "x" in "aba" gives "xba". Text that is not found throws, so
// a changed fixture cannot quietly leave a test without its edit.
void replace_once(std::string& text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture has no \"" + std::string(from) + "\"");
    text.replace(at, from.size(), to);
}

}  // namespace orvalde::testing
