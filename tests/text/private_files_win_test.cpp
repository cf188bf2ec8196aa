// The access lists of the folders and files the program takes up again or
// makes on Windows. Wine keeps no access list: it reports one made from the
// Unix mode (SYSTEM and the owner full control, Everyone read, or write when
// others may write) and turns one that is set into a mode. So the lists are
// judged here from descriptors written out, and on disk Windows is checked in
// full and Wine for what it can show: an Everyone entry, as the mode's others.
#include "text/private_files.hpp"
#include "text/private_files_win.hpp"

#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace orvalde;
using namespace orvalde::windows_access;
using orvalde::testing::TempDir;

namespace {

using Memory = std::unique_ptr<void, LocalFreeDeleter>;

// Wine's ntdll exports this function and Windows' own does not, so finding it tells the two apart.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The string comes from LocalAlloc. The returned wstring is built from it before hold goes out of
// scope and frees it.
std::wstring me() {
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(current_user().get(), &text);
    const Memory hold(text);
    return text;
}

// SDDL with {me} for the user's SID.
std::wstring with_me(std::wstring text) {
    // Replaces the first placeholder still left on each pass, so a text may name the user several
    // times, as owner and in entries. A SID string holds no {me}, so the loop ends.
    for (std::size_t at; (at = text.find(L"{me}")) != std::wstring::npos;) text.replace(at, 4, me());
    return text;
}

// A text that can't be converted fails the test without stopping it, and the result is then null.
// The caller must keep the result as long as it uses a list or owner inside it.
Memory from_sddl(const std::wstring& text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(with_me(text).c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << path_to_utf8(fs::path(text));
    return Memory(descriptor);
}

std::wstring to_sddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
    LPWSTR text = nullptr;
    // The question mark makes a failed conversion show up in a comparison. It has no parenthesis,
    // so entries_of turns it into an empty string.
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr))
        return L"?";
    const Memory hold(text);
    return text;
}

// Owner and list are read together because the checks judge a list by whose folder or file it is.
// The separate out pointers stay null: both parts lie inside the one descriptor, which the
// returned Memory frees.
Memory on_disk(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor),
        0u)
        << path_to_utf8(path);
    return Memory(descriptor);
}

// The descriptor is a temporary that lives until the whole expression is done, so the pointer
// stays valid during the call.
bool open_on_disk(const fs::path& path) { return others_may_write(on_disk(path).get(), current_user().get()); }

bool is_protected(PSECURITY_DESCRIPTOR descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // A protected list takes no inheritable entries from the folder above, so a later change up
    // there can't open this one.
    return (control & SE_DACL_PROTECTED) != 0;
}

// The entries of a list in SDDL, without its flags.
std::wstring entries_of(PSECURITY_DESCRIPTOR descriptor) {
    // The flags stand between "D:" and the first parenthesis: "D:P(A;OICI;FA;;;SY)" gives
    // "(A;OICI;FA;;;SY)". A list without entries gives an empty string.
    const std::wstring text = to_sddl(descriptor, DACL_SECURITY_INFORMATION);
    const std::size_t first = text.find(L'(');
    return first == std::wstring::npos ? std::wstring() : text.substr(first);
}

// Adds an entry, as a user with the security tab would, keeping the rest.
void add_entry(const fs::path& path, const std::wstring& entry) {
    // Setting a list replaces the whole of it, so the present entries are read first and written
    // back with the new one at the end.
    const Memory old = on_disk(path);
    const std::wstring text = L"D:" + entries_of(old.get()) + entry;
    const Memory wanted = from_sddl(text);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // acl points into wanted, which must therefore outlive the call that sets the list.
    GetSecurityDescriptorDacl(wanted.get(), &present, &acl, &defaulted);
    // The API takes a pointer to non-const characters, hence the copy of the name.
    std::wstring name = path.wstring();
    // UNPROTECTED lets the folder above go on handing entries down, as for a folder nobody has
    // closed. A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr),
              0u);
}

