// The process's file mode mask set for a scope and put back as it was. Tests of files
// that must be private set the usual permissive 022, so a mode that only the mask made
// private cannot pass.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kvtest {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask = 022) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace kvtest
