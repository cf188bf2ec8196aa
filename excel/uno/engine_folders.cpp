/*
 * Works out the names of an engine's socket files, prepares its private profile, and clears away
 * what engines with a dead owner left behind. The folder's path ties these together: its profile
 * URL gives both the name of the single-instance pipe and the command-line argument by which a
 * running engine is recognised under /proc. The cleanup trusts the process id in a name only after
 * checking who owns the entry. Nothing is kept between calls; the state is in the file system and
 * the process table.
 */
#include "excel/uno/engine_folders.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/save_journal.hpp"
#include "excel/uno/uno_support.hpp"
#include "text/private_files.hpp"

#include <rtl/digest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace orvalde::uno {

using namespace css::uno;
namespace fs = std::filesystem;

std::string osl_pipe_prefix() { return "OSL_PIPE_" + std::to_string(::getuid()) + "_"; }

std::string url_of_dir(const fs::path& p) { return to_utf8(file_url(p.string())); }

// Named as the engine names it: after the MD5 of the profile's URL (as
// UTF-16), in unpadded hex.
fs::path single_instance_pipe(const fs::path& private_dir) {
    OUString url;
    try {
        url = to_ou(url_of_dir(private_dir / "profile"));
    } catch (const ExcelError&) {
        // An empty path stands for "no name could be formed"; removing it in remove_leftovers()
        // does nothing.
        return {};
    }
    sal_uInt8 md5[RTL_DIGEST_LENGTH_MD5] = {};
    // The length is in bytes, two for each UTF-16 unit, without a terminator.
    rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength() * sizeof(sal_Unicode)), md5, sizeof md5);
    char hex[3];
    std::string name = "/tmp/" + osl_pipe_prefix() + "SingleOfficeIPC_";
    for (const auto b : md5) {
        // Not "%02x": the byte 0x0a adds just "a", so the name can have fewer than 32 digits, and
        // padding would name another file.
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(b));
        name += hex;
    }
    return name;
}

void add_profile_settings(const fs::path& user_dir) {
    static const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    static const std::string settings =
        "<item oor:path=\"/org.openoffice.Office.Calc/Filter/Import/VBA\">"
        "<prop oor:name=\"UseExport\" oor:op=\"fuse\"><value>false</value></prop></item>\n";
    const fs::path file = user_dir / "registrymodifications.xcu";
    std::string xml;
    if (std::ifstream in(file); in) xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto end = xml.rfind("</oor:items>");
    // Ours go in before the last closing tag, after the items already there; a missing file, or
    // one without that tag, is written anew.
    xml = end == std::string::npos ? header + settings + "</oor:items>\n" : xml.insert(end, settings);
    std::error_code ec;
    fs::create_directories(user_dir, ec);
    std::ofstream(file, std::ios::trunc) << xml;
}

void remove_leftovers() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(engine_root(), ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(engine_dir_prefix)) continue;
        // The digits after the prefix, up to the first other character; a name without digits
        // gives 0, which the test for owner > 0 rejects.
        const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(engine_dir_prefix)));
        if (!not_own_reason(e.path()).empty()) continue;
        // Signal 0 only asks whether the process exists. EPERM means it does, so ESRCH alone
        // counts as ended. The engine can outlive its owner, hence the look through /proc.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH && !engine_running_on(e.path())) {
            std::error_code ignored;
            fs::remove(single_instance_pipe(e.path()), ignored);
            remove_save_leftovers(e.path());
            fs::remove_all(e.path(), ignored);
        }
    }
    // These names carry no folder, so the owner's id alone decides.
    const std::string pipe_prefix = osl_pipe_prefix() + "orvalde-";
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with(pipe_prefix)) continue;
        const pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + pipe_prefix.size()));
        if (!not_own_reason(e.path()).empty()) continue;
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove(e.path(), ignored);
        }
    }
}

std::string read_process_file(const fs::path& file) noexcept {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    try {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
        // A failed read drops the part already read, so callers never see a cut text.
        if (got < 0) text.clear();
    } catch (...) {
        text.clear();
    }
    ::close(fd);
    return text;
}

bool engine_running_on(const fs::path& private_dir) {
    const std::string key = "-env:UserInstallation=" + url_of_dir(private_dir / "profile");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Arguments in cmdline end with a NUL; including it keeps "profile" from matching
        // "profile2".
        if (read_process_file(entry.path() / "cmdline").find(key + '\0') != std::string::npos) return true;
    }
    return false;
}

fs::path engine_root() {
    try {
        return private_temp_folder();
    } catch (const std::system_error& e) {
        throw ExcelError("表計算エンジンの作業フォルダーを作れません（" + std::string(e.what()) + "）。");
    }
}

}  // namespace orvalde::uno