// The order counts, since lists are compared as text: the user, SYSTEM, then the Administrators
// group. OICI hands each entry on to files and subfolders. The placeholder is filled in by with_me
// where the text is used.
const std::wstring private_entries = L"(A;OICI;FA;;;{me})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// An owner who is another user is reported before an open list: the last case has both faults and
// expects the owner's reason. An inherit-only entry counts although it grants nothing on the
// folder itself, and a deny entry placed before an allowing one does not cancel it.
TEST(WindowsAccess, OnlyTheUserSystemAndAdministratorsMayWriteOrOwn) {
    const std::string another = "ほかのユーザー (S-1-5-21-1-2-3-1001) のものです";
    const std::string open = "ほかのユーザーも書き込めます";
    const struct {
        const char* name;
        const wchar_t* sddl;
        std::string reason;
    } cases[] = {
        {"made by the program", L"O:{me}D:P(A;OICI;FA;;;{me})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ""},
        {"made by an elevated administrator", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", ""},
        {"made by the system", L"O:SYD:P(A;OICI;FA;;;SY)", ""},
        {"others may read and list", L"O:{me}D:(A;OICI;FA;;;{me})(A;OICI;0x1200a9;;;WD)(A;OICI;0x1200a9;;;BU)", ""},
        {"nobody may do anything", L"O:{me}D:P", ""},
        {"a folder made in C:\\ by hand",
         L"O:{me}D:AI(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGRGWGX;;;AU)(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)", open},
        {"handed down only (inherit-only)", L"O:{me}D:(A;OICI;FA;;;{me})(A;OICIIO;SDGRGWGX;;;AU)", open},
        {"creator owner", L"O:{me}D:(A;OICI;FA;;;{me})(A;OICIIO;GA;;;CO)", open},
        {"a deny entry before it", L"O:{me}D:(D;OICI;FA;;;WD)(A;OICI;FA;;;{me})(A;OICI;FA;;;S-1-5-11)", open},
        {"another user's", L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;{me})", another},
        {"another user's, open too", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;WD)", another},
    };
    for (const auto& c : cases) {
        const Memory descriptor = from_sddl(c.sddl);
        EXPECT_EQ(descriptor_reason(descriptor.get(), current_user().get()), c.reason) << c.name;
    }
    // No list at all lets everyone do anything (Wine reads "D:NO_ACCESS_CONTROL"
    // as an empty list, so it is made here by hand).
    SECURITY_DESCRIPTOR no_list{};
    InitializeSecurityDescriptor(&no_list, SECURITY_DESCRIPTOR_REVISION);
    // With the user as owner, only the missing list is left to object to.
    SetSecurityDescriptorOwner(&no_list, current_user().get(), FALSE);
    EXPECT_EQ(descriptor_reason(&no_list, current_user().get()), open) << "no list";
    // A list marked present but null also grants everyone everything. It is the opposite of the
    // empty list in "nobody may do anything", which grants nothing.
    SetSecurityDescriptorDacl(&no_list, TRUE, nullptr, FALSE);
    EXPECT_EQ(descriptor_reason(&no_list, current_user().get()), open) << "a null list";
}

// Each descriptor has the user's own full entry and one entry for somebody else, so the right
// under test alone decides the answer. Ten rights for three groups make 30 descriptors.
TEST(WindowsAccess, EachWriteRightAloneOpensTheFolderAndReadingDoesNot) {
    const struct {
        const char* right;
        ACCESS_MASK mask;
        bool writes;
    } cases[] = {
        {"FILE_WRITE_DATA (ADD_FILE)", FILE_WRITE_DATA, true},
        {"FILE_APPEND_DATA (ADD_SUBDIRECTORY)", FILE_APPEND_DATA, true},
        {"FILE_DELETE_CHILD", FILE_DELETE_CHILD, true},
        {"DELETE", DELETE, true},
        {"WRITE_DAC", WRITE_DAC, true},
        {"WRITE_OWNER", WRITE_OWNER, true},
        {"GENERIC_WRITE", GENERIC_WRITE, true},
        {"GENERIC_ALL", GENERIC_ALL, true},
        {"FILE_GENERIC_READ | FILE_GENERIC_EXECUTE", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, false},
        {"GENERIC_READ | READ_CONTROL", GENERIC_READ | READ_CONTROL, false},
    };
    for (const wchar_t* sid : {L"S-1-5-11", L"WD", L"BU"})
        for (const auto& c : cases) {
            // The longest entry needs 30 characters: 10 up to "0x", at most 8 hex digits, 3
            // semicolons, 8 for S-1-5-11 and the closing parenthesis.
            wchar_t entry[64];
            // %ls means a wide string in either flavour of swprintf, where a plain %s may not.
            // DELETE for WD gives "(A;OICI;0x10000;;;WD)".
            swprintf(entry, 64, L"(A;OICI;0x%lx;;;%ls)", static_cast<unsigned long>(c.mask), sid);
            const Memory descriptor = from_sddl(L"O:{me}D:P(A;OICI;FA;;;{me})" + std::wstring(entry));
            EXPECT_EQ(others_may_write(descriptor.get(), current_user().get()), c.writes)
                << c.right << " for " << path_to_utf8(fs::path(sid));
        }
}

TEST(WindowsAccess, FoldersAreMadeWithAProtectedListOfTheirOwn) {
    // The list to be set is judged in memory first, which works the same under Wine; what reaches
    // the disk is checked below.
    PrivateDescriptor wanted(current_user().get());
    EXPECT_TRUE(is_protected(wanted.get()));
    EXPECT_EQ(entries_of(wanted.get()), with_me(private_entries));

    const TempDir tmp("orvalde-acl-test");
    // The result is an error code, so false means success. One call makes all three levels, and
    // the loop checks that the ones in between got a closed list too, not only the last.
    ASSERT_FALSE(make_private_folder(tmp / "VORTAN" / "logs" / "2027"));
    for (const fs::path& level : {tmp / "VORTAN", tmp / "VORTAN" / "logs", tmp / "VORTAN" / "logs" / "2027"}) {
        // Read before untrusted_folder_reason is called, because that check closes an open folder
        // of the user's. Read afterwards, the list could be the check's work and not that of
        // make_private_folder.
        const Memory descriptor = on_disk(level);
        const std::string name = path_to_utf8(level);
        EXPECT_EQ(untrusted_folder_reason(level), "") << name;
        EXPECT_EQ(not_own_reason(level), "") << name;
        EXPECT_FALSE(others_may_write(descriptor.get(), current_user().get())) << name;
        if (under_wine()) {
            // Made 0700 or so: no entry for Everyone at all, and no flags.
            EXPECT_EQ(entries_of(descriptor.get()), with_me(L"(A;OICI;FA;;;SY)(A;OICI;FA;;;{me})")) << name;
        } else {
            EXPECT_TRUE(is_protected(descriptor.get())) << name;
            EXPECT_EQ(entries_of(descriptor.get()), with_me(private_entries)) << name;
        }
    }
    // Written the ordinary way, with no list given, so on Windows its entries are the ones the
    // folder hands down.
    std::ofstream(tmp / "VORTAN" / "MACROs.xlsx") << "x";
    EXPECT_EQ(not_own_reason(tmp / "VORTAN" / "MACROs.xlsx"), "");
    EXPECT_FALSE(open_on_disk(tmp / "VORTAN" / "MACROs.xlsx"));

    EXPECT_EQ(untrusted_folder_reason(tmp / "missing"), "");
    std::ofstream(tmp / "in-the-way") << "x";
    EXPECT_EQ(make_private_folder(tmp / "in-the-way"), std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(untrusted_folder_reason(tmp / "in-the-way"), "");  // making it fails, naming it
}

// Authenticated Users (S-1-5-11) is what C:\ hands down to a folder made in
// it; Wine maps that entry to the Unix group and shows nothing of it.
TEST(WindowsAccess, AnOpenFolderOfTheUsersIsClosedWhenCheckedOrMade) {
    const struct {
        const char* name;
        const wchar_t* entry;
        // True puts the entry on the folder above before VORTAN is made, so that it arrives by
        // inheritance.
        bool handed_down;
        // False where the list Wine reports leaves the entry out, so the folder doesn't look open
        // there even at the start.
        bool wine_shows_it;
    } cases[] = {
        {"Everyone may change it", L"(A;OICI;FA;;;WD)", false, true},
        {"Authenticated Users may change it", L"(A;OICI;0x1301bf;;;S-1-5-11)", false, false},
        {"handed down from the folder above", L"(A;OICI;0x1301bf;;;S-1-5-11)", true, false},
    };
    for (const auto& c : cases)
        for (const bool by_making : {false, true}) {
            const std::string name = std::string(c.name) + (by_making ? ", made again" : ", checked");
            const TempDir tmp("orvalde-acl-test");
            const fs::path folder = tmp / "VORTAN";
            if (c.handed_down) {
                // The order matters: a new folder takes its inherited entries when it is created.
                add_entry(tmp.path(), c.entry);
                fs::create_directory(folder);
            } else {
                fs::create_directory(folder);
                add_entry(folder, c.entry);
            }
            // Made while the folder is still open, so that on Windows the file inherits the open
            // entry.
            std::ofstream(folder / "Setting.xlsx") << "x";
            // Makes sure the folder really starts out open; otherwise the checks after the closing
            // would prove nothing. On Windows this holds for each case, under Wine only for the
            // Everyone entry.
            EXPECT_EQ(open_on_disk(folder), !under_wine() || c.wine_shows_it) << name;

            if (by_making)
                EXPECT_FALSE(make_private_folder(folder)) << name;
            else
                EXPECT_EQ(untrusted_folder_reason(folder), "") << name;
            // Asked before the next check, which would itself close the folder and hide that the
            // call above had failed to.
            EXPECT_FALSE(open_on_disk(folder)) << name;
            EXPECT_EQ(untrusted_folder_reason(folder), "") << name;
            // What the folder handed down to its file goes with the mending.
            EXPECT_EQ(not_own_reason(folder / "Setting.xlsx"), "") << name;
            if (!under_wine()) {
                EXPECT_TRUE(is_protected(on_disk(folder).get())) << name;
                EXPECT_EQ(entries_of(on_disk(folder).get()), with_me(private_entries)) << name;
            }
        }
}

TEST(WindowsAccess, OnlyTheUsersOwnFilesThatNobodyElseWritesAreTakenUp) {
    const TempDir tmp("orvalde-acl-test");
    // The folder is closed first, so a file starts with private entries only and the added one
    // decides the result.
    ASSERT_FALSE(make_private_folder(tmp / "VORTAN"));
    const struct {
        const char* name;
        const wchar_t* entry;
        bool wine_shows_it;
        std::string reason;
    } cases[] = {
        {"MACROs.xlsx", L"", true, ""},
        {"readable.xlsx", L"(A;;0x1200a9;;;BU)", true, ""},
        {"everyone.xlsx", L"(A;;FA;;;WD)", true, "ほかのユーザーも書き込めます"},
        {"users.xlsx", L"(A;;0x1301bf;;;BU)", false, "ほかのユーザーも書き込めます"},
    };
    for (const auto& c : cases) {
        const fs::path file = tmp / "VORTAN" / c.name;
        std::ofstream(file) << "x";
        // An empty entry leaves the file with just what it inherited.
        if (*c.entry) add_entry(file, c.entry);
        // For users.xlsx this expects no reason under Wine and the reason in the table on Windows.
        const std::string expected = under_wine() && !c.wine_shows_it ? "" : c.reason;
        EXPECT_EQ(not_own_reason(file), expected) << c.name;
        EXPECT_EQ(not_own_reason(file), expected) << c.name << ", a file is not mended";
    }
    EXPECT_EQ(not_own_reason(tmp / "VORTAN" / "missing.xlsx"), "");

    // Wine says it made the link and makes nothing; Windows may refuse it
    // without developer mode.
    const fs::path link = tmp / "VORTAN" / "Setting.xlsx";
    // The target is a file accepted above, so only its being a link can give a reason. The return
    // value is left aside, and the lookup below tells whether a link is there.
    CreateSymbolicLinkW(link.c_str(), (tmp / "VORTAN" / "MACROs.xlsx").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        EXPECT_EQ(not_own_reason(link), "シンボリックリンクです");
    else
        std::cout << "no symbolic link made here\n";
}

}  // namespace
