#include "core/workbooks.hpp"

#include "text/utf8.hpp"

namespace orvalde {

bool is_workbook_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // Full stops only at the start ("..xlsx" style names have no extension).
    if (name.find_first_not_of('.') > dot) return false;
    const std::string_view ext = name.substr(dot);
    return ext == ".xls" || ext == ".xlsx" || ext == ".xlsm";
}

std::vector<std::string> list_workbooks(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = path_to_utf8(entry.path().filename());
        if (is_workbook_name(name)) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> list_workbooks() { return list_workbooks(std::filesystem::current_path()); }

}  // namespace orvalde
