// The choice of how a target is saved, without an engine.
#include "excel/uno/save_way.hpp"

#include <gtest/gtest.h>

namespace orvalde::uno {
namespace {

TEST(SaveWayTest, EachSituationHasItsWay) {
    struct Case {
        bool changed, marked, file_as_opened;
        SaveWay way;
    };
    static constexpr Case kCases[] = {
        // Nothing changed: the file already holds the workbook, marked or not.
        {false, true, true, SaveWay::nothing},
        {false, false, true, SaveWay::nothing},
        // Marked and loaded from the file as it is: the mark tells what to write.
        {true, true, true, SaveWay::patch},
        // A file written since (a macro stored it): only the engine knows it.
        {true, true, false, SaveWay::engine},
        // No mark: the engine saves.
        {true, false, true, SaveWay::engine},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.changed << c.marked << c.file_as_opened);
        EXPECT_EQ(save_way({c.changed, c.marked, c.file_as_opened}), c.way);
    }
}

}  // namespace
}  // namespace orvalde::uno
