#include "Platform/Core/AtomicFile.h"

#include "Platform/Core/Log.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    std::string tmpl = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data()); // created 0600
    if (fd < 0) {
        logError("AtomicFile", "cannot create a temporary file for " + path.string() + ": " +
                                   std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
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
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlink(tmpl.c_str());
        logError("AtomicFile", "cannot write " + path.string() + ": " + std::strerror(error));
        return false;
    }
    return true;
}

} // namespace platform
