// The cell changes of a run's workbooks kept in a temporary file of the
// user's own as they come, not in memory: a run may change millions.
#pragma once

#include "core/change_report.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvalde {

class ChangeSpool {
public:
    // Null when no such file can be made.
    static std::unique_ptr<ChangeSpool> make();
    explicit ChangeSpool(std::filesystem::path file);
    ~ChangeSpool();
    ChangeSpool(const ChangeSpool&) = delete;
    ChangeSpool& operator=(const ChangeSpool&) = delete;

    // Where the changes start in the file; none when it could not take them all.
    std::optional<std::uint64_t> append(const std::vector<CellChange>& cells);
    // The `count` changes from `at`, one at a time; throws std::runtime_error
    // when the file gives less.
    void read(std::uint64_t at, std::size_t count, const std::function<void(const CellChange&)>& f);

private:
    std::filesystem::path file_;  // "" once removed
    std::fstream stream_;
    std::uint64_t end_ = 0;
};

}  // namespace orvalde
