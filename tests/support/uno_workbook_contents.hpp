// What an xlsx package holds, read with the save check's package reader:
// sheet names, cell values, and counts of the features an engine's save may
// drop. For the fidelity test and survey of real engine saves.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvalde::testing {

struct WorkbookContents {
    std::vector<std::string> sheet_names;  // in order
    // Sheet -> cell -> the value stored for it ("" cells left out; numbers
    // written with 15 significant digits, booleans as TRUE/FALSE).
    std::map<std::string, std::map<std::string, std::string>> values;
    // Feature -> how much of it the package has (a count, or a text), e.g.
    // "charts" -> "2", "keywords" -> "Sample, Example", "comment authors of
    // Sheet1" -> "B2=John C5=Mary".
    std::map<std::string, std::string> features;
};

// Throws std::runtime_error when the package cannot be read.
WorkbookContents read_contents(const std::filesystem::path& package);

// The cells whose value differs, as "Sheet1!A1: 1 -> 2", at most `limit`.
std::vector<std::string> value_differences(const WorkbookContents& before, const WorkbookContents& after,
                                           std::size_t limit = 5);

// The features the package has less of, or whose text changed, as "chart
// drop lines: 1 -> 0". What the engine adds (data labels switched off,
// high-low lines without a line, formatting runs) is no loss.
std::vector<std::string> feature_losses(const WorkbookContents& before, const WorkbookContents& after);

}  // namespace orvalde::testing
