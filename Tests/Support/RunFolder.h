// A folder of one case under the folder of its run (KV_TEST_RUN_DIR, TestRun.h), named by
// the process that runs the case: a death test's child that runs the test again (the
// "threadsafe" style) names the folder of the run that started it, so what the child
// leaves is where the parent looks.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kvtest {

inline std::filesystem::path runFolder(const std::filesystem::path& under, const std::string& name)
{
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const pid_t run = deathTestChild ? ::getppid() : ::getpid();
    return under / (name + "-" + std::to_string(run));
}

// Removes a run's folder and all in it, whatever is left there.
inline void removeRunFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Removes a run's folder when the test body that made it ends, however it ends. A death
// test's child leaves by exit(), so it never removes what its parent still reads.
class RunFolderRemoval {
public:
    explicit RunFolderRemoval(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    ~RunFolderRemoval() { removeRunFolder(m_folder); }
    RunFolderRemoval(const RunFolderRemoval&) = delete;
    RunFolderRemoval& operator=(const RunFolderRemoval&) = delete;

private:
    std::filesystem::path m_folder;
};

} // namespace kvtest
