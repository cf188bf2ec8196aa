// The check of an .xls save: what the saved workbook lost that the original
// had.
#include "excel/save_check/findings.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace orvalde::save_check {

namespace {

// Stands in the place of a sheet's name in findings about the workbook as a whole.
const std::string kWorkbook = "ブック全体";

// The two usual pairs of stream and version get the name users know. Any other pair is spelt out,
// so that a mismatch stays visible: version 0x0500 in the stream "Workbook" gives "Workbook ストリームの
// BIFF5".
std::string format_name(const XlsFacts& f) {
    if (f.stream == "Workbook" && f.biff_version == 0x0600) return "Excel 97-2003 形式";
    if (f.stream == "Book" && f.biff_version == 0x0500) return "Excel 5.0/95 形式";
    std::string biff = f.biff_version == 0x0600 ? "BIFF8" : f.biff_version == 0x0500 ? "BIFF5" : "";
    if (biff.empty()) {
        char version[16];
        // The mask limits the number to four hex digits, so the text takes at most 10 of the 16
        // bytes with its terminator. Version 2 gives "BIFF 0002".
        std::snprintf(version, sizeof version, "BIFF %04X", static_cast<unsigned>(f.biff_version) & 0xFFFFu);
        biff = version;
    }
    return f.stream + " ストリームの " + biff;
}

std::string type_name(XlsSheet::Type type) {
    switch (type) {
        case XlsSheet::Type::chart:
            return "グラフシート";
        case XlsSheet::Type::macro:
            return "マクロシート";
        case XlsSheet::Type::vb_module:
            return "VBA モジュール";
        default:
            return "ワークシート";
    }
}

// "失われる" when none is left, else how many of how many.
std::string lost(int before, int after, const char* unit) {
    // Called only when after is less than before, so the difference is positive. Example: 5 before
    // and 3 after with the unit 個 gives "5 個のうち 2 個が失われる".
    if (after == 0) return "失われる";
    return std::to_string(before) + " " + unit + "のうち " + std::to_string(before - after) + " " + unit + "が失われる";
}

// Reports losses only: a count that grew or a setting that was added gives no finding. A sheet
// whose type changed is still compared in full.
void compare_sheet(const XlsSheet& was, const XlsSheet& now, Findings& out) {
    const std::string where = sheet_where(was.name);
    if (was.type != now.type)
        out.add(Invariant::sheets, where, "", "種類", type_name(was.type) + "から" + type_name(now.type) + "に変わる");
    // Pairs a counter of XlsSheet, as a pointer to member, with its wording. A new counter needs
    // only a row in the table below, and the loop does the rest.
    struct Count {
        int XlsSheet::*member;
        const char* subject;
        const char* unit;
    };
    static constexpr Count kCounts[] = {
        {&XlsSheet::charts, "グラフ", "個"},
        {&XlsSheet::text_boxes, "テキスト ボックス", "個"},
        {&XlsSheet::form_controls, "ボタンなどのフォーム コントロール", "個"},
        {&XlsSheet::pictures, "画像", "個"},
        {&XlsSheet::shapes, "図形", "個"},
        {&XlsSheet::notes, "コメント", "件"},
        {&XlsSheet::format_rules, "条件付き書式のルール", "件"},
        {&XlsSheet::validations, "入力規則", "件"},
        {&XlsSheet::custom_views, "ユーザー設定のビュー", "件"},
        {&XlsSheet::pivot_tables, "ピボットテーブル", "個"},
        {&XlsSheet::protected_ranges, "編集を許可する範囲", "件"},
    };
    for (const auto& c : kCounts)
        if (now.*c.member < was.*c.member)
            out.add(Invariant::lost_content, where, "", c.subject, lost(was.*c.member, now.*c.member, c.unit));
    struct Flag {
        bool XlsSheet::*member;
        const char* subject;
    };
    static constexpr Flag kFlags[] = {
        {&XlsSheet::print_area, "印刷範囲"},
        {&XlsSheet::print_titles, "印刷タイトル"},
        {&XlsSheet::filter_range, "オートフィルターの範囲"},
    };
    // Only the change from present to absent counts; a print area that merely covers other cells
    // is not reported here.
    for (const auto& f : kFlags)
        if (was.*f.member && !(now.*f.member)) out.add(Invariant::lost_content, where, "", f.subject, "失われる");
    // Looks at comments that are still at the same cell after the save. One that is gone has no
    // author to compare and shows up only in the count of comments above, and an author already
    // blank in the original is no loss.
    for (const auto& [at, author] : was.comment_authors) {
        const auto c = now.comment_authors.find(at);
        if (!is_blank(author) && c != now.comment_authors.end() && is_blank(c->second))
            out.add(Invariant::comment_author, where, "セル " + cell_name(at), "コメントの作成者", "空欄になる");
    }
}

}  // namespace

std::vector<Finding> check_xls_save(const Source& original, const Source& saved) {
    try {
        // Read first, and only to learn whether it opens: if the original is unreadable, nothing
        // is reported, even when the saved file does not open either. The facts are not kept; the
        // overload called at the end reads them again.
        read_xls_facts(original, false);
    } catch (const PackageError&) {
        return {};
    }
    XlsFacts after;
    try {
        after = read_xls_facts(saved, false);
    } catch (const PackageError& e) {
        // A saved file that does not open yields this one finding, with the reader's reason in it,
        // since there is nothing left to compare.
        return {{Invariant::package, kWorkbook + "（開けないファイルになる: " + e.what() + "）"}};
    }
    return check_xls_save(original, after);
}

// For a caller that already has the facts of the saved workbook, which then need not be read
// again.
std::vector<Finding> check_xls_save(const Source& original, const XlsFacts& after) {
    XlsFacts before;
    try {
        before = read_xls_facts(original, false);
    } catch (const PackageError&) {
        return {};
    }
    return check_xls_save(before, after);
}

// The comparison itself, which both overloads above end in. It reads no files and throws no
// PackageError of its own making, working from the two sets of facts: first the workbook as a
// whole, then sheet by sheet.
std::vector<Finding> check_xls_save(const XlsFacts& before, const XlsFacts& after) {
    Findings out;
    if (before.stream != after.stream || before.biff_version != after.biff_version)
        out.add(Invariant::file_format, kWorkbook, "", "ファイル形式",
                format_name(before) + "から" + format_name(after) + "に変わる");
    // Only the loss of encryption is reported, not a change from one kind to another.
    if (!before.encryption.empty() && after.encryption.empty())
        out.add(Invariant::file_format, kWorkbook, "", "パスワードによる暗号化", "解除される");
    if (before.vba_project && !after.vba_project)
        out.add(Invariant::vba_project, kWorkbook, "", "VBA プロジェクト", "失われる");
    if (before.revision_log && !after.revision_log)
        out.add(Invariant::lost_content, kWorkbook, "", "共有ブックの変更履歴", "失われる");
    if (after.custom_views < before.custom_views)
        out.add(Invariant::lost_content, kWorkbook, "", "ユーザー設定のビュー",
                lost(before.custom_views, after.custom_views, "件"));
    // Sheets are matched by exact name, whatever their position. A sheet without a match is passed
    // over with all it held, so its charts or comments are not reported as lost.
    for (const auto& was : before.sheets) {
        const auto now = std::find_if(after.sheets.begin(), after.sheets.end(),
                                      [&](const XlsSheet& s) { return s.name == was.name; });
        if (now != after.sheets.end()) compare_sheet(was, *now, out);  // a macro may delete or rename sheets
    }
    return out.list();
}

}  // namespace orvalde::save_check
