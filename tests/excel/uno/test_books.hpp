// The macro book the engine tests run, and small helpers they share.
#pragma once

#include "tests/support/uno_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvalde::testing {

// MarkBasic and MarkVba write what they see as the active sheet and
// workbook; Divide fails on a sheet whose A1 reads "fail".
inline const std::vector<MacroModule> test_macros = {
    {"Basic1",
     "Sub MarkBasic\n"
     "    Dim sheet As Object\n"
     "    sheet = StarDesktop.CurrentComponent.CurrentController.ActiveSheet\n"
     "    sheet.getCellRangeByName(\"B2\").setString(\"basic:\" & sheet.Name)\n"
     "End Sub\n"
     "\n"
     "Sub Divide\n"
     "    Dim sheet As Object, zero As Integer\n"
     "    sheet = StarDesktop.CurrentComponent.CurrentController.ActiveSheet\n"
     "    If sheet.getCellRangeByName(\"A1\").getString() = \"fail\" Then\n"
     "        sheet.getCellRangeByName(\"A2\").setValue(1 / zero)\n"
     "    End If\n"
     "End Sub\n"
     "\n"
     "Public Sub Common()\n"
     "End Sub\n"
     "\n"
     "Private Sub Hidden()\n"
     "End Sub\n"},
    {"Vba1",
     "Option VBASupport 1\n"
     "Sub MarkVba()\n"
     "    ActiveSheet.Range(\"C3\").Value = \"vba:\" & ActiveSheet.Name & \":\" & ActiveWorkbook.Name\n"
     "End Sub\n"},
    {"Tools", "Sub Common\nEnd Sub\n", "Extra"},
};

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A lock file as another user's office leaves it next to a workbook.
inline void lock_as_other_user(const std::filesystem::path& workbook) {
    std::ofstream(workbook.parent_path() / (".~lock." + workbook.filename().string() + "#"))
        << "他の人,other,otherhost,15.12.2026 08:00,file:///home/other/.config/libreoffice/4;";
}

}  // namespace orvalde::testing
