// A small file system of a test's own, for what a full disk does (Linux).
#pragma once

#ifndef _WIN32

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvalde::testing {

// Runs `body` in a child process that sees `folder` as a tmpfs of `kib` KiB
// of its own; returns what `body` returned, or nullopt when this system does
// not allow the mount.
inline std::optional<std::string> in_small_tmpfs(const std::filesystem::path& folder, int kib,
                                                 const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string options = "size=" + std::to_string(kib) + "k";
        const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        const std::string answer = mounted ? body() : "";
        if (::write(channel[1], answer.data(), answer.size()) < 0) ::_exit(3);
        ::_exit(mounted ? 0 : 2);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

// What `body` prints on the C error stream (where C libraries print their
// own messages), kept from the test's output.
inline std::string c_stderr_of(const std::function<void()>& body) {
    char* printed = nullptr;
    std::size_t size = 0;
    std::FILE* const error_stream = stderr;
    stderr = open_memstream(&printed, &size);
    body();
    std::fclose(stderr);
    stderr = error_stream;
    std::string text(printed, size);
    std::free(printed);
    return text;
}

}  // namespace orvalde::testing

#endif
