#include "excel/patch/raw_part.hpp"

namespace orvalde::patch {

namespace {

// Text and attributes are read as written (no escapes decoded, no line ends
// changed) and printed the same way.
constexpr unsigned kAsWritten = pugi::parse_ws_pcdata | pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_declaration | pugi::parse_doctype;
constexpr unsigned kPrintAsWritten = pugi::format_raw | pugi::format_no_escapes;

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Whether the element that starts at `at` (its name) is written "<a></a>"
// rather than "<a/>": its start tag ends without the slash.
bool written_with_end_tag(const std::string& bytes, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i == 0 || bytes[i - 1] != '/';
        }
    }
    return false;
}

// An empty element some writers write with an end tag gets an empty text,
// which the printer writes as that end tag.
void keep_end_tags(pugi::xml_document& doc, const std::string& bytes) {
    struct Walker : pugi::xml_tree_walker {
        const std::string& bytes;
        explicit Walker(const std::string& b) : bytes(b) {}
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && !node.first_child() && node.offset_debug() >= 0 &&
                written_with_end_tag(bytes, static_cast<std::size_t>(node.offset_debug())))
                node.append_child(pugi::node_pcdata);
            return true;
        }
    } walker(bytes);
    doc.traverse(walker);
}

}  // namespace

std::unique_ptr<RawPart> RawPart::parse(const std::string& bytes) {
    auto part = std::make_unique<RawPart>();
    if (!part->doc_.load_buffer(bytes.data(), bytes.size(), kAsWritten, pugi::encoding_utf8)) return nullptr;
    const pugi::xml_node root = part->root();
    if (!root || root.offset_debug() < 0) return nullptr;
    // What comes before the root element (the declaration, line ends) is
    // kept as bytes: the parser drops the whitespace there.
    keep_end_tags(part->doc_, bytes);
    auto at = static_cast<std::size_t>(root.offset_debug());
    while (at > 0 && bytes[at] != '<') --at;
    StringWriter printed;
    root.print(printed, "", kPrintAsWritten, pugi::encoding_utf8);
    if (bytes.compare(at, printed.out.size(), printed.out) != 0) return nullptr;
    part->head_ = bytes.substr(0, at);
    part->tail_ = bytes.substr(at + printed.out.size());
    if (part->tail_.find_first_not_of(" \t\r\n") != std::string::npos) return nullptr;
    const std::string name = root.name();
    const auto colon = name.find(':');
    part->prefix_ = colon == std::string::npos ? "" : name.substr(0, colon + 1);
    return part;
}

std::string RawPart::print() const {
    StringWriter out;
    out.out = head_;
    root().print(out, "", kPrintAsWritten, pugi::encoding_utf8);
    out.out += tail_;
    return out.out;
}

std::string escaped(std::string_view text) {
    pugi::xml_document scratch;
    scratch.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    StringWriter out;
    scratch.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.out;
}

}  // namespace orvalde::patch
