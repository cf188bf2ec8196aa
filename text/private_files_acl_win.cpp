/*
 * Judges from an owner and an access list whether accounts other than the user, SYSTEM and
 * Administrators may change a file or folder, and builds the list that shuts them out. read_facts
 * gets the attributes and security descriptor of a path; descriptor_reason words what is wrong
 * with such a descriptor, or gives "". PrivateDescriptor holds the closed list, which
 * protect_folder puts on an existing folder. An owner or list that cannot be read counts as a
 * reason against the path.
 */
#include "text/private_files_win.hpp"

#include "text/utf8.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace orvalde::windows_access {

namespace {

// Rights that change a folder's entries, a file's bytes, or who may do so.
constexpr ACCESS_MASK write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool is_trusted(PSID sid, PSID user) {
    // EqualSid is undefined for an invalid SID, so the user's is checked first; without a valid
    // one only the two system accounts match.
    return (IsValidSid(user) && EqualSid(sid, user)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    // On success domain_size is the length without the NUL, so 0 means there is no domain to put
    // in front. An account that cannot be looked up, such as a deleted one, is shown by its SID
    // text instead.
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        const std::wstring account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        return path_to_utf8(std::filesystem::path(account));
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    std::string sid_text = path_to_utf8(std::filesystem::path(text));
    // ConvertSidToStringSidW allocates the text and leaves it to the caller to free with
    // LocalFree.
    LocalFree(text);
    return sid_text;
}

Sid well_known(WELL_KNOWN_SID_TYPE type) {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof bytes;
    CreateWellKnownSid(type, nullptr, bytes, &size);
    return Sid(bytes);
}

}  // namespace

Sid::Sid(PSID sid) {
    if (IsValidSid(sid)) CopySid(static_cast<DWORD>(bytes_.size()), bytes_.data(), sid);
}

Sid current_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The call writes the SID itself behind the TOKEN_USER that points to it, hence the extra
    // room. The returned Sid copies it out before the buffer goes.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    return read ? Sid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : Sid();
}

bool owned_by_user_or_system(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner && is_trusted(owner, user);
}

// A deny entry is not weighed against the allows: a folder that needs one to
// keep others out is taken as open and mended to one that needs none.
bool others_may_write(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) return true;
    // A missing list differs from an empty one: an empty list grants nothing, so the loop finds no
    // entry and the answer is false.
    if (!present || !acl) return true;  // no list: everyone may do anything
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        switch (header->AceType) {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                // The SID lies inside the entry from SidStart on. Entry flags are not looked at,
                // so one that only passes down to children counts too.
                if ((allowed->Mask & write_rights) != 0 && !is_trusted(&allowed->SidStart, user)) return true;
                break;
            }
            // These entries may hold up to two GUIDs before the SID, so it has no fixed place to
            // be read from.
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                // Not made for files: whoever it names counts as another.
                if ((static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace)->Mask & write_rights) != 0) return true;
                break;
            default:
                break;  // denies and audits allow nothing
        }
    }
    return false;
}

std::string descriptor_reason(PSECURITY_DESCRIPTOR descriptor, PSID user) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) return "所有者がわかりません";
    // The owner comes before the list, because an owner can normally rewrite the list whatever it
    // says now.
    if (!is_trusted(owner, user)) return "ほかのユーザー (" + account_name(owner) + ") のものです";
    if (others_may_write(descriptor, user)) return "ほかのユーザーも書き込めます";
    return {};
}

// Other accounts get no entry, not even to read: the settings name the
// user's macros and a path of the user's, and nobody else needs them.
PrivateDescriptor::PrivateDescriptor(PSID user) {
    const PACL list = acl();
    InitializeAcl(list, static_cast<DWORD>(acl_.size()), ACL_REVISION);
    const Sid system = well_known(WinLocalSystemSid);
    const Sid administrators = well_known(WinBuiltinAdministratorsSid);
    for (PSID sid : {user, system.get(), administrators.get()})
        AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid);
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    // The descriptor only points to the list in acl_, so both must stay where they are while it is
    // in use.
    SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE);
    // Protected, so that inheritable entries of the parent folder are not added to these three.
    SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

bool PathFacts::is_link() const {
    // Other reparse points, such as placeholders of cloud storage, are not links; junctions carry
    // the mount point tag and are.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

PathFacts read_facts(const std::filesystem::path& path, bool of_link) {
    PathFacts facts;
    const HANDLE handle =
        CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (of_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace it.
        facts.error = GetLastError();
        return facts;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        facts.attributes = tag.FileAttributes;
        facts.reparse_tag = tag.ReparseTag;
    } else if (const DWORD attributes = GetFileAttributesW(path.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
        facts.attributes = attributes;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Returns its error code directly, not through GetLastError; ERROR_SUCCESS means the
    // descriptor was read.
    facts.error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, nullptr, nullptr, &descriptor);
    facts.descriptor.reset(descriptor);
    CloseHandle(handle);
    return facts;
}

DWORD protect_folder(const std::filesystem::path& folder) {
    PrivateDescriptor wanted(current_user().get());
    // The call takes a pointer to non-const characters, hence a copy of the name.
    std::wstring name = folder.wstring();
    // Only the list is replaced; the owner stays. The protected flag is given again here because
    // the bare list, unlike the descriptor, does not carry it.
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 wanted.acl(), nullptr);
}

}  // namespace orvalde::windows_access
