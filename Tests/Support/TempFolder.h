// A folder of the test's own under the system's temporary folder, named so that test
// programs running side by side never share one, and removed with everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kvtest {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "kv-test")
    {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Removes the folder now (the destructor then has nothing left to do).
    void remove()
    {
        if (m_path.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        m_path.clear();
    }

private:
    std::filesystem::path m_path;
};

} // namespace kvtest
