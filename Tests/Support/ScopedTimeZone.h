// The process's time zone (TZ) set for a scope and put back as it was.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kvtest {

class ScopedTimeZone {
public:
    // "CST-8" is China Standard Time, the phone's zone in most tests (no summer time).
    explicit ScopedTimeZone(const char* zone = "CST-8")
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace kvtest
