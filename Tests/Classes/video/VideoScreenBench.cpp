// video_screen_bench (run by hand): the live video screen, offscreen on the real SDK,
// playing a 1280 × 720 clip at 25 pictures a second from the stand-in access server in a
// process of its own. Prints the pictures decoded and drawn, the latency from the decode
// callback to the picture on screen (median, 99th percentile, maximum, in ms) and the
// peak resident memory of this process (the whole application but the servers).
//
//   video_screen_bench [SECONDS]      (default 20; build it without sanitizers)
#include "Classes/app/AppScreens.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The stand-in access server with its relay, in a child process; its port.
struct AccessProcess {
    pid_t pid = -1;
    int port = 0;

    bool start()
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(KV_STANDIN_ACCESS, KV_STANDIN_ACCESS, "--port", "0", "--user", "bench", "--password", "bench-pw",
                    "--clip", KV_BENCH_CLIP, "--frame-rate", "25", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        port = std::atoi(line.c_str());
        return pid > 0 && port > 0;
    }
    ~AccessProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto dataRoot = std::filesystem::temp_directory_path() / ("kv-video-bench-" + std::to_string(::getpid()));
    platform::Paths::setDataRoot(dataRoot);
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);

    AccessProcess access;
    if (!access.start()) {
        std::fprintf(stderr, "video_screen_bench: the access stand-in did not start\n");
        return 1;
    }
    kv::app::registerAllScreens();
    ui::Application& app = ui::Application::shared();
    app.setScreenPreset(ui::ScreenPreset::Phone375x667);
    app.window().makeKeyAndVisible();
    KWY_Init(false);

    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    app.window().setRootViewController(nav);
    auto screen = std::make_shared<kv::video::VideoPlayViewController>();
    screen->setVideoRes(kv::video::MakeCameraResource("151000000000000001", 0, "bench"));
    screen->setHost("127.0.0.1");
    screen->setPort(std::to_string(access.port));
    screen->setEpid("E");
    screen->setUserID("bench");
    screen->setPwd("bench-pw");
    nav->pushViewController(screen, false);

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(seconds) * 30);
    screen->videoView()->onFrameDrawn = [&](std::chrono::steady_clock::time_point intake) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - intake).count());
    };
    QTimer::singleShot(seconds * 1000, [&] {
        screen->goBack();
        QApplication::quit();
    });
    QApplication::exec();

    const uint64_t decoded = screen->videoView()->frameBuffer()->framesTaken();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds: %d\n", seconds);
    std::printf("pictures decoded: %llu (%.1f a second)\n", static_cast<unsigned long long>(decoded),
                static_cast<double>(decoded) / seconds);
    std::printf("pictures drawn: %zu\n", latencies.size());
    std::printf("callback to drawn (ms): median %.2f, 99th percentile %.2f, max %.2f\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    app.window().setRootViewController(nullptr);
    nav.reset();
    screen.reset();
    KWY_Logout();
    std::error_code ec;
    std::filesystem::remove_all(dataRoot, ec);
    return latencies.empty() ? 1 : 0;
}
