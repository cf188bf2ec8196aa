/*
 * Compares an original workbook with its saved copy and rewrites the copy at most once, with
 * everything that can be put back. Both entry points work in two stages. First they read the two
 * files and collect new content by part or stream name; a PackageError here means returning false
 * with nothing written. Then rewrite() builds the whole new file and puts it in place, and there
 * the same error becomes a KeepError. Packages are rebuilt in memory by with_parts, .xls files by
 * CompoundFile::rewritten. Where two steps change the same content, the later must start from the
 * earlier one's result.
 */
#include "excel/save_check/carry_over.hpp"

#include "excel/save_check/comment_authors.hpp"
#include "excel/save_check/compound_file.hpp"
#include "excel/save_check/custom_properties.hpp"
#include "excel/save_check/facts.hpp"
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/replacement.hpp"
#include "excel/save_check/sheet_settings.hpp"
#include "excel/save_check/table_settings.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_rewrite.hpp"
#include "text/utf8.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace orvalde::save_check {

namespace {

// The document stays in a local because pugi nodes only point into it and are dead once it is
// destroyed.
bool recommends_read_only(const Package& pkg) {
    const auto doc = pkg.xml(pkg.workbook_part());
    return read_only_recommended(child(doc, "workbook"));
}

// Sets fileSharing/@readOnlyRecommended; fileSharing comes right after
// fileVersion in a workbook part.
std::string with_read_only_recommended(const std::string& xml) {
    pugi::xml_document doc;
    // parse_declaration keeps the part's own XML declaration as a node, which the save below
    // writes back; format_no_declaration there only stops pugixml from adding one to a part that
    // had none.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration))
        throw PackageError("ブックの部品の XML が壊れています");
    pugi::xml_node wb = child(doc, "workbook");
    pugi::xml_node sharing = child(wb, "fileSharing");
    if (!sharing) {
        // The new element takes the root's prefix, or it would fall outside the workbook's
        // namespace: x:workbook gives x:fileSharing, plain workbook gives fileSharing.
        const std::string_view name = wb.name();
        const auto colon = name.find(':');
        const std::string tag =
            (colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1))) + "fileSharing";
        const pugi::xml_node version = child(wb, "fileVersion");
        // With no fileVersion the element becomes the first child.
        sharing = version ? wb.insert_child_after(tag.c_str(), version) : wb.prepend_child(tag.c_str());
    }
    // A fileSharing that is already there keeps its other attributes; only this flag is added or
    // overwritten.
    pugi::xml_attribute flag = attr(sharing, "readOnlyRecommended");
    if (!flag) flag = sharing.prepend_attribute("readOnlyRecommended");
    flag.set_value("1");
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackageError("読み込めません");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The package with these parts replaced or added, built in memory.
std::string with_parts(const std::string& package, const std::map<std::string, std::string>& parts) {
    // A copy the source owns: writing, libzip may hand the first bytes of the
    // old buffer to the new one and free them with it.
    void* data = std::malloc(package.size());
    if (!data) throw PackageError("メモリーが足りません");
    std::copy(package.begin(), package.end(), static_cast<char*>(data));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(data, package.size(), 1, &error);
    zip_error_fini(&error);
    if (!buffer) {
        // No source exists to own the copy yet, so it is freed here; from now on freeing the
        // source frees the copy too.
        std::free(data);
        throw PackageError("メモリーが足りません");
    }
    // On success the archive takes over the reference to the source; on failure the reference is
    // still ours to free.
    zip_t* z = zip_open_from_source(buffer, 0, nullptr);
    if (!z) {
        zip_source_free(buffer);
        throw PackageError("zip として開けません");
    }
    // zip_close and zip_discard each drop the archive's reference. This second one keeps the
    // source readable afterwards, and every way out from here must free it exactly once.
    zip_source_keep(buffer);  // the archive writes the new package into it as it closes
    // The message is copied first because it belongs to the archive, which zip_discard destroys.
    auto fail = [&]() {
        const std::string why = zip_strerror(z);
        zip_discard(z);
        zip_source_free(buffer);
        return PackageError(why);
    };
    for (const auto& [part, xml] : parts) {
        // The final 0 leaves the bytes with `parts`. libzip reads them only in zip_close, so the
        // map must not change before that.
        zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
        if (!src) throw fail();
        // An entry of the same name is replaced, otherwise one is added. The archive owns a source
        // it accepted; one it refused is still ours to free.
        if (zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            throw fail();
        }
    }
    // A failed close leaves the archive open, so fail() can still take its message and discard it.
    if (zip_close(z) != 0) throw fail();

    zip_stat_t st;
    zip_stat_init(&st);
    std::string out;
    // The source now holds the finished package. Its size is needed up front because a single read
    // has to fill the string; a short read counts as failure.
    bool read = zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0;
    if (read) {
        out.resize(static_cast<std::size_t>(st.size));
        read = zip_source_read(buffer, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!read) throw PackageError("新しい内容を読み出せません");
    return out;
}

// Puts the bytes `rewritten()` gives in the place of the file at `saved`.
template <class F>
void rewrite(const std::filesystem::path& saved, F&& rewritten) {
    // `rewritten` is called inside the try so that an error while building the content also ends
    // as a KeepError naming the file. put_in_place is reached only after the complete content was
    // written.
    try {
        Replacement replacement(saved, "carry-over");
        if (!replacement.write(rewritten())) throw PackageError("書き込みに失敗しました");
        replacement.put_in_place();
    } catch (const PackageError& e) {
        throw KeepError("「" + path_to_utf8(saved) + "」に、保存で失われた内容を書き戻せません: " + e.what());
    } catch (const std::filesystem::filesystem_error& e) {
        throw KeepError("「" + path_to_utf8(saved) + "」に、保存で失われた内容を書き戻せません: " + e.code().message());
    }
}

}  // namespace

