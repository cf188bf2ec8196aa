// Read access to the parts of an xlsx package (a zip of XML parts), from a
// file or from bytes in memory.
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

namespace orvalde::save_check {

// The package cannot be read as a workbook; what() says why, in Japanese.
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    // The part parsed as XML; throws PackageError when it is missing or not
    // well-formed.
    pugi::xml_document xml(const std::string& part) const;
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

// Text escapes of the file format: _xHHHH_ stands for that UTF-16 unit.
std::string unescape_text(std::string_view s);

}  // namespace orvalde::save_check
