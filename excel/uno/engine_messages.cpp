/*
 * Translates the engine's numeric error codes into Trouble values, and failure reasons into
 * Japanese sentences for the user. The two trouble_of functions cover two separate numberings and
 * fall back to Trouble::general for codes they do not list. The two message functions choose a
 * sentence by reason and, where the engine's own text may help, pass it through with_detail, which
 * strips source locations first. lock_file_user stands apart and picks a display name out of a
 * lock file's content.
 */
#include "excel/uno/engine_messages.hpp"

#include <regex>
#include <vector>

namespace orvalde::uno {

namespace {

std::string bracket(const std::string& s) { return "「" + s + "」"; }

// The engine's error codes: (area << 13) | (class << 8) | code, with a
// warning bit and bits of a dynamic message on top.
constexpr std::uint32_t dynamic_and_warning_bits = 0xFC000000;
constexpr std::uint32_t area_sfx = 2u << 13;

enum ErrorClass : std::uint32_t {
    class_abort = 1,
    class_not_exists = 3,
    class_access = 5,
    class_locking = 7,
    class_parameter = 8,
    class_space = 9,
    class_read = 11,
    class_format = 15,
};

// Nothing is masked here, so a class must stay below 32 and a code below 256 or they spill into
// the next part. For example, code_wrong_password is 0x4000 | 0x0B00 | 0x0B = 0x4B0B.
constexpr std::uint32_t error_code(std::uint32_t area, std::uint32_t error_class, std::uint32_t code) {
    return area | (error_class << 8) | code;
}

constexpr std::uint32_t code_name_too_long = error_code(0, class_parameter, 31);
constexpr std::uint32_t code_wrong_password = error_code(area_sfx, class_read, 11);
constexpr std::uint32_t code_cannot_get_password = error_code(area_sfx, class_read, 42);

// css::ucb::IOErrorCode
enum IoError {
    io_abort = 0,
    io_access_denied = 1,
    io_locking_violation = 19,
    io_name_too_long = 21,
    io_not_existing = 22,
    io_not_existing_path = 23,
    io_out_of_disk_space = 27,
    io_write_protected = 33,
    io_wrong_format = 34,
};

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The fields of a lock file's entry: separated by ',', ended by ';', with
// '\' taking the next character as it is.
std::vector<std::string> lock_file_fields(const std::string& content) {
    // Starting with one field means empty content still gives one empty string, and callers can
    // rely on at least one entry.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        // A backslash as the very last character has nothing to escape and is kept as itself. With
        // escaping, `a\,b,c;d` gives the two fields "a,b" and "c".
        if (c == '\\' && i + 1 < content.size()) {
            fields.back() += content[++i];
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == ';') {
            break;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The sentence, with the engine's own text before its full stop when there is one.
std::string with_detail(const std::string& sentence, const std::string& engine_text) {
    // Text that held nothing but a source location comes back empty, and the sentence then ends
    // without the bracketed part. Callers pass the sentence without its full stop, since it is
    // added here.
    const std::string detail = without_source_locations(engine_text);
    return sentence + (detail.empty() ? "" : "（表計算エンジンのメッセージ: " + detail + "）") + "。";
}

}  // namespace

Trouble trouble_of_error_code(std::uint32_t code) {
    // The top six bits go first, because the exact comparisons below would fail with them set. A
    // code made of those bits alone becomes 0 and counts as no trouble.
    code &= ~dynamic_and_warning_bits;
    if (code == 0) return Trouble::none;
    // These exact codes must be tested before the switch: their classes, class_read and
    // class_parameter, have no case there, so they would end as Trouble::general.
    if (code == code_wrong_password || code == code_cannot_get_password) return Trouble::encrypted;
    if (code == code_name_too_long) return Trouble::name_too_long;
    // Masking with 31 drops the area, so a class means the same in each area: 0x0500 and 0x4500
    // both give 5, class_access.
    switch ((code >> 8) & 31) {
        case class_abort:
            return Trouble::aborted;
        case class_not_exists:
            return Trouble::not_found;
        case class_access:
            return Trouble::access_denied;
        case class_locking:
            return Trouble::locked;
        case class_space:
            return Trouble::no_space;
        case class_format:
            return Trouble::wrong_format;
        default:
            return Trouble::general;
    }
}

Trouble trouble_of_io_error(int code) {
    switch (code) {
        case io_abort:
            return Trouble::aborted;
        case io_access_denied:
        case io_write_protected:
            return Trouble::access_denied;
        case io_locking_violation:
            return Trouble::locked;
        case io_name_too_long:
            return Trouble::name_too_long;
        case io_not_existing:
        case io_not_existing_path:
            return Trouble::not_found;
        case io_out_of_disk_space:
            return Trouble::no_space;
        case io_wrong_format:
            return Trouble::wrong_format;
        default:
            return Trouble::general;
    }
}

std::string without_source_locations(const std::string& text) {
    // A source file with its line, with or without a leading "at".
    static const std::regex location(R"((\s*\bat)?\s*[^\s"'()]*\.(cxx|hxx|cpp|hpp|cc|hh|c|h|mm)(:\d+)+:?)");
    static const std::regex blanks(R"([ \t]{2,})");
    // A label the location was all of ("Message: at ./x.cxx:12.") goes with it.
    static const std::regex empty_label(R"(\bMessage:[ \t]*[.。]?[ \t]*(\r?\n|$))");
    // The order matters: a label can only be seen as empty once its location is gone. "Message: at
    // ./x.cxx:12." becomes "Message:." and then "". The "$1" puts back the line break the label
    // match consumed, so the next line keeps its own start. Runs of blanks are closed up last,
    // since the removals can leave some behind.
    std::string result = std::regex_replace(text, location, "");
    result = std::regex_replace(result, empty_label, "$1");
    result = std::regex_replace(result, blanks, " ");
    result = trimmed(result);
    // A bare "at ./x.cxx:12." leaves just its full stop, which counts as no text at all.
    return result == "." || result == "。" ? std::string() : result;
}

std::string lock_file_user(const std::string& content) {
    const auto fields = lock_file_fields(content);
    // Short content may lack the later fields, so an index past the end reads as empty.
    const auto field = [&](std::size_t i) { return i < fields.size() ? trimmed(fields[i]) : std::string(); };
    // Field 1 stands in when field 0 is blank: ",user1,host,time;" gives "user1 ( time )". When
    // both are blank the result is empty, even if field 3 has text.
    std::string user = field(0).empty() ? field(1) : field(0);
    if (!user.empty() && !field(3).empty()) user += " ( " + field(3) + " )";
    return user;
}

std::string open_failure_message(const std::string& path, const OpenFailure& failure) {
    using Reason = OpenFailure::Reason;
    const std::string file = bracket(path);
    switch (failure.reason) {
        case Reason::encrypted:
            return file + "はパスワードで保護されているため開けません。パスワードを解除してからやり直してください。";
        case Reason::lock_file_name_too_long:
            return file +
                   "はファイル名が長すぎるため、表計算エンジンがロックファイルを作れず開けません。"
                   "ファイル名を短くしてください。";
        case Reason::lock_file_folder_unwritable:
            return file + "のあるフォルダーに書き込めないため、表計算エンジンがロックファイルを作れず開けません。";
        case Reason::lock_file_unusable:
            return file + "のロックファイルを表計算エンジンが作れないか読めないため開けません。";
        case Reason::access_denied:
            return file + "を読み取る権限がないため開けません。";
        case Reason::not_a_workbook:
            return with_detail(file + "はブックとして開けません（表計算のファイルではないか、壊れています）",
                               failure.engine_text);
        // Leaves the switch for the general sentence below, which carries the engine's text.
        case Reason::engine_error:
            break;
    }
    return with_detail(file + "を開けませんでした", failure.engine_text);
}

std::string save_failure_message(const std::string& path, const SaveFailure& failure) {
    using Reason = SaveFailure::Reason;
    const std::string book = "ブック" + bracket(path);
    // Stays empty unless the caller vouches that the file is unchanged. The folder_unwritable,
    // file_unwritable and read_only sentences do not use it.
    const std::string kept = failure.unchanged_on_disk ? "ディスク上のファイルは元のままです。" : "";
    switch (failure.reason) {
        case Reason::no_space:
            return book + "を保存できませんでした。ディスクの空き容量が足りません。" + kept;
        case Reason::access_denied:
            return book + "を保存できませんでした。ファイルかフォルダーに書き込む権限がありません。" + kept;
        case Reason::folder_unwritable:
            return book + "のあるフォルダーに書き込めないため、保存できません（読み取り専用で開かれています）。";
        case Reason::file_unwritable:
            return book + "は書き込みが禁止されたファイルのため、保存できません（読み取り専用で開かれています）。";
        case Reason::read_only:
            return book + "は読み取り専用で開かれているため保存できません。";
        case Reason::engine_error:
            break;
    }
    // `kept` is a full sentence of its own, so it follows the full stop that with_detail adds.
    return with_detail(book + "を保存できませんでした", failure.engine_text) + kept;
}

}  // namespace orvalde::uno
