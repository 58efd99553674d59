// The kernel's events on the files of one folder, counted by file name from the moment
// of construction (inotify): a test sees whether a file was written, and how many times,
// without a hook in the code that writes it. A file written whole under a temporary name
// and renamed shows as one IN_MOVED_TO of its own name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace kvtest {

class FileEvents {
public:
    FileEvents(const std::filesystem::path& folder, std::uint32_t mask)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watching = ::inotify_add_watch(m_fd, folder.c_str(), mask) >= 0;
    }
    ~FileEvents()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    bool watching() const { return m_watching; }
    // The events of `name` so far.
    int count(const std::string& name)
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0)
                    ++m_counts[e->name];
                p += sizeof(inotify_event) + e->len;
            }
        }
        return m_counts[name];
    }

private:
    int m_fd;
    bool m_watching = false;
    std::map<std::string, int> m_counts;
};

} // namespace kvtest
