// video_screen_bench (run by hand): the live video screen, offscreen on the real SDK,
// playing a 1280 × 720 clip at 25 pictures a second from the stand-in access server in a
// process of its own. Prints the pictures decoded and drawn, the latency from the decode
// callback to the picture on screen (median, 99th percentile, maximum, in ms) and the
// peak resident memory of this process (the whole application but the servers).
//
//   video_screen_bench [SECONDS]      (default 20; build it without sanitizers)
//
// With --bench leave: the main thread's time for leaving the live video while it shows a
// picture of 1280 × 720 and of 1920 × 1080 (the back button's work and what it posts to
// the main queue; the slowest of five leaves, after one not counted), no server needed:
//
//   LEAVE: 1280x720 <ms> ms, 1920x1080 <ms> ms main thread
//
// With --bench open: the main thread's time for opening a local snapshot of 1920 × 1080
// and of 2560 × 1440 from the local files (the photo viewer) and from the result list (the
// picture display): the tap's turn and the drawing of the screen it leaves, then the whole
// picture's arrival and the first drawing of the screen with it, the waits for the picture
// queue between them not counted. The screen is drawn as the window would draw it: the
// list before the tap, and the viewer once it has grown, are drawn too, not counted (the
// list's first drawing is the list's, the growing viewer's frames are the animation's).
// The slowest of five opens of each road, after one not counted, no server needed:
//
//   OPEN-SNAPSHOT: 1920x1080 <ms> ms, 2560x1440 <ms> ms main thread
//
// With --bench talk: talk-back on the live video (the stand-in access server in its own
// process, as above) with a microphone that takes 2 s to open and 2 s to close (a
// wireless headset switching profile): the main thread's time for talk-back's own turns
// (the tap's, and the start's answer's, which starts the recorder; each turn's main-queue
// calls and Qt's events, pictures drawn in it included) until its microphone is open, and
// for the tap that closes it until it is closed, the slowest of three of each after one
// not counted; and how long the device took:
//
//   TALK-OPEN: main thread <ms> ms, device <ms> ms
//   TALK-CLOSE: main thread <ms> ms, device <ms> ms
#include "Classes/Storage/LocalFileViewController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/app/AppScreens.h"
#include "Classes/video/AQRecord.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/video/VideoStreamSession.h"
#include "Classes/video/VideoView.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/ViewFinder.h"
#include "Tests/Support/FakeApplicationState.h"
#include "Tests/Support/PictureBench.h"
#include "Tests/Support/PlatformTreeRead.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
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

// Where a bench mode prints its figures: standard output as it was, which then goes
// nowhere, so that what the SDK prints there is not read as a figure. Null (and said on
// standard error) when it cannot be set aside.
std::FILE* figuresOutput()
{
    std::fflush(stdout);
    std::FILE* result = fdopen(::dup(STDOUT_FILENO), "w");
    if (!result || !std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "video_screen_bench: cannot set standard output aside\n");
        return nullptr;
    }
    return result;
}

// Offscreen, on a data root of its own named after `name` (removed at the end).
std::filesystem::path offscreenDataRoot(const std::string& name)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto dataRoot = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    platform::Paths::setDataRoot(dataRoot);
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
    return dataRoot;
}

// The application's screens on a phone of 375 points and the SDK, with a navigation
// container at the window's root.
std::shared_ptr<ui::NavigationController> startScreens()
{
    kv::app::registerAllScreens();
    ui::Application& app = ui::Application::shared();
    app.setScreenPreset(ui::ScreenPreset::Phone375x667);
    app.window().makeKeyAndVisible();
    KWY_Init(false);
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    app.window().setRootViewController(nav);
    return nav;
}

using benchsupport::drawScreen;
using benchsupport::PictureQueueGate;
using benchsupport::settle;

