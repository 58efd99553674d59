// Replays files through a fuzz target without libFuzzer: every file named, and every
// file inside every folder named (in name order), goes once through
// LLVMFuzzerTestOneInput. A crash, a sanitizer report or a leak fails the run, so
// ctest keeps each committed corpus and reproducer passing in the ordinary build.
// A replay writes in a folder made for it under the build tree's test runs (its
// temporary folder TMPDIR and its data root KV_DATA_ROOT), removed when it passes, so
// two runs of the suite side by side share no file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

fs::path makeRunFolder(const char* program)
{
    const fs::path runs = KV_TEST_RUNS_DIR;
    std::error_code ec;
    fs::create_directories(runs, ec);
    std::string pattern = (runs / (fs::path(program).filename().string() + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a folder in %s\n", runs.c_str());
        std::exit(1);
    }
    const fs::path folder = pattern;
    fs::create_directory(folder / "tmp", ec);
    ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    ::setenv("KV_DATA_ROOT", (folder / "data-root").c_str(), 1);
    return folder;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path run = makeRunFolder(argv[0]);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> inside;
            for (const auto& entry : fs::directory_iterator(arg, ec))
                if (entry.is_regular_file()) inside.push_back(entry.path());
            std::sort(inside.begin(), inside.end());
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (fs::is_regular_file(arg, ec)) {
            files.push_back(arg);
        }
        // A folder that does not exist (a target without reproducers) replays nothing.
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of its own, so a read past the end is seen by the sanitizer.
        std::vector<uint8_t> input(bytes.begin(), bytes.end());
        uint8_t* data = input.empty() ? nullptr : input.data();
        LLVMFuzzerTestOneInput(data, input.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    std::error_code ec;
    fs::remove_all(run, ec);
    return 0;
}
