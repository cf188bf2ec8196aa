#include "excel/save_check/carry_over.hpp"

#include "excel/save_check/comment_authors.hpp"
#include "excel/save_check/facts.hpp"
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/package.hpp"
#include "text/utf8.hpp"

#include <zip.h>

#include <map>
#include <sstream>

namespace orvalde::save_check {

namespace {

bool recommends_read_only(const Package& pkg) {
    const auto doc = pkg.xml(pkg.workbook_part());
    return read_only_recommended(child(doc, "workbook"));
}

// Sets fileSharing/@readOnlyRecommended; fileSharing comes right after
// fileVersion in a workbook part.
std::string with_read_only_recommended(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration))
        throw PackageError("ブックの部品の XML が壊れています");
    pugi::xml_node wb = child(doc, "workbook");
    pugi::xml_node sharing = child(wb, "fileSharing");
    if (!sharing) {
        const std::string_view name = wb.name();
        const auto colon = name.find(':');
        const std::string tag =
            (colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1))) + "fileSharing";
        const pugi::xml_node version = child(wb, "fileVersion");
        sharing = version ? wb.insert_child_after(tag.c_str(), version) : wb.prepend_child(tag.c_str());
    }
    pugi::xml_attribute flag = attr(sharing, "readOnlyRecommended");
    if (!flag) flag = sharing.prepend_attribute("readOnlyRecommended");
    flag.set_value("1");
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

}  // namespace

bool carry_over(const Source& original, const std::filesystem::path& saved) {
    std::map<std::string, std::string> parts;  // part name -> its new content
    try {
        const Package before = std::holds_alternative<std::string_view>(original)
                                   ? Package::open_bytes(std::get<std::string_view>(original))
                                   : Package::open_file(std::get<std::filesystem::path>(original));
        const Package after = Package::open_file(saved);
        if (recommends_read_only(before) && !recommends_read_only(after)) {
            const std::string part = after.workbook_part();
            parts[part] = with_read_only_recommended(*after.read(part));
        }
        parts.merge(comments_with_authors(before, after));
    } catch (const PackageError&) {
        return false;
    }
    if (parts.empty()) return false;

    auto fail = [&](const std::string& why) {
        return KeepError("「" + path_to_utf8(saved) + "」に、保存で失われた内容を書き戻せません: " + why);
    };
    int error = 0;
    zip_t* z = zip_open(path_to_utf8(saved).c_str(), 0, &error);
    if (!z) throw fail("zip として開けません");
    // libzip reads the buffers at zip_close, which writes a new file beside
    // the old one and renames it over.
    for (const auto& [part, xml] : parts) {
        zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
        if (!src || zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src) zip_source_free(src);
            const std::string why = zip_strerror(z);
            zip_discard(z);
            throw fail(why);
        }
    }
    if (zip_close(z) != 0) {
        const std::string why = zip_strerror(z);
        zip_discard(z);
        throw fail(why);
    }
    return true;
}

}  // namespace orvalde::save_check
