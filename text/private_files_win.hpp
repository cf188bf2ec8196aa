// Windows only: the access lists behind private_files.hpp. Who may write a
// folder or file is read from its owner and access list; the folders the
// program makes get an access list of their own.
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace orvalde::windows_access {

// A SID held by value.
class Sid {
public:
    Sid() = default;
    explicit Sid(PSID sid);
    PSID get() const { return const_cast<BYTE*>(bytes_.data()); }

private:
    std::array<BYTE, SECURITY_MAX_SID_SIZE> bytes_{};
};

// The user of this process's token: the account the program's files are for.
Sid current_user();

// Why a folder or file of this owner and access list is not `user`'s own:
// its owner is neither `user`, SYSTEM nor Administrators ("ほかのユーザー
// (PC\bob) のものです"), or an entry lets another SID write it ("ほかの
// ユーザーも書き込めます"); "" when it is.
std::string descriptor_reason(PSECURITY_DESCRIPTOR descriptor, PSID user);
bool owned_by_user_or_system(PSECURITY_DESCRIPTOR descriptor, PSID user);
bool others_may_write(PSECURITY_DESCRIPTOR descriptor, PSID user);

// The access list of the folders the program makes: protected from what the
// folder above hands down, full control for `user`, SYSTEM and
// Administrators, inherited by files and subfolders, nothing for others.
class PrivateDescriptor {
public:
    explicit PrivateDescriptor(PSID user);
    PrivateDescriptor(const PrivateDescriptor&) = delete;
    PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() { return &descriptor_; }
    PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

private:
    alignas(DWORD) std::array<BYTE, sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)> acl_{};
    SECURITY_DESCRIPTOR descriptor_{};
};

struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

// What is known of the file or folder at a path: its owner and access list
// (of a link itself when asked for the link), or the error that kept them.
struct PathFacts {
    std::unique_ptr<void, LocalFreeDeleter> descriptor;
    DWORD error = ERROR_SUCCESS;
    DWORD attributes = 0;
    DWORD reparse_tag = 0;
    bool missing() const { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
    bool is_folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool is_link() const;
};
PathFacts read_facts(const std::filesystem::path& path, bool of_link);

// Gives an existing folder the private access list above in place of its own.
DWORD protect_folder(const std::filesystem::path& folder);

}  // namespace orvalde::windows_access
