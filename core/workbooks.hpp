// Which entries of the working folder are workbooks, and the run list.
#pragma once

#include "text/workbook_names.hpp"  // is_workbook_name: which names are workbooks

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde {

// A listing of a folder's workbooks, and the files it left out because only
// the case of their extension keeps them from counting (BOOK.XLSX).
struct WorkbookListing {
    std::vector<std::string> workbooks;
    std::vector<std::string> other_case;
};
// As list_workbooks, with `any_case` as is_workbook_name takes it; the files
// left out are none with it.
WorkbookListing scan_workbooks(const std::filesystem::path& folder, bool any_case);
// What the window and `orvalde run` say of the files a listing left out for
// the case of their extension (a few named); "" for none. The hint says how
// to include them.
std::string other_case_note(const std::vector<std::string>& other_case);
std::string other_case_hint();

// The names (UTF-8, not paths) of the folder's entries that are workbooks by
// name, in the order the directory listing returns them. Not sorted.
std::vector<std::string> list_workbooks(const std::filesystem::path& folder);
// The same for the working folder (the current directory).
std::vector<std::string> list_workbooks();

// The run list without the macro book: the names of `run_list` (relative to
// `working_folder`) that are not the same file as `macro_book_path` (UTF-8; a
// relative one counts from `working_folder`). Files are compared by identity,
// so any spelling of the macro book's path matches (case on Windows, short
// names, "..", links). Names that do not exist stay in the list.
std::vector<std::string> without_macro_book(const std::vector<std::string>& run_list,
                                            const std::filesystem::path& working_folder,
                                            const std::string& macro_book_path);

// One text for every spelling of a working folder (UTF-8; links resolved,
// case ignored on Windows): its folder lock and its runs' backups are found
// by it.
std::string folder_key(const std::string& folder);

// The run list with each file once: a name that leads to the same file as an
// earlier one (another spelling, a symbolic or a hard link) is dropped, so
// that no workbook is run twice and its first original is the one kept.
// Names that do not exist stay in the list.
std::vector<std::string> distinct_files(const std::vector<std::string>& run_list,
                                        const std::filesystem::path& working_folder);

}  // namespace orvalde