// One leave of the live video showing a picture of width × height: the main thread's ms.
double leaveOnce(ui::NavigationController& nav, int width, int height)
{
    auto screen = std::make_shared<kv::video::VideoPlayViewController>();
    screen->setVideoRes(kv::video::MakeCameraResource("151000000000000001", 0, "bench"));
    // No platform: the sign-in is refused at once (a port out of range) and says so.
    screen->setHost("127.0.0.1");
    screen->setPort("0");
    nav.pushViewController(screen, false);
    kv::video::VideoView* view = screen->videoView();
    settle([&] { return !view->activityIndicatorView()->isAnimating(); });
    // A picture as the decode thread hands it over, shown while playing.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 7 + (i / 4096));
    view->setVideoRes(screen->videoRes());
    view->frameBuffer()->displayData(rgb.data(), width, height, width * 3);
    settle([&] { return view->displayImage().size() == QSizeF(width, height); });

    const auto start = std::chrono::steady_clock::now();
    screen->goBack();
    platform::MainQueue::runUntilIdle();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // What the screen handed off ends before the next leave.
    kv::video::VideoStreamSession::waitForStops();
    kv::video::pictureFileQueue().sync([] {});
    platform::SerialQueue::waitForDestroyed();
    settle([] { return !platform::MainQueue::hasReadyWork(); });
    return ms;
}

int benchLeave()
{
    std::FILE* result = figuresOutput();
    if (!result)
        return 1;
    const auto dataRoot = offscreenDataRoot("kv-leave-bench");
    auto nav = startScreens();

    double slowest[2] = {0, 0};
    const std::pair<int, int> sizes[2] = {{1280, 720}, {1920, 1080}};
    for (int k = 0; k < 2; ++k) {
        leaveOnce(*nav, sizes[k].first, sizes[k].second); // the first, with its one-time costs
        for (int run = 0; run < 5; ++run)
            slowest[k] = std::max(slowest[k], leaveOnce(*nav, sizes[k].first, sizes[k].second));
    }
    std::fprintf(result, "LEAVE: 1280x720 %.1f ms, 1920x1080 %.1f ms main thread\n", slowest[0], slowest[1]);
    std::fclose(result);
    ui::Application::shared().window().setRootViewController(nullptr);
    nav.reset();
    KWY_Logout();
    std::error_code ec;
    std::filesystem::remove_all(dataRoot, ec);
    return 0;
}

// A snapshot of width × height as a camera makes one (a picture with detail in every
// part, which is what makes a PNG slow to decode), alone in the snapshot folder.
void writeSnapshot(int width, int height)
{
    const auto folder = platform::Paths::documentsDir() / "Snapshot";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder / "151000000000000001", ec);
    const QImage picture = benchsupport::cameraPicture(width, height);
    picture.save(QString::fromStdString((folder / "151000000000000001" / "20150612093005.png").string()), "PNG");
}

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The second half of an open, on the main thread: the whole picture arrives (the picture
// queue has read it meanwhile, not counted) and the screen is drawn once with it.
double arrivalAndDrawing(PictureQueueGate& gate)
{
    gate.release();
    kv::video::pictureFileQueue().sync([] {});
    const auto start = Clock::now();
    platform::MainQueue::runUntilIdle();
    drawScreen();
    return msSince(start);
}

// One open of the snapshot from the local files: the main thread's ms.
double openFromLocalFiles(ui::NavigationController& nav)
{
    auto list = std::make_shared<kv::storage::LocalFileViewController>();
    nav.pushViewController(list, false);
    settle([&] { return !list->fileMetaDataArray().empty() && !list->fileMetaDataArray()[0]->thumbImage.isNull(); });
    drawScreen();
    PictureQueueGate gate;
    const auto start = Clock::now();
    list->localFileTableView()->tapRow({0, 0});
    platform::MainQueue::runUntilIdle();
    drawScreen();
    double ms = msSince(start);
    // The viewer opens on the row's picture (its steps, drawn as they end, not counted),
    // then the whole one comes.
    const auto opened =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(ui::PhotoViewer::kAnimationSeconds * 1000) + 100);
    settle([&] { return Clock::now() > opened; });
    drawScreen();
    ms += arrivalAndDrawing(gate);
    // The viewer closes and is gone before the next open: its closing steps are the
    // close's, not the next open's.
    QPointer<ui::PhotoViewer> viewer = ui::PhotoViewer::current();
    if (viewer)
        viewer->close();
    settle([&] { return !viewer; });
    nav.popToRootViewController(false);
    settle([] { return !platform::MainQueue::hasReadyWork(); });
    return ms;
}