bool carry_over(const Source& original, const std::filesystem::path& saved) {
    std::map<std::string, std::string> parts;  // part name -> its new content
    try {
        const Package before = std::holds_alternative<std::string_view>(original)
                                   ? Package::open_bytes(std::get<std::string_view>(original))
                                   : Package::open_file(std::get<std::filesystem::path>(original));
        const Package after = Package::open_file(saved);
        parts = parts_with_settings(before, after);
        if (recommends_read_only(before) && !recommends_read_only(after)) {
            const std::string part = after.workbook_part();
            const auto changed = parts.find(part);
            // parts_with_settings may already have changed the workbook part. The flag goes into
            // that version, since starting again from the saved text would undo those settings.
            parts[part] = with_read_only_recommended(changed != parts.end() ? changed->second : *after.read(part));
        }
        // merge leaves an entry already in `parts` as it is: if two steps return the same part,
        // the earlier one's content stays.
        parts.merge(comments_with_authors(before, after));
        parts.merge(custom_properties_restored(before, after));
        parts.merge(tables_with_settings(before, after));
    } catch (const PackageError&) {
        // Only reading has happened so far, so the saved file is left as it was.
        return false;
    }
    if (parts.empty()) return false;

    rewrite(saved, [&] { return with_parts(read_all(saved), parts); });
    return true;
}

namespace {

// Formulas whose result the engine holds as an empty text and the saved file
// stores as something else.
CellsBySheet empty_text_results(const EngineState& engine, const std::filesystem::path& saved,
                                const XlsFacts* saved_facts) {
    CellsBySheet cells;
    auto held_empty = [](const auto& entry) { return entry.second.is_text && entry.second.text.empty(); };
    // When the engine holds no empty text there is nothing to compare, and the saved file need not
    // be read.
    if (std::none_of(engine.values.begin(), engine.values.end(), [&](const auto& sheet) {
            return std::any_of(sheet.second.begin(), sheet.second.end(), held_empty);
        }))
        return cells;
    XlsFacts read;
    // Both branches are lvalues, so `stored` refers to the caller's facts or to `read` without a
    // copy; `read` is declared outside so that it lives as long as the reference.
    const XlsFacts& stored = saved_facts ? *saved_facts : (read = read_xls_facts(saved));
    for (const auto& [sheet, values] : engine.values) {
        const auto in_file = stored.cells.find(sheet);
        if (in_file == stored.cells.end()) continue;
        for (const auto& entry : values) {
            if (!held_empty(entry)) continue;
            const auto cell = in_file->second.find(entry.first);
            // The file decides whether the cell is a formula. A formula stored as a number where
            // the engine holds "" is collected; one stored as an empty text already matches, and a
            // constant is passed over.
            if (cell != in_file->second.end() && cell->second.formula &&
                !(cell->second.kind == XlsCell::Kind::text && cell->second.text.empty()))
                cells[sheet].insert(entry.first);
        }
    }
    return cells;
}

}  // namespace

bool carry_over_xls(const Source& original, const std::filesystem::path& saved, const EngineState* engine,
                    const XlsFacts* facts, const XlsFacts* saved_facts) {
    std::string company;
    // Declared outside the try because the rewrite at the end still works from it.
    std::optional<CompoundFile> saved_file;
    std::map<std::string, std::string> streams;
    try {
        XlsFacts read;
        // `facts` may now point at `read`, which ends with the try block, so what is needed later
        // is copied out of it.
        if (!facts) facts = &(read = read_xls_facts(original, false));
        // Only what the original has is put back: most files need no rewrite.
        const bool authored = std::any_of(facts->sheets.begin(), facts->sheets.end(), [](const XlsSheet& s) {
            return std::any_of(s.comment_authors.begin(), s.comment_authors.end(),
                               [](const auto& a) { return !is_blank(a.second); });
        });
        const CellsBySheet empty = engine ? empty_text_results(*engine, saved, saved_facts) : CellsBySheet{};
        if (facts->company.empty() && !authored && empty.empty()) return false;
        saved_file.emplace(saved);
        // A company the saved file names itself is kept; the original's is used only where there
        // is none.
        if (saved_file->company().empty()) company = facts->company;
        const auto has = saved_file->stream("Workbook");
        // Comment authors, which the engine writes blank.
        if (has && authored)
            if (const auto had = CompoundFile(original).stream("Workbook"))
                if (auto stream = with_comment_authors(*had, *has)) streams.emplace("Workbook", std::move(*stream));
        if (has && !empty.empty())
            if (auto stream = with_empty_text_results(streams.contains("Workbook") ? streams["Workbook"] : *has, empty))
                streams["Workbook"] = std::move(*stream);
    } catch (const PackageError&) {
        return false;
    }
    // Still possible after the earlier check: the saved file may name a company itself, or no new
    // stream came back.
    if (company.empty() && streams.empty()) return false;
    rewrite(saved, [&] { return saved_file->rewritten(company.empty() ? nullptr : &company, streams); });
    return true;
}

}  // namespace orvalde::save_check
