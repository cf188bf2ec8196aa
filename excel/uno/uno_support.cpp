/*
 * Converts text, paths and property lists into the forms UNO calls take and back; each function
 * builds a new value and keeps no state.
 */
#include "excel/uno/uno_support.hpp"

#include "excel/excel_host.hpp"

#include <osl/file.hxx>

namespace orvalde::uno {

OUString to_ou(const std::string& utf8) {
    // The length is passed along, so a NUL inside the text does not cut it short.
    return OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

std::string to_utf8(const OUString& s) {
    const OString bytes = OUStringToOString(s, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

OUString file_url(const std::string& utf8_path) {
    OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(to_ou(utf8_path), url) != osl::FileBase::E_None)
        throw ExcelError("パス「" + utf8_path + "」をファイルの URL にできません。");
    return url;
}

css::beans::PropertyValue prop(const char* name, const css::uno::Any& value) {
    css::beans::PropertyValue property;
    // The name must be plain ASCII.
    property.Name = OUString::createFromAscii(name);
    property.Value = value;
    return property;
}

css::uno::Sequence<css::beans::PropertyValue> props(const std::vector<css::beans::PropertyValue>& values) {
    return css::uno::Sequence<css::beans::PropertyValue>(values.data(), static_cast<sal_Int32>(values.size()));
}

}  // namespace orvalde::uno
