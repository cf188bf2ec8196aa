/*
 * Puts back the author names that came out blank in a saved package's comments, and lists the
 * cells that have comments. Sheets of the two packages are paired by name, and each comments part
 * is read into a map from cell to author and text. The saved part's tree is then edited in place
 * and written out only when an author was put back. Neither package is changed: the caller gets
 * new part contents by part name.
 */
#include "excel/save_check/comment_authors.hpp"

#include "excel/save_check/save_check.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace orvalde::save_check {

namespace {

// Whitespace-only text is content here (a comment of one blank, the
// engine's " " author); the default parse would drop it.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

// "$b$2" -> "B2"
std::string cell_ref(std::string_view ref) {
    // The result is a map key, so both packages' spellings of a cell have to come out the same.
    std::string out;
    for (char c : ref)
        if (c != '$') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Sheet name -> its comments part.
std::map<std::string, std::string> comments_parts(const Package& pkg) {
    std::map<std::string, std::string> out;
    const std::string workbook = pkg.workbook_part();
    const auto doc = pkg.xml(workbook);
    const auto rels = pkg.relationships(workbook);
    each(child(child(doc, "workbook"), "sheets"), "sheet", [&](pugi::xml_node s) {
        const auto rel = rels.find(attr(s, "id").as_string());
        // Chart sheets and sheets whose part is absent are passed over, so they have no entry in
        // the map.
        if (rel == rels.end() || rel->second.type != "worksheet" || !pkg.has(rel->second.target)) return;
        for (const auto& [id, r] : pkg.relationships(rel->second.target))
            if (r.type == "comments" && pkg.has(r.target)) out[attr(s, "name").as_string()] = r.target;
    });
    return out;
}

// The document owns its nodes, so a caller has to keep it for as long as it uses any node from it.
pugi::xml_document parse(const Package& pkg, const std::string& part) {
    const auto data = pkg.read(part);
    pugi::xml_document doc;
    if (!data || !doc.load_buffer(data->data(), data->size(), kParse))
        throw PackageError(part + " の XML が壊れています");
    return doc;
}

// The text a reader sees: the runs joined, phonetic guides left out.
std::string comment_text(pugi::xml_node comment) {
    std::string out;
    const pugi::xml_node text = child(comment, "text");
    // Text stands either directly in a t or inside the t of a run r, so
    // <r><t>ab</t></r><r><t>c</t></r> gives "abc".
    for (pugi::xml_node n = text.first_child(); n; n = n.next_sibling()) {
        if (local(n.name()) == "t") out += n.text().as_string();
        if (local(n.name()) == "r") out += child(n, "t").text().as_string();
    }
    return out;
}

struct Comment {
    std::string author, text;
};

std::map<std::string, Comment> comments_of(const pugi::xml_node root) {
    std::vector<std::string> authors;
    each(child(root, "authors"), "author", [&](pugi::xml_node a) { authors.push_back(a.text().as_string()); });
    std::map<std::string, Comment> out;
    each(child(root, "commentList"), "comment", [&](pugi::xml_node c) {
        // The id is a position in the authors list. A comment without one reads as 0, the first
        // author, and an id past the end gives an empty author.
        const unsigned id = attr(c, "authorId").as_uint();
        out[cell_ref(attr(c, "ref").as_string())] = {id < authors.size() ? authors[id] : "", comment_text(c)};
    });
    return out;
}

// The index of `author` in the authors list, added at its end when missing.
unsigned author_index(pugi::xml_node authors, const std::string& author) {
    // The count covers author elements only, so after the loop it is the position the appended one
    // takes. With one other author in the list, a new name gets 1, and the next comment by the
    // same author finds it there.
    unsigned index = 0;
    std::string tag = "author";
    for (pugi::xml_node a = authors.first_child(); a; a = a.next_sibling()) {
        if (a.type() != pugi::node_element || local(a.name()) != "author") continue;
        if (author == a.text().as_string()) return index;
        tag = a.name();  // with the prefix the writer used
        ++index;
    }
    authors.append_child(tag.c_str()).text().set(author.c_str());
    return index;
}

}  // namespace

std::map<std::string, std::string> comments_with_authors(const Package& original, const Package& saved) {
    std::map<std::string, std::string> out;
    const auto before_parts = comments_parts(original);
    for (const auto& [sheet, part] : comments_parts(saved)) {
        const auto before_part = before_parts.find(sheet);
        if (before_part == before_parts.end()) continue;
        const auto before_doc = parse(original, before_part->second);
        const auto before = comments_of(child(before_doc, "comments"));

        auto doc = parse(saved, part);
        const pugi::xml_node root = child(doc, "comments");
        // A copy of the texts taken before any edit, so authors appended in the loop do not alter
        // it.
        const auto after = comments_of(root);
        pugi::xml_node authors = child(root, "authors");
        bool changed = false;
        each(child(root, "commentList"), "comment", [&](pugi::xml_node c) {
            const std::string cell = cell_ref(attr(c, "ref").as_string());
            const auto was = before.find(cell);
            // The map was built from this same list with the same cell_ref, so at() finds the
            // cell.
            const Comment& now = after.at(cell);
            if (was == before.end() || is_blank(was->second.author) || !is_blank(now.author) ||
                was->second.text != now.text || !authors)
                return;
            pugi::xml_attribute id = attr(c, "authorId");
            if (!id) id = c.append_attribute("authorId");
            id.set_value(author_index(authors, was->second.author));
            changed = true;
        });
        if (!changed) continue;
        std::ostringstream xml;
        // Raw output adds no indentation that could become part of a text. The flag only stops
        // pugixml from adding a declaration of its own; the one that kParse kept in the tree is
        // still written.
        doc.save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        out[part] = xml.str();
    }
    return out;
}

std::map<std::string, std::vector<std::string>> comment_cells(const Package& package) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [sheet, part] : comments_parts(package)) {
        const auto doc = package.xml(part);
        // Makes the entry even when the part lists no comment; a sheet without a comments part has
        // none.
        auto& cells = out[sheet];
        each(child(child(doc, "comments"), "commentList"), "comment",
             [&](pugi::xml_node c) { cells.push_back(cell_ref(attr(c, "ref").as_string())); });
    }
    return out;
}

}  // namespace orvalde::save_check