// One open of the snapshot from the result list of local snapshots: the main thread's ms.
double openFromResultList(ui::NavigationController& nav)
{
    kvtest::FakeApplicationState state;
    state.setCategory(kv::video::kStorageCategoryLocalSnapshot);
    kv::ScreenServices services;
    services.application = &state;
    auto list = std::make_shared<kv::storage::SearchResultViewController>(services);
    nav.pushViewController(list, false);
    settle([&] { return list->deliveries() != 0 && !list->fileMetaDataArray().empty(); });
    drawScreen();
    PictureQueueGate gate;
    const auto start = Clock::now();
    list->listTableView()->tapRow({0, 0});
    platform::MainQueue::runUntilIdle();
    drawScreen();
    double ms = msSince(start);
    ms += arrivalAndDrawing(gate);
    nav.popToRootViewController(false);
    list.reset();
    platform::SerialQueue::waitForDestroyed();
    settle([] { return !platform::MainQueue::hasReadyWork(); });
    return ms;
}

int benchOpen()
{
    std::FILE* result = figuresOutput();
    if (!result)
        return 1;
    const auto dataRoot = offscreenDataRoot("kv-open-bench");
    auto nav = startScreens();

    double slowest[2] = {0, 0};
    const std::pair<int, int> sizes[2] = {{1920, 1080}, {2560, 1440}};
    for (int k = 0; k < 2; ++k) {
        writeSnapshot(sizes[k].first, sizes[k].second);
        for (auto open : {&openFromLocalFiles, &openFromResultList}) {
            open(*nav); // the first, with its one-time costs
            for (int run = 0; run < 5; ++run)
                slowest[k] = std::max(slowest[k], open(*nav));
        }
    }
    std::fprintf(result, "OPEN-SNAPSHOT: 1920x1080 %.1f ms, 2560x1440 %.1f ms main thread\n", slowest[0], slowest[1]);
    std::fclose(result);
    ui::Application::shared().window().setRootViewController(nullptr);
    nav.reset();
    KWY_Logout();
    std::error_code ec;
    std::filesystem::remove_all(dataRoot, ec);
    return 0;
}

// A microphone that takes 2 s to open and 2 s to close, and captures nothing meanwhile:
// what each took, as the device's own thread saw it.
class SlowMicrophone : public platform::audio::VoiceCapture {
public:
    struct Times {
        std::atomic<int> opens{0}, closes{0};
        std::atomic<double> openMs{0}, closeMs{0};
    };
    static constexpr std::chrono::milliseconds kTakes{2000};

    explicit SlowMicrophone(std::shared_ptr<Times> times) : m_times(std::move(times)) {}
    bool start(Handler) override
    {
        const auto begin = Clock::now();
        std::this_thread::sleep_for(kTakes);
        m_running = true;
        m_times->openMs = msSince(begin);
        ++m_times->opens;
        return true;
    }
    void stop() override
    {
        if (!m_running)
            return;
        const auto begin = Clock::now();
        std::this_thread::sleep_for(kTakes);
        m_running = false;
        m_times->closeMs = msSince(begin);
        ++m_times->closes;
    }
    bool running() const override { return m_running; }

private:
    std::shared_ptr<Times> m_times;
    std::atomic<bool> m_running{false};
};

// The main thread's longest turn doing talk-back's own work, until `done` holds (at most
// 20 s): the turn that runs `first` (the tap) and the turn in which `marker` changes (the
// start's answer starting the recorder), each timed whole: the main queue's calls and Qt's
// events of that turn. Turns that only draw pictures meanwhile are not counted.
template <class Marker, class Done>
double talkTurnsUntil(const std::function<void()>& first, Marker marker, Done done)
{
    double longest = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    bool began = false;
    while (!began || !done()) {
        if (Clock::now() > end)
            return -1;
        const bool before = marker();
        const auto start = Clock::now();
        const bool tap = !began;
        if (tap) {
            first();
            began = true;
        }
        platform::MainQueue::runUntilIdle();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = msSince(start);
        if (tap || marker() != before)
            longest = std::max(longest, ms);
    }
    return longest;
}

