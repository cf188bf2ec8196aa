// Small helpers for talking UNO: text between UTF-8 and the engine's
// strings, file URLs, and the property lists the engine's calls take.
// Internal to the backend and its test fixtures: this header pulls in UNO.
#pragma once

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>
#include <rtl/ustring.hxx>

#include <string>
#include <vector>

namespace orvalde::uno {

namespace css = com::sun::star;
using rtl::OString;
using rtl::OUString;

OUString to_ou(const std::string& utf8);
std::string to_utf8(const OUString& s);

// file:// URL of a UTF-8 system path; throws ExcelError when it has none.
OUString file_url(const std::string& utf8_path);

css::beans::PropertyValue prop(const char* name, const css::uno::Any& value);
css::uno::Sequence<css::beans::PropertyValue> props(const std::vector<css::beans::PropertyValue>& values);

}  // namespace orvalde::uno
