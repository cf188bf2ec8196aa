// A new file written beside a workbook that then takes the workbook's place,
// so that the file there is whole at every moment and keeps every name the
// user gave it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvalde::save_check {

class Replacement {
public:
    // For the file at `target`; a symbolic link is followed to the file it
    // names, which is the one replaced, so that the link stays. The new file
    // is named ".~<name>.<purpose>-<letters>.orvalde.tmp": the engine backend's
    // clean-up removes such a file when the program dies before it is in place.
    Replacement(const std::filesystem::path& target, std::string_view purpose);
    ~Replacement();  // removes the new file unless it took the target's place
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // The new file, to be written by the caller (see write).
    const std::filesystem::path& path() const { return path_; }
    // Makes the new file, only the user's (0600, never through a link or
    // over a file already there), with these bytes; false with errno set
    // when it cannot.
    bool write(std::string_view bytes) const;
    // The file that is replaced.
    const std::filesystem::path& target() const { return target_; }

    // Flushes the new file to disk and puts it in the target's place with
    // these permissions (unknown: the target's own) and, when given, this
    // modification time: renamed over it; or, for a target with more than
    // one name (hard links), written into it, as the engine's own save does,
    // since a rename would leave the other names with the old bytes. Throws
    // std::filesystem::filesystem_error; the target is then untouched (after
    // a rename that failed) or may be partly written (written into).
    void put_in_place(std::filesystem::perms perms = std::filesystem::perms::unknown,
                      std::optional<std::filesystem::file_time_type> mtime = std::nullopt);

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    bool placed_ = false;
};

}  // namespace orvalde::save_check
