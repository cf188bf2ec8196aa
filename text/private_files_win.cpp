#include "text/private_files.hpp"

#include "text/private_files_win.hpp"
#include "text/utf8.hpp"

namespace orvalde {

namespace fs = std::filesystem;
using namespace windows_access;

namespace {

std::string unreadable_reason(DWORD error) {
    // Its owner may always read an access list: one kept from us is another's.
    if (error == ERROR_ACCESS_DENIED) return "ほかのユーザーのもので、アクセス権を読めません";
    return "アクセス権を読めません (エラー " + std::to_string(error) + ")";
}

std::error_code windows_error(DWORD error) {
    if (error == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
    return {static_cast<int>(error), std::system_category()};
}

// An existing folder of the user's that others may write gets the private
// access list; another's is not the user's to change.
std::error_code close_folder(const fs::path& folder, const PathFacts& facts, PSID user) {
    if (facts.error != ERROR_SUCCESS) return windows_error(facts.error);
    if (!facts.is_folder()) return std::make_error_code(std::errc::not_a_directory);
    if (!owned_by_user_or_system(facts.descriptor.get(), user))
        return std::make_error_code(std::errc::permission_denied);
    if (!others_may_write(facts.descriptor.get(), user)) return {};
    if (const DWORD error = protect_folder(folder)) return windows_error(error);
    return {};
}

}  // namespace

std::string not_own_reason(const fs::path& path) {
    const PathFacts facts = read_facts(path, true);
    if (facts.missing()) return {};
    if (facts.error != ERROR_SUCCESS) return unreadable_reason(facts.error);
    if (facts.is_link()) return "シンボリックリンクです";
    return descriptor_reason(facts.descriptor.get(), current_user().get());
}

std::string untrusted_folder_reason(const fs::path& folder) {
    const Sid user = current_user();
    const PathFacts link = read_facts(folder, true);
    if (link.missing()) return {};
    if (link.error != ERROR_SUCCESS) return unreadable_reason(link.error);
    if (!link.is_folder()) return {};  // nothing to trust in: making the folder fails, naming it
    // A link is taken only when its maker could not have pointed it elsewhere.
    if (link.is_link())
        if (std::string why = descriptor_reason(link.descriptor.get(), user.get()); !why.empty()) return why;
    const PathFacts target = link.is_link() ? read_facts(folder, false) : PathFacts{};
    const PathFacts& facts = link.is_link() ? target : link;
    if (facts.missing()) return {};
    if (facts.error != ERROR_SUCCESS) return unreadable_reason(facts.error);
    std::string why = descriptor_reason(facts.descriptor.get(), user.get());
    if (why.empty() || !owned_by_user_or_system(facts.descriptor.get(), user.get())) return why;
    // Ours, but others may write it (made in C:\ by hand, say): closed, and read again.
    if (protect_folder(folder) != ERROR_SUCCESS) return why;
    const PathFacts mended = read_facts(folder, false);
    return mended.error == ERROR_SUCCESS ? descriptor_reason(mended.descriptor.get(), user.get()) : why;
}

std::error_code make_private_folder(const fs::path& folder) {
    if (folder.empty() || !folder.has_relative_path()) return {};  // a drive's root is there
    const Sid user = current_user();
    const PathFacts facts = read_facts(folder, false);
    if (!facts.missing()) return close_folder(folder, facts, user.get());
    const fs::path parent = folder.parent_path();
    if (parent != folder && read_facts(parent, false).missing())
        if (const std::error_code ec = make_private_folder(parent)) return ec;
    PrivateDescriptor wanted(user.get());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, wanted.get(), FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return {};
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return windows_error(error);
    return close_folder(folder, read_facts(folder, false), user.get());
}

void make_private_file(const fs::path&) noexcept {}

unsigned long current_process_id() noexcept { return GetCurrentProcessId(); }

bool process_running(unsigned long id) noexcept {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

fs::path make_unique_folder(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path folder = parent / (prefix + unpredictable_name());
        if (fs::create_directory(folder, ec)) return folder;
        if (ec) break;
    }
    throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists), path_to_utf8(parent));
}

// A user's own folders on Windows (%TEMP%, %LOCALAPPDATA%) are closed to
// other accounts by their inherited access lists.
fs::path private_temp_folder(const fs::path& temp, const char*) { return temp; }

fs::path private_temp_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw std::system_error(ec, "%TEMP%");
    return temp;
}

}  // namespace orvalde
