// An XML part of a package read so that printing it gives back its bytes:
// what an edit does not touch comes out as it went in.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace orvalde::patch {

class RawPart {
public:
    // Nothing when printing the part would not give back its bytes (a
    // writer's own spacing or quotes).
    static std::unique_ptr<RawPart> parse(const std::string& bytes);

    pugi::xml_node root() const { return doc_.document_element(); }
    // An element's name as this part writes it: with the root's prefix.
    std::string name(std::string_view local) const { return prefix_ + std::string(local); }
    pugi::xml_node child(pugi::xml_node node, std::string_view local) const { return node.child(name(local).c_str()); }

    std::string print() const;

private:
    pugi::xml_document doc_;
    std::string head_, tail_, prefix_;
};

// Text as XML writes it, for a part printed without escaping.
std::string escaped(std::string_view text);

}  // namespace orvalde::patch
