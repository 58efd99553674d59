// Runs a program the way a user would and takes what it printed: for the
// tools the tests check (ffmpeg, ffprobe) and the project's own.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kvtest {

struct CommandResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string text; // standard output and standard error together
};

inline CommandResult runCommand(const std::string& command)
{
    CommandResult r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) {
        r.text.append(buf.data(), n);
    }
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace kvtest
