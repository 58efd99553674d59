/*
 * Writes whole files so that readers never see them half done. writeFileAtomically writes a
 * mkstemp sibling of the target, syncs it and renames it over the target. publishNewFile writes a
 * hidden ".part" file, syncs it and then links it under the first free name of a numbered series,
 * falling back to a non-replacing rename where links are not supported. Each failure path removes
 * the temporary file and logs the errno text.
 */
#include "Platform/Core/AtomicFile.h"

#include "Platform/Core/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    // The temporary file sits beside `path`, so the final rename stays within one directory and
    // replaces the target in one step.
    std::string tmpl = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data()); // created 0600
    if (fd < 0) {
        logError("AtomicFile", "cannot create a temporary file for " + path.string() + ": " +
                                   std::strerror(errno));
        return false;
    }
    // The mode is set before any data is written; if setting it fails, the writes are skipped but
    // the cleanup below still runs.
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    // A short write continues from where it stopped and EINTR retries; a zero-byte write counts as
    // failure, so the loop cannot spin.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs whatever happened before, and its failure on its own also fails the write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        // errno is saved before unlink, which may overwrite it.
        const int error = errno;
        ::unlink(tmpl.c_str());
        logError("AtomicFile", "cannot write " + path.string() + ": " + std::strerror(error));
        return false;
    }
    return true;
}

namespace {

// Publishes the whole file `from` under `to` unless something has that name: EEXIST then.
// A hard link refuses an existing name; where the file system has no links, a rename that
// refuses one does the same.
int linkWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        // Published; the temporary name goes (a leftover one is hidden and lists skip it).
        if (::unlink(from.c_str()) != 0)
            logError("AtomicFile", "cannot remove " + from.string() + ": " + std::strerror(errno));
        return 0;
    }
    // Only the errors of a file system without hard links lead to the rename; EEXIST and every
    // other error go back to the caller unchanged.
    const int linkError = errno;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS)
        return linkError;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

// Names tried for a new file: the plain one, then the numbered ones (as unusedFileName).
constexpr int kNewFileNames = 1000;

std::filesystem::path newFileCandidate(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& extension, int n)
{
    // For stem "Clip" and extension ".wav", n 1 gives "Clip.wav" and n 3 gives "Clip-3.wav".
    return folder / (n == 1 ? stem + extension : stem + "-" + std::to_string(n) + extension);
}

bool writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so EIO is set for the caller's message.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> publishNewFile(const std::filesystem::path& folder,
                                                    const std::string& stem,
                                                    const std::string& extension,
                                                    std::string_view bytes)
{
    // Hidden and ending in ".part": a list that takes names by their ending never shows it.
    std::string temporary = (folder / ("." + stem + extension + ".XXXXXX.part")).string();
    // The 5 is the length of ".part", which mkstemps keeps after the six replaced characters.
    const int fd = ::mkstemps(temporary.data(), 5); // created 0600
    if (fd < 0) {
        logError("AtomicFile", "cannot make a temporary file in " + folder.string() + ": " +
                                   std::strerror(errno));
        return std::nullopt;
    }
    int writeError = 0;
    // errno is read straight after the failing call, and EIO is used when it is zero; a close
    // error below is kept only when writing and syncing went well.
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        writeError = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
    const std::filesystem::path from(temporary);
    if (writeError != 0) {
        ::unlink(temporary.c_str());
        logError("AtomicFile", "cannot write " + temporary + ": " + std::strerror(writeError));
        return std::nullopt;
    }
    // EEXIST moves on to the next number; any other error ends the attempt.
    for (int n = 1; n <= kNewFileNames; ++n) {
        const std::filesystem::path candidate = newFileCandidate(folder, stem, extension, n);
        const int error = linkWithoutReplacing(from, candidate);
        if (error == 0)
            return candidate;
        if (error != EEXIST) {
            ::unlink(temporary.c_str());
            logError("AtomicFile",
                     "cannot publish " + candidate.string() + ": " + std::strerror(error));
            return std::nullopt;
        }
    }
    ::unlink(temporary.c_str());
    logError("AtomicFile", "no unused name for " + stem + extension + " in " + folder.string());
    return std::nullopt;
}

} // namespace platform
