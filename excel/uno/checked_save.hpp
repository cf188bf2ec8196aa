// The engine's saves of xlsx packages (.xlsx, .xlsm) and .xls workbooks, checked against the
// original they replace (see excel/save_check): a save that damages what a
// macro has no reason to touch is undone and fails. Plain file work: nothing
// here talks to the engine.
#pragma once

#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace orvalde::uno {

// Before the engine's save: keeps the workbook's bytes (a big one is copied
// into the engine's private folder `private_dir`) and refuses a workbook the
// engine would not finish saving. Returns nullopt for a workbook whose saves
// are not checked. Throws ExcelError naming the workbook and why; the file is
// then untouched.
std::optional<save_check::KeptOriginal> keep_before_save(const std::string& workbook,
                                                         const std::filesystem::path& private_dir);

// After the engine's save and the backend's own rewrites of the package:
// puts back what the engine dropped and the program can restore, checks the
// saved package against the original, and when the save damaged something
// puts the original bytes back and throws ExcelError naming the workbook and
// what the save would have damaged.
// `engine`: what the engine held as it saved: the saved file must have the
// same sheets, named alike and in the same order, and an .xls must store the
// engine's values. `saved_xls`: an .xls as saved, read already;
// `read_ahead`: an xlsx original, read already.
void check_after_save(const save_check::KeptOriginal& original, const save_check::EngineState& engine,
                      const save_check::XlsFacts* saved_xls = nullptr,
                      const save_check::CheckReading* read_ahead = nullptr);

// The check's reading of an xlsx original (save_check::read_for_check), on a
// thread of its own, to run while the engine saves; no future for a workbook
// that is not checked so, or when no thread can be had (the check then reads
// it itself). `original` must outlive the future.
std::future<save_check::CheckReading> read_original_ahead(const save_check::KeptOriginal& original);

// The .xls file at `path` with its cells, read once for what follows;
// nullopt when it does not read (the check then says so).
std::optional<save_check::XlsFacts> read_xls_file(const std::filesystem::path& path);

// Whether the saved .xls stores other values than the engine held.
bool stored_values_differ(const save_check::XlsFacts& saved, const save_check::EngineState& engine);

// The sheets of the workbook file at `path` against the ones the engine made
// of it on loading: when the engine renamed, dropped or added a sheet, what
// to tell the user (the workbook is then not processed); nullopt when they
// agree or the file's own sheets cannot be read. `in_file`: the file's
// sheets, read already.
std::optional<std::string> sheets_changed_by_loading(const std::string& path, const std::vector<std::string>& loaded,
                                                     const std::vector<std::string>* in_file = nullptr);

}  // namespace orvalde::uno
