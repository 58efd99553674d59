// A private folder for the targets that read files, removed at exit: under the build
// tree's test runs when ctest replays a corpus (KV_TEST_RUNS_DIR), else under the system's
// temporary folder.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace kvfuzz {

class TempDir {
public:
    TempDir()
    {
#ifdef KV_TEST_RUNS_DIR
        const std::filesystem::path under = KV_TEST_RUNS_DIR;
        std::error_code ec;
        std::filesystem::create_directories(under, ec);
#else
        const std::filesystem::path under = std::filesystem::temp_directory_path();
#endif
        std::string pattern = (under / "kvfuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process's folder: one for every input, emptied by the target as it needs.
inline const std::filesystem::path& tempDir()
{
    static TempDir dir;
    return dir.path();
}

inline void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

}  // namespace kvfuzz
