// Read access to the parts of an xlsx package (a zip of XML parts), from a
// file or from bytes in memory: for the settings files and the save check.
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;
typedef struct zip_error zip_error_t;

namespace orvalde::package {

// The package cannot be read as a workbook; what() says why, in Japanese.
// A failure of the reader itself also says what failed, so that a caller
// can word it its own way.
class PackageError : public std::runtime_error {
public:
    enum class Kind {
        other,            // made by a caller
        not_zip,          // the data is there but is no zip archive
        unreadable,       // the file or data cannot be read
        part_unopenable,  // a part is listed but cannot be opened
        part_damaged,     // a part cannot be read to its end
        part_missing,     // no part of that name
        xml_damaged,      // the part is not well-formed XML
    };
    using std::runtime_error::runtime_error;
    PackageError(Kind kind, std::string part, std::string detail, const std::string& what);
    Kind kind() const noexcept { return kind_; }
    // The part concerned, without a leading '/'; "" for the package itself.
    const std::string& part() const noexcept { return part_; }
    // The zip library's or the XML parser's own words, where it gave some.
    const std::string& detail() const noexcept { return detail_; }

private:
    Kind kind_ = Kind::other;
    std::string part_;
    std::string detail_;
};

// Element and attribute names without their namespace prefix; writers differ
// in the prefixes they use.
std::string_view local(const char* name);
// Whether local(qualified) == name, without measuring the whole name first:
// the readers ask it for every cell of every sheet.
bool named(const char* qualified, std::string_view name);
pugi::xml_node child(pugi::xml_node node, std::string_view name);
pugi::xml_attribute attr(pugi::xml_node node, std::string_view name);

// Calls f(node) for every element child of `node` named `name`.
template <class F>
void each(pugi::xml_node node, std::string_view name, F&& f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && named(c.name(), name)) f(c);
}

struct Relationship {
    std::string type;    // the last segment of the type URI: "worksheet", "comments", ...
    std::string target;  // resolved part name, without a leading '/'
};

class Package {
public:
    // Throws PackageError when the data is not a zip archive.
    static Package open_file(const std::filesystem::path& path);
    static Package open_bytes(std::string_view bytes);  // the bytes must outlive the package

    bool has(const std::string& part) const;
    // Every part's name, in the archive's order.
    std::vector<std::string> part_names() const;
    std::optional<std::string> read(const std::string& part) const;
    // The part parsed as XML with pugixml's `options`; throws PackageError
    // when it is missing or not well-formed.
    pugi::xml_document xml(const std::string& part, unsigned options = pugi::parse_default) const;
    // The relationships of `part` ("" for the package's own), by id; an
    // absent relationships part gives none.
    std::map<std::string, Relationship> relationships(const std::string& part) const;
    // The workbook part named by the package's relationships; throws
    // PackageError when there is none.
    std::string workbook_part() const;

private:
    struct Closer {
        void operator()(zip_t* z) const;
    };
    explicit Package(zip_t* z) : zip_(z) {}
    // Takes `src` whatever happens; `error` is the one the source was made with.
    static Package open_source(zip_source_t* src, zip_error_t& error);
    std::unique_ptr<zip_t, Closer> zip_;
};

}  // namespace orvalde::package
