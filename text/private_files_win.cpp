#include "text/private_files.hpp"

#include "text/utf8.hpp"

namespace orvalde {

namespace fs = std::filesystem;

// A user's own folders on Windows (%TEMP%, %LOCALAPPDATA%) are closed to
// other accounts by their inherited access lists.
std::string not_own_reason(const fs::path&) { return {}; }

std::string untrusted_folder_reason(const fs::path&) { return {}; }

std::error_code make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec;
}

void make_private_file(const fs::path&) noexcept {}

fs::path make_unique_folder(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = parent / (prefix + unpredictable_name());
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) break;
    }
    throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists), path_to_utf8(parent));
}

fs::path private_temp_folder(const fs::path& temp, const char*) { return temp; }

fs::path private_temp_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw std::system_error(ec, "%TEMP%");
    return temp;
}

}  // namespace orvalde
