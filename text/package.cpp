/*
 * Reads the parts of a zip archive with libzip and parses them with pugixml. A path or a buffer
 * first becomes a zip source, which open_source turns into the archive that a Package owns. From
 * there read fetches a part's bytes, xml parses them, and relationships and workbook_part follow
 * the links kept in .rels parts. A leading '/' on a part name is taken off before the archive is
 * asked. A missing part is nullopt from read but a PackageError from xml.
 */
#include "text/package.hpp"

#include "text/utf8.hpp"

#include <zip.h>

#include <cstring>
#include <utility>
#include <vector>

namespace orvalde::package {

using Kind = PackageError::Kind;

PackageError::PackageError(Kind kind, std::string part, std::string detail, const std::string& what)
    : std::runtime_error(what), kind_(kind), part_(std::move(part)), detail_(std::move(detail)) {}

std::string_view local(const char* name) {
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool named(const char* qualified, std::string_view name) {
    // A shorter `qualified` differs at its closing NUL, so the index after && is reached only when
    // the whole of `name` matched and stays within the string.
    if (std::strncmp(qualified, name.data(), name.size()) == 0 && qualified[name.size()] == '\0') return true;
    const char* colon = std::strchr(qualified, ':');
    return colon && std::string_view(colon + 1) == name;
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && named(c.name(), name)) return c;
    return {};
}

pugi::xml_attribute attr(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (named(a.name(), name)) return a;
    return {};
}

// The archive is opened read-only, so there is nothing to write back; discarding also releases the
// source it took over.
void Package::Closer::operator()(zip_t* z) const { zip_discard(z); }

namespace {

std::string zip_message(zip_error_t* error) {
    // The text belongs to the error object, so it is copied before zip_error_fini releases it. The
    // error must not be used after this call.
    std::string msg = zip_error_strerror(error);
    zip_error_fini(error);
    return msg;
}

// A file that is there but is no zip archive, or one that cannot be read.
PackageError opening_failed(zip_error_t* error) {
    // Taken before zip_message, which ends the error.
    const int code = zip_error_code_zip(error);
    const bool not_zip = code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS;
    const std::string detail = zip_message(error);
    return not_zip ? PackageError(Kind::not_zip, {}, detail, "zip 形式ではありません (" + detail + ")")
                   : PackageError(Kind::unreadable, {}, detail, "ファイルを読めません (" + detail + ")");
}

std::string part_name(const std::string& part) { return !part.empty() && part.front() == '/' ? part.substr(1) : part; }

// The relationships part that belongs to `part`.
std::string rels_of(const std::string& part) {
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels"; the empty name, standing for the
    // package itself, gives "_rels/.rels".
    const auto slash = part.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + base + ".rels";
}

}  // namespace

Package Package::open_file(const std::filesystem::path& path) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_file_create(path_to_utf8(path).c_str(), 0, -1, &error);
    if (!src) {
        const std::string detail = zip_message(&error);
        throw PackageError(Kind::unreadable, {}, detail, "ファイルを読めません (" + detail + ")");
    }
    return open_source(src, error);
}

Package Package::open_bytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It makes no copy either, which is why the bytes
    // must outlive the package.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        const std::string detail = zip_message(&error);
        throw PackageError(Kind::unreadable, {}, detail, "データを読めません (" + detail + ")");
    }
    return open_source(src, error);
}

Package Package::open_source(zip_source_t* src, zip_error_t& error) {
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        // libzip takes the source over only when the open succeeds; after a failure it is still
        // ours to free.
        zip_source_free(src);
        throw opening_failed(&error);
    }
    zip_error_fini(&error);
    return Package(z);
}

bool Package::has(const std::string& part) const {
    // With no flags the lookup is exact, upper and lower case included.
    return zip_name_locate(zip_.get(), part_name(part).c_str(), 0) >= 0;
}

std::vector<std::string> Package::part_names() const {
    std::vector<std::string> names;
    const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0)) names.emplace_back(name);
    return names;
}

std::optional<std::string> Package::read(const std::string& part) const {
    const std::string name = part_name(part);
    zip_stat_t st;
    // Only a part that cannot be found or looked up gives nullopt; one that is listed but fails
    // later throws, so callers can tell absent from broken.
    if (zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return std::nullopt;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen(zip_.get(), name.c_str(), 0), zip_fclose);
    if (!f) throw PackageError(Kind::part_unopenable, name, {}, name + " を開けません");
    std::string data;
    if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(st.size));
    char buf[65536];
    for (;;) {
        const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        // libzip also reports a checksum mismatch here, at the end of the data, so the bytes are
        // returned only after the read that gives 0.
        if (n < 0) throw PackageError(Kind::part_damaged, name, {}, name + " が壊れています");
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

pugi::xml_document Package::xml(const std::string& part, unsigned options) const {
    const auto data = read(part);
    if (!data) throw PackageError(Kind::part_missing, part_name(part), {}, part_name(part) + " がありません");
    pugi::xml_document doc;
    // load_buffer parses a copy of its own, so the document may outlive `data`.
    const auto r = doc.load_buffer(data->data(), data->size(), options);
    if (!r)
        throw PackageError(Kind::xml_damaged, part_name(part), r.description(),
                           part_name(part) + " の XML が壊れています (" + r.description() + ")");
    return doc;
}

std::map<std::string, Relationship> Package::relationships(const std::string& part) const {
    std::map<std::string, Relationship> out;
    const std::string rels = rels_of(part_name(part));
    if (!has(rels)) return out;
    const auto doc = xml(rels);
    each(child(doc, "Relationships"), "Relationship", [&](pugi::xml_node r) {
        // An external target is a link out of the package, not a part name to resolve.
        if (std::string_view(attr(r, "TargetMode").as_string()) == "External") return;
        std::string type = attr(r, "Type").as_string();
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole type.
        type = type.substr(type.rfind('/') + 1);
        out[attr(r, "Id").as_string()] = {type, resolve_part_target(part_name(part), attr(r, "Target").as_string())};
    });
    return out;
}

std::string Package::workbook_part() const {
    // Goes through the ids in sorted order, not file order, and passes over a relationship whose
    // part is not in the archive.
    for (const auto& [id, rel] : relationships(""))
        if (rel.type == "officeDocument" && has(rel.target)) return rel.target;
    throw PackageError("ブックの部品がありません");
}

}  // namespace orvalde::package
