/*
 * Reads the zone number stored beside a file and builds one message that names the files whose
 * number is 3 or higher.
 */
#include "excel/com/mark_of_the_web.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/com/com_support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvalde::com {

namespace {

constexpr int internet_zone = 3;

}  // namespace

int zone_of(const std::wstring& path) {
    // A colon after the path names an NTFS alternate data stream of the file; without that stream
    // the open fails and the zone is 0.
    std::ifstream in(std::filesystem::path(path + L":Zone.Identifier"), std::ios::binary);
    if (!in) return 0;
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    // Some writers save it in UTF-16; its ASCII keys then read the same.
    std::erase(text, '\0');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("ZoneId=")) continue;
        try {
            // stoi stops at the first character that is not a digit, so the \r of "ZoneId=3\r"
            // does no harm; it throws when there are no digits or the number overflows, which
            // counts as no mark.
            return std::stoi(line.substr(7));
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string internet_files_message(const std::vector<NamedFile>& files) {
    std::string names;
    for (const auto& file : files)
        if (zone_of(absolute_path(file.path)) >= internet_zone) names += "「" + file.name + "」";
    if (names.empty()) return {};
    return "ファイル" + names +
           "は、インターネットから取得したファイルのため、Excel がマクロをブロックします。"
           "エクスプローラーでファイルを右クリックして［プロパティ］を開き、［全般］の「許可する」にチェックを入れて"
           "［OK］を押してから、もう一度実行してください（PowerShell の Unblock-File でもできます）。"
           "実行は始めていません。";
}

}  // namespace orvalde::com
