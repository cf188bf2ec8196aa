// The Mark of the Web: the Zone.Identifier stream that browsers and mail
// programs put beside a file they saved. Office blocks the macros of a file
// so marked as from the Internet.
#pragma once

#include "excel/excel_host.hpp"

#include <string>
#include <vector>

namespace orvalde::com {

// The security zone the file came from (3 the Internet, 4 restricted sites);
// 0, this computer, when it has no mark.
int zone_of(const std::wstring& path);

// The message for the files of the Internet or restricted zones among
// `files`, naming each and saying how to unblock them; "" for none.
std::string internet_files_message(const std::vector<NamedFile>& files);

}  // namespace orvalde::com
