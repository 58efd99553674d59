// Makes the folder of one run of a test program (TestRun.h says what it is for), before
// any test runs and before any thread starts, and removes it when the run passed.
#include "Tests/Support/TestRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

#ifndef KV_TEST_RUNS_DIR
#error "KV_TEST_RUNS_DIR names the build tree's folder of test runs (kv_add_gtest sets it)"
#endif

namespace fs = std::filesystem;

namespace kvtest {

namespace {

// How long a failed or killed run's folder is kept for a look before a later run clears it.
constexpr std::chrono::hours kKeepFailedRuns{24};

// True in the process a "threadsafe" death test starts to run one case again: it writes
// where the run that started it looks. Read from the command line, as the test framework
// has not read its flags yet.
bool deathTestChild()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find("--gtest_internal_run_death_test") != std::string::npos;
}

std::string programName()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const std::string name = ec ? std::string() : exe.filename().string();
    return name.empty() ? "test" : name;
}

// Folders of runs that failed or were killed long ago.
void clearOldRuns(const fs::path& runs)
{
    std::error_code ec;
    const auto oldest = fs::file_time_type::clock::now() - kKeepFailedRuns;
    for (fs::directory_iterator it(runs, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        const auto when = it->last_write_time(e);
        if (!e && when < oldest)
            fs::remove_all(it->path(), e);
    }
}

[[noreturn]] void cannot(const std::string& what)
{
    std::fprintf(stderr, "test run: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

void setVariable(const char* name, const fs::path& value)
{
    if (::setenv(name, value.c_str(), 1) != 0)
        cannot(std::string("cannot set ") + name);
}

class Run {
public:
    Run()
    {
        if (deathTestChild()) {
            if (const char* given = std::getenv("KV_TEST_RUN_DIR"); given && *given) {
                m_folder = given;
                return; // the parent's folder, with its variables already set
            }
        }
        const fs::path runs = KV_TEST_RUNS_DIR;
        std::error_code ec;
        fs::create_directories(runs, ec);
        if (ec)
            cannot("cannot make " + runs.string());
        clearOldRuns(runs);
        std::string pattern = (runs / (programName() + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            cannot("cannot make a folder in " + runs.string());
        m_folder = pattern;
        m_owner = ::getpid();
        const fs::path tmp = m_folder / "tmp";
        fs::create_directory(tmp, ec);
        if (ec)
            cannot("cannot make " + tmp.string());
        setVariable("KV_TEST_RUN_DIR", m_folder);
        setVariable("TMPDIR", tmp);
        setVariable("KV_DATA_ROOT", m_folder / "data-root");
        ::testing::UnitTest::GetInstance()->listeners().Append(new Outcome(*this));
    }

    // Only the process that made the folder removes it, and only after a passing run
    // (a listing of the tests, which runs none, passes).
    ~Run()
    {
        if (m_owner != 0 && m_owner == ::getpid() && !m_failed) {
            std::error_code ec;
            fs::remove_all(m_folder, ec);
        }
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    const fs::path& folder() const { return m_folder; }

private:
    class Outcome : public ::testing::EmptyTestEventListener {
    public:
        explicit Outcome(Run& run) : m_run(run) {}
        void OnTestProgramEnd(const ::testing::UnitTest& unit) override
        {
            if (unit.Failed())
                m_run.m_failed = true;
        }

    private:
        Run& m_run;
    };

    fs::path m_folder;
    pid_t m_owner = 0;
    bool m_failed = false;
};

Run& run()
{
    static Run r;
    return r;
}

// Made while the program loads, before main() and before any thread: the variables are
// set where nothing else reads the environment yet.
[[maybe_unused]] const bool g_made = (run(), true);

} // namespace

const char* runDirectory()
{
    return run().folder().c_str();
}

} // namespace kvtest