int benchTalk()
{
    std::FILE* result = figuresOutput();
    if (!result)
        return 1;
    const auto dataRoot = offscreenDataRoot("kv-talk-bench");
    AccessProcess access;
    if (!access.start()) {
        std::fprintf(stderr, "video_screen_bench: the access stand-in did not start\n");
        return 1;
    }
    auto nav = startScreens();
    // The camera's node of the platform's tree, through which the SDK finds its speaker,
    // as the resource screens read it: signed in with the screen's own login.
    using namespace omtx2_sdk;
    if (KWY_Login("127.0.0.1", access.port, "bench", "bench-pw", "E", "0551", "iBelmaraKinderview", "", false, false) !=
        0) {
        std::fprintf(stderr, "video_screen_bench: no sign-in at the access stand-in\n");
        return 1;
    }
    TDomainInfo* root = kvtest::readWholePlatformTree();
    TPUInfo* pu = root ? FindOnePU(root, "151000000000000001") : nullptr;
    TPUResourceInfo* camera = pu ? FindSubRes(pu, "IV", 0) : nullptr;
    if (!camera) {
        std::fprintf(stderr, "video_screen_bench: no camera in the platform's tree\n");
        return 1;
    }
    auto times = std::make_shared<SlowMicrophone::Times>();
    kv::ScreenServices services;
    services.makeVoiceCapture = [times] { return std::make_unique<SlowMicrophone>(times); };
    auto screen = std::make_shared<kv::video::VideoPlayViewController>(services);
    // The tree is the SDK's, kept until its sign-out at the end.
    screen->setVideoRes(std::shared_ptr<TPUResourceInfo>(camera, [](TPUResourceInfo*) {}));
    screen->setHost("127.0.0.1");
    screen->setPort(std::to_string(access.port));
    screen->setEpid("E");
    screen->setUserID("bench");
    screen->setPwd("bench-pw");
    nav->pushViewController(screen, false);
    if (!settle([&] { return screen->videoView()->videoStatus() == kv::video::kVideoPlaying; })) {
        std::fprintf(stderr, "video_screen_bench: the live video did not start\n");
        return 1;
    }
    ui::Button* talk = ui::findView<ui::Button>(*screen, "talkButton");
    double open = 0, close = 0, openDevice = 0, closeDevice = 0;
    for (int run = 0; run < 4; ++run) {
        const int opens = times->opens, closes = times->closes;
        const auto started = [&] { return screen->recorder()->running(); };
        const double o = talkTurnsUntil([&] { talk->tap(); }, started, [&] { return times->opens > opens; });
        const double c = talkTurnsUntil([&] { talk->tap(); }, started, [&] { return times->closes > closes; });
        if (o < 0 || c < 0 || screen->talking()) {
            std::fprintf(stderr, "video_screen_bench: talk-back did not open and close\n");
            return 1;
        }
        if (run == 0)
            continue; // with its one-time costs
        open = std::max(open, o);
        close = std::max(close, c);
        openDevice = std::max(openDevice, times->openMs.load());
        closeDevice = std::max(closeDevice, times->closeMs.load());
    }
    std::fprintf(result, "TALK-OPEN: main thread %.1f ms, device %.0f ms\n", open, openDevice);
    std::fprintf(result, "TALK-CLOSE: main thread %.1f ms, device %.0f ms\n", close, closeDevice);
    std::fclose(result);
    screen->goBack();
    settle([] { return !platform::MainQueue::hasReadyWork(); });
    ui::Application::shared().window().setRootViewController(nullptr);
    nav.reset();
    screen.reset();
    KWY_Logout();
    std::error_code ec;
    std::filesystem::remove_all(dataRoot, ec);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "--bench" && std::string(argv[2]) == "leave")
        return benchLeave();
    if (argc > 2 && std::string(argv[1]) == "--bench" && std::string(argv[2]) == "open")
        return benchOpen();
    if (argc > 2 && std::string(argv[1]) == "--bench" && std::string(argv[2]) == "talk")
        return benchTalk();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const auto dataRoot = offscreenDataRoot("kv-video-bench");

    AccessProcess access;
    if (!access.start()) {
        std::fprintf(stderr, "video_screen_bench: the access stand-in did not start\n");
        return 1;
    }
    auto nav = startScreens();
    ui::Application& app = ui::Application::shared();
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
