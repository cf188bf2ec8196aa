// How a target is saved: not at all (its file already holds it), by writing
// the cells the macros changed into its own file, or by the engine's save
// with the guard of its format. Plain logic: nothing here talks to the engine.
#pragma once

namespace orvalde::uno {

enum class SaveWay { nothing, patch, engine };

// What is known of a target when it is to be saved.
struct SaveSituation {
    // The engine's own record says something changed since it was opened,
    // or its file was written since (changed_since_open). A save asked for
    // all the same is made as for a changed workbook: the caller that asks
    // has been told, or wants the engine's save and its check.
    bool changed = true;
    // What the engine held of it was marked when it was opened, so that what
    // the macros changed can be learnt (workbook_marked_in_engine).
    bool marked = false;
    // Its file is the one the engine loaded: nobody (no macro) wrote it since.
    bool file_as_opened = false;
};

// The patch writes only into the file the marked workbook was loaded from.
constexpr SaveWay save_way(const SaveSituation& s) {
    if (!s.changed) return SaveWay::nothing;
    return s.marked && s.file_as_opened ? SaveWay::patch : SaveWay::engine;
}

}  // namespace orvalde::uno
