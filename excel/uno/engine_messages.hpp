// The user's messages for what the engine reports when a workbook cannot be
// opened or saved. They are built from the engine's error codes and from the
// questions it asks, never from its message texts, which only pass through
// (without the engine's source locations) where nothing better is known.
// Plain string work: nothing here talks to the engine.
#pragma once

#include <cstdint>
#include <string>

namespace orvalde::uno {

// What went wrong, as far as a message needs to tell.
enum class Trouble {
    none,
    aborted,        // a question of the engine was refused; the question tells more
    encrypted,      // protected by a password
    no_space,       // the disk is full
    access_denied,  // no permission, or a medium that cannot be written
    name_too_long,
    not_found,
    locked,
    wrong_format,  // not a workbook, or broken
    general,
};

// From the engine's error code (ErrorCodeRequest, ErrorCodeIOException).
Trouble trouble_of_error_code(std::uint32_t code);
// From the engine's I/O error code (InteractiveIOException), by its number.
Trouble trouble_of_io_error(int code);

// The text without the engine's source locations ("at ./sfx2/source/doc/
// docfile.cxx:1064" and the like) and the blanks they leave.
std::string without_source_locations(const std::string& text);

// Who has a workbook open, from the content of its lock file: the full name
// (else the system user name) and since when, "name ( time )" as the engine
// shows it; "" when the content names no one.
std::string lock_file_user(const std::string& content);

// Why a workbook could not be opened. `engine_text` is added to messages
// that have nothing more precise to say; `path` names the file.
struct OpenFailure {
    enum class Reason {
        encrypted,
        lock_file_name_too_long,  // the lock file's name would be too long
        lock_file_folder_unwritable,
        lock_file_unusable,
        access_denied,
        not_a_workbook,
        engine_error,
    } reason;
    std::string engine_text;
};
std::string open_failure_message(const std::string& path, const OpenFailure& failure);

// Why a workbook could not be saved. `unchanged_on_disk` says the file was
// seen unchanged after the failed attempt.
struct SaveFailure {
    enum class Reason {
        no_space,
        access_denied,
        folder_unwritable,  // opened read-only because its folder cannot be written
        file_unwritable,    // opened read-only because the file cannot be written
        read_only,          // opened read-only for a reason not known
        engine_error,
    } reason;
    std::string engine_text;
    bool unchanged_on_disk = false;
};
std::string save_failure_message(const std::string& path, const SaveFailure& failure);

}  // namespace orvalde::uno
