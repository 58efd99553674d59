// feed_bench (run by hand; build it without sanitizers): the moments feed and the chat,
// offscreen, over a store of 1,000 moments with photos (served by the stand-in web service
// on loopback as the rows ask for them) and a chat of 1,000 messages. For each it prints
// the time from opening the screen to its first drawn frame, then scrolls it from the top
// to the end in steps of 30 points and prints the time of each frame (the main queue's
// work of that step and the window drawn), as median, 99th percentile and maximum in ms.
// After the feed it prints the process's peak resident memory (every picture of the
// 1,000 moments downloaded, decoded and drawn on the way), whose goal is the
// application's own: within 120 MB.
//
//   feed_bench          goal: first frame within 150 ms, 99th percentile within 16 ms
//
// Then the feed once more with a moment of nine photos being published at its top (as
// "发表" hands them over, at the composer's size): the main thread's time of a reload
// of the feed (its turn and the frame after it; the slowest of five) and the frames
// scrolling it to its end:
//
//   pending moment: reload <ms> ms; scrolling <n> frames: median <ms> ms, p99 <ms> ms, max <ms> ms
//                       goal: the reload and the 99th percentile within 16 ms
//
// feed_bench --bench send: the chat screen over a store of 10,000 chat rows sends 300
// messages, one at a time at random moments, while another thread files one chat poll of
// 200 messages after another into the same store, as the session's worker does. It prints
// the main thread's time for each send (the tap's whole work, up to the moment the main
// thread is free again) as
//
//   SEND-WAIT: p50 <ms> ms, p99 <ms> ms main thread     goal: p99 within 16 ms
//
// feed_bench --bench photo: a phone's photo, a 4000 × 3000 JPEG, downloaded whole and
// stored in the image cache, its small picture in memory. A moment's single photo is
// tapped (the photo viewer) and a dish is tapped (the dish overlay). For each, the main
// thread's time: the tap's turn and the drawing of the screen it leaves, then the whole
// picture's arrival and the first drawing of the screen with it; the picture queue's
// time to read, decode and scale the photo between them is not counted there but printed
// as the decode. The slowest of five taps of each, after one not counted; no server:
//
//   OPEN-PHOTO: main thread <ms> ms, decode <ms> ms       goal: main thread within 16 ms
//   OPEN-DISH: main thread <ms> ms, decode <ms> ms
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/school/CookDetailView.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/social/NiceTopicCell.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/TableView.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/PhotoLike.h"
#include "Tests/Support/PictureBench.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kMoments = 1000;
constexpr int kMessages = 1000;
constexpr const char* kPhone = "13800000001";
constexpr const char* kPassword = "pw123";

double msSince(Steady::time_point t)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

std::string pngBytes(int i)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 140, 220));
    QPainter p(&image);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(100, 60, 120, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Draws the window as the screen would show it; one frame.
void drawFrame(QImage& target)
{
    ui::Window& w = ui::Application::shared().window();
    QPainter painter(&target);
    w.render(&painter);
}

void pumpMain()
{
    platform::MainQueue::runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Figures {
    double firstFrameMs = 0;
    std::vector<double> frames;
};

// "scrolling N frames: median X ms, p99 X ms, max X ms" of frame times `v`.
std::string scrollingText(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
    char text[160];
    std::snprintf(text, sizeof text, "scrolling %zu frames: median %.2f ms, p99 %.2f ms, max %.2f ms", v.size(),
                  at(0.5), at(0.99), v.empty() ? 0.0 : v.back());
    return text;
}

void print(const char* what, const Figures& f)
{
    std::printf("%s: first frame %.1f ms; %s\n", what, f.firstFrameMs, scrollingText(f.frames).c_str());
}

// Scrolls `t` from its top to its end in steps of 30 points; the time of each frame.
std::vector<double> scrollToEnd(ui::TableView* t, QImage& target)
{
    std::vector<double> frames;
    if (!t)
        return frames;
    t->setContentOffset(QPointF(0, 0));
    pumpMain();
    drawFrame(target);
    for (int guard = 0; guard < 100000; ++guard) {
        const double end = std::max(0.0, t->contentSize().height() - t->frame().height());
        const double y = t->contentOffset().y();
        if (y >= end)
            break;
        const auto frame = Steady::now();
        t->setContentOffset(QPointF(0, std::min(end, y + 30)));
        pumpMain();
        drawFrame(target);
        frames.push_back(msSince(frame));
    }
    return frames;
}

// Opens `screen` on `nav` and times its first frame, then scrolls `table` from its top to
// its end.
Figures measure(ui::NavigationController& nav, const std::shared_ptr<ui::ViewController>& screen,
                const std::function<ui::TableView*()>& table, QImage& target)
{
    Figures f;
    const auto opened = Steady::now();
    nav.pushViewController(screen, false);
    pumpMain();
    drawFrame(target);
    f.firstFrameMs = msSince(opened);
    f.frames = scrollToEnd(table(), target);
    return f;
}

// One chat poll's reply: `count` messages from a partner whose conversation is not open.
std::vector<kv::model::ChatMessage> pollReply(int first, int count, const char* sender = "19")
{
    std::vector<kv::model::ChatMessage> out;
    for (int i = 0; i < count; ++i) {
        kv::model::ChatMessage m;
        m.index = std::to_string(first + i);
        m.senderIndex = sender;
        m.receiverIndex = "17";
        m.status = "0";
        m.groupIndex = "-1";
        m.content = "轮询消息 " + std::to_string(first + i) + "，今天孩子们在园里玩得很好";
        out.push_back(std::move(m));
    }
    return out;
}

// The sends of the chat screen timed on the main thread while polls are filed beside them.
void benchSend(kv::MyCameraUser& session, const std::shared_ptr<platform::ObjectStore>& store,
               ui::NavigationController& nav, const kv::ScreenServices& screens)
{
    constexpr int kStoredRows = 10000;
    constexpr int kPollSize = 200;
    constexpr int kSends = 300;
    // The store as a long-used phone has it: other conversations around the open one.
    for (int at = 0; at < kStoredRows - kMessages; at += kPollSize)
        session.updateChatInfoContext(pollReply(2000000 + at, kPollSize, "29"));
    pumpMain();

    kv::model::PersonInfo partner;
    partner.index = "18";
    partner.name = "李老师";
    auto chat = std::make_shared<kv::social::CSChatMessageViewController>(screens);
    chat->setLinkMan(partner);
    nav.pushViewController(chat, false);
    pumpMain();

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        for (int next = 0; !stop.load(); next += kPollSize) {
            session.updateChatInfoContext(pollReply(next, kPollSize));
            polls.fetch_add(1);
            // Back to 10,000 rows (and the sends) for the next poll.
            store->saveAndWait([](platform::ObjectContext& ctx) {
                return ctx.deleteWhere(kv::model::ChatInfo::kEntity, platform::Predicate::equal("senderIndex", "19"))
                    .has_value();
            });
        }
    });
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 6000);
    std::vector<double> sends;
    for (int i = 0; i < kSends; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const auto tap = Steady::now();
        chat->sendKeyClicked(QString::fromStdString("发送的消息 " + std::to_string(i)));
        sends.push_back(msSince(tap));
        pumpMain();
    }
    stop.store(true);
    poller.join();
    pumpMain();
    std::sort(sends.begin(), sends.end());
    const auto at = [&](double q) { return sends[std::min(sends.size() - 1, static_cast<size_t>(q * sends.size()))]; };
    std::fprintf(stderr, "feed_bench: %d sends beside %d polls of %d messages; max %.2f ms\n", kSends, polls.load(),
                 kPollSize, sends.back());
    std::printf("SEND-WAIT: p50 %.1f ms, p99 %.1f ms main thread\n", at(0.5), at(0.99));
    nav.popViewController(false);
    pumpMain();
}

// The moments feed, then the chat, opened and scrolled to their ends.
void benchScroll(ui::NavigationController& nav, const kv::ScreenServices& screens, QImage& target)
{
    auto feed = std::make_shared<kv::social::MomentsViewController>(screens);
    const Figures feedFigures = measure(
        nav, feed, [&] { return feed->aTableView(); }, target);
    print("moments feed", feedFigures);
    // The pictures still being fetched for the last rows come in before the figure.
    for (const auto until = Steady::now() + std::chrono::seconds(60);
         kv::WebImageManager::sharedManager().downloadCount() != 0 && Steady::now() < until;) {
        pumpMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kv::SDImageCache::sharedImageCache().waitForDiskQueue();
    pumpMain();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("feed_bench: peak resident memory: %.0f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    nav.popViewController(false);
    pumpMain();

    kv::model::PersonInfo partner;
    partner.index = "18";
    partner.name = "李老师";
    auto chat = std::make_shared<kv::social::CSChatMessageViewController>(screens);
    chat->setLinkMan(partner);
    const Figures chatFigures = measure(
        nav, chat, [&] { return chat->tableView(); }, target);
    print("chat", chatFigures);

    nav.popViewController(false);
    pumpMain();
}

// The feed again, with a moment being published at its top: nine photos as "发表" hands
// them over on this 375-point phone (the composer's 270 × 203 points at two pixels a
// point, each a camera's detail of its own). The feed is reloaded as the session's
// notification reloads it, and the main thread's time of each reload (its turn and the frame
// drawn after it) is taken, the slowest of five after one not counted; then the feed is
// scrolled from its top to its end.
void benchPending(ui::NavigationController& nav, const kv::ScreenServices& screens, QImage& target)
{
    std::vector<kv::model::Image> photos;
    for (uint32_t i = 0; i < 9; ++i)
        photos.push_back(*kv::toModelImage(ui::Image(kvtest::photoLike(540, 406, i + 1, true), 2)));
    const auto model = kv::model::kinderviewModel();
    kv::model::UserInfo teacher(platform::ManagedObject::makeDetached(model, kv::model::UserInfo::kEntity));
    teacher.setIndex(17);
    teacher.setName(std::string("张老师"));
    kv::model::TopicInfo pending(platform::ManagedObject::makeDetached(model, kv::model::TopicInfo::kEntity));
    pending.setIndex(-1);
    pending.setAvailable(false);
    pending.setSender(teacher);
    pending.setTitle(std::string("今天的手工课，九张照片"));
    pending.setCreatTime(std::string("2015-03-04 10:04:00"));
    pending.setLocalUploadImages(std::move(photos));
    kv::model::TopicInfoManager& topics = screens.topicManager();
    topics.memCacheTopic(pending, 0);

    auto feed = std::make_shared<kv::social::MomentsViewController>(screens);
    nav.pushViewController(feed, false);
    pumpMain();
    drawFrame(target);
    // The row's pictures made ready to draw (on the picture queue) before the reloads.
    kv::pictureQueue().sync([] {});
    pumpMain();
    drawFrame(target);
    double reload = 0;
    for (int run = 0; run < 6; ++run) {
        const auto start = Steady::now();
        screens.notifications().post(kv::kReloadNiceMoment);
        pumpMain();
        drawFrame(target);
        if (run > 0)
            reload = std::max(reload, msSince(start));
    }
    const std::vector<double> frames = scrollToEnd(feed->aTableView(), target);
    std::printf("pending moment: reload %.1f ms; %s\n", reload, scrollingText(frames).c_str());

    topics.setMemCacheArray({});
    nav.popViewController(false);
    pumpMain();
}

// --- feed_bench --bench photo ----------------------------------------------------------

using benchsupport::drawScreen;
using benchsupport::settle;

// A phone's photo as its camera makes one, `width` × `height`, as JPEG bytes.
std::string photoJpeg(int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    benchsupport::cameraPicture(width, height).save(&buffer, "JPG", 90);
    return bytes.toStdString();
}

struct TapTimes {
    double mainMs = 0;
    double decodeMs = 0;
};

// One tap: `tap` and the drawing after it, then (the picture queue let go, its work timed
// apart) the arrival and the drawing after it; `opened` holds once the tap's animation
// has ended (its steps drawn as they end, not counted), `close` ends what the tap opened
// and `closed` holds once it is gone.
TapTimes timeTap(const std::function<void()>& tap, const std::function<bool()>& opened,
                 const std::function<void()>& close, const std::function<bool()>& closed)
{
    TapTimes t;
    benchsupport::PictureQueueGate gate;
    const auto start = Steady::now();
    tap();
    platform::MainQueue::runUntilIdle();
    drawScreen();
    t.mainMs = msSince(start);
    settle([&] {
        drawScreen();
        return opened();
    });
    gate.release();
    const auto queued = Steady::now();
    kv::pictureQueue().sync([] {});
    t.decodeMs = msSince(queued);
    const auto arrival = Steady::now();
    platform::MainQueue::runUntilIdle();
    drawScreen();
    t.mainMs += msSince(arrival);
    close();
    settle(closed);
    settle([] { return !platform::MainQueue::hasReadyWork(); });
    return t;
}

int benchPhoto(const std::filesystem::path& root)
{
    ui::Application& app = ui::Application::shared();
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    app.window().setRootViewController(nav);
    app.window().makeKeyAndVisible();
    pumpMain();

    kv::SDImageCache cache("bench", root / "Caches");
    kv::WebImageManager images(cache, std::make_shared<platform::HttpClient>());
    auto opened = platform::ObjectStore::open(root / "photo-store.sqlite", kv::model::kinderviewModel());
    if (!opened.store) {
        std::fprintf(stderr, "feed_bench: %s\n", opened.status.message.c_str());
        return 1;
    }
    kv::ScreenServices services;
    services.imageDownloader = &images;
    services.imageCache = &cache;
    services.store = opened.store;

    // The photo downloaded whole, and its small picture in memory as a row shows it.
    const std::string url = "http://127.0.0.1:9/photos/camera-4000x3000.jpg";
    const std::string jpeg = photoJpeg(4000, 3000);
    std::filesystem::create_directories(cache.originPath());
    std::ofstream(cache.defaultOriginPathForKey(url), std::ios::binary)
        .write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    QImage small(270, 203, QImage::Format_RGB32);
    small.fill(QColor(0x6A, 0x9F, 0xC8));
    cache.storeImage(kv::toModelImage(ui::Image(small)), std::string(url), false);

    // A moment with that one photo, in a row of the screen.
    kv::model::TopicInfo topic(
        platform::ManagedObject::makeDetached(opened.store->model(), kv::model::TopicInfo::kEntity));
    topic.setIndex(1);
    topic.setAvailable(true);
    topic.setCreatTime(std::string("2015-03-04 09:30:15"));
    topic.setTitle(std::string("今天的手工课"));
    topic.setPhotoArray({url});
    ui::View* host = nav->topViewController()->view();
    auto* cell = new kv::social::NiceTopicCell(QStringLiteral("NiceTopicCell"), services);
    cell->setFrame(QRectF(0, 64, host->bounds().width(),
                          kv::social::NiceTopicCell::calculateHeightForContent(topic, false, services) + 20));
    host->addSubview(cell);
    cell->setTopicContent(topic);
    cell->layoutIfNeeded();
    pumpMain();

    kv::model::CookbookInfo dish;
    dish.name = "番茄炒蛋";
    dish.ingredients = "番茄、鸡蛋";
    dish.cookDesc = "酸甜可口";
    dish.photourl = url;

    // The viewer has grown once its animation's time has gone by.
    const auto grown = [] {
        const auto at = Steady::now() +
                        std::chrono::milliseconds(static_cast<int>(ui::PhotoViewer::kAnimationSeconds * 1000) + 100);
        return [at] { return Steady::now() > at; };
    };
    QPointer<ui::PhotoViewer> viewer;
    const auto photoTap = [&] {
        return timeTap(
            [&] {
                cell->hanleTapAction();
                viewer = ui::PhotoViewer::current();
            },
            grown(),
            [&] {
                if (viewer)
                    viewer->close();
            },
            [&] { return !viewer; });
    };
    QPointer<kv::school::CookDetailView> overlay;
    const auto dishTap = [&] {
        return timeTap(
            [&] {
                // As the cookbook screen opens it, over its navigation container.
                overlay = new kv::school::CookDetailView(services);
                overlay->showCookDetail(dish, nav->view());
            },
            [&] { return overlay && overlay->alpha() >= 1; },
            [&] {
                if (overlay)
                    overlay->hanleTapAction();
            },
            [&] { return !overlay; });
    };
    const auto slowestOf = [](const std::function<TapTimes()>& tap) {
        tap(); // the first, with its one-time costs
        TapTimes slowest;
        for (int run = 0; run < 5; ++run) {
            const TapTimes t = tap();
            slowest.mainMs = std::max(slowest.mainMs, t.mainMs);
            slowest.decodeMs = std::max(slowest.decodeMs, t.decodeMs);
        }
        return slowest;
    };
    const TapTimes photo = slowestOf(photoTap);
    const TapTimes cook = slowestOf(dishTap);
    std::printf("OPEN-PHOTO: main thread %.1f ms, decode %.1f ms\n", photo.mainMs, photo.decodeMs);
    std::printf("OPEN-DISH: main thread %.1f ms, decode %.1f ms\n", cook.mainMs, cook.decodeMs);

    app.window().setRootViewController(nullptr);
    nav.reset();
    pumpMain();
    platform::SerialQueue::waitForDestroyed();
    cache.waitForDiskQueue();
    pumpMain();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool sendBench = args.size() == 2 && args[0] == "--bench" && args[1] == "send";
    const bool photoBench = args.size() == 2 && args[0] == "--bench" && args[1] == "photo";
    if (!args.empty() && !sendBench && !photoBench) {
        std::fprintf(stderr, "usage: feed_bench [--bench send|photo]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto root = std::filesystem::temp_directory_path() / ("kv-feed-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    platform::Paths::setDataRoot(root);
#ifdef KV_UI_RESOURCES_DIR
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
#endif
    ui::Application& app = ui::Application::shared();
    app.setScreenPreset(ui::ScreenPreset::Phone375x667);
    platform::MainQueue::bindToCurrentThread();
    platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
    if (photoBench) {
        const int status = benchPhoto(root);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        return status;
    }

    standin::WebService web;
    if (!web.start()) {
        std::fprintf(stderr, "feed_bench: the stand-in web service does not start\n");
        return 1;
    }
    web.addAccount({kPhone, kPassword, "S-1", "17", 4});
    web.setAccountData(kPhone, {{"profile", {{"name", "张老师"}, {"classname", "向日葵一班"}}}});
    constexpr int kPictures = 16; // distinct pictures behind the moments' addresses
    std::vector<std::string> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(pngBytes(i));
    nlohmann::json topics = nlohmann::json::array();
    for (int i = 0; i < kMoments; ++i) {
        nlohmann::json urls = nlohmann::json::array();
        const int photos = 1 + i % 3;
        for (int k = 0; k < photos; ++k) {
            const std::string path = "/photos/m" + std::to_string(i) + "-" + std::to_string(k) + ".png";
            web.setFile(path, "image/png", pictures[static_cast<size_t>((i + k) % kPictures)]);
            urls.push_back(web.baseUrl() + path);
        }
        char when[32];
        std::snprintf(when, sizeof when, "2015-%02d-%02d %02d:%02d:00", 1 + (kMoments - i) / 200 % 12,
                      1 + (kMoments - i) / 8 % 28, (kMoments - i) % 24, i % 60);
        topics.push_back({{"index", std::to_string(kMoments - i)},
                          {"theme", platform::base64Encode("第" + std::to_string(i) + "条动态：今天的活动很开心")},
                          {"photourl", urls},
                          {"sender_user_index", i % 4 == 0 ? "17" : "18"},
                          {"sender_user_name", i % 4 == 0 ? "张老师" : "李老师"},
                          {"sender_user_photo", ""},
                          {"sendtime", when},
                          {"support", nlohmann::json::array()},
                          {"discuss", nlohmann::json::array()},
                          {"school_index", "3"},
                          {"class_index", "5"},
                          {"range", "0"}});
    }

    platform::UserDefaults defaults(root / "defaults.plist");
    platform::FileCredentialStore credentials(root / "Private" / "credentials.plist");
    auto opened = platform::ObjectStore::open(root / "bench-store.sqlite", kv::model::kinderviewModel());
    if (!opened.store) {
        std::fprintf(stderr, "feed_bench: %s\n", opened.status.message.c_str());
        return 1;
    }
    std::shared_ptr<platform::ObjectStore> store = opened.store;
    kv::model::TopicInfoManager topicManager(store);
    kv::model::BabyInfoManager babies;
    kv::MyCameraUser::Environment env;
    env.defaults = &defaults;
    env.credentials = &credentials;
    env.redirectAddress = web.redirectUrl();
    env.deviceIdentifier = [] { return std::string("DEV-BENCH"); };
    env.babyStore = &babies;
    env.store = store;
    env.topics = &topicManager;
    {
        kv::MyCameraUser session(std::move(env));
        kv::Clientkind::setKind(4);
        session.setPhoneNum(kPhone);
        session.setLocalPwd(kPassword);
        if (session.login() != 0) {
            std::fprintf(stderr, "feed_bench: sign-in failed\n");
            return 1;
        }
        // The store as a long-used phone has it.
        topicManager.cacheTopic(topics, "17");
        const auto stored = store->saveAndWait([&](platform::ObjectContext& ctx) {
            for (int i = 0; i < kMessages; ++i) {
                auto row = kv::model::ChatInfo::insertNumbered(ctx);
                if (!row)
                    return false;
                const bool mine = i % 3 == 0;
                row->setSenderIndex(mine ? "17" : "18");
                row->setReceiverIndex(mine ? "18" : "17");
                row->setGroupIndex("-1");
                std::string text = "消息 " + std::to_string(i);
                for (int k = 0; k < i % 5; ++k)
                    text += "，今天孩子们在园里玩得很好";
                if (i % 7 == 0)
                    text += "#[face/png/f_static_005.png]#";
                row->setContent(text);
                row->setSendTime(std::to_string(1425434400 + i * 97));
                row->setStatus("1");
            }
            return true;
        });
        if (!stored.ok()) {
            std::fprintf(stderr, "feed_bench: %s\n", stored.message.c_str());
            return 1;
        }
        pumpMain();

        kv::ScreenServices screens;
        screens.user = &session;
        screens.babies = &babies;
        screens.topics = &topicManager;
        screens.store = store;
        auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app.window().setRootViewController(nav);
        app.window().makeKeyAndVisible();
        pumpMain();
        QImage target(app.window().size(), QImage::Format_ARGB32_Premultiplied);
        if (sendBench)
            benchSend(session, store, *nav, screens);
        else {
            benchScroll(*nav, screens, target);
            benchPending(*nav, screens, target);
        }

        app.window().setRootViewController(nullptr);
        nav.reset();
        pumpMain();
        platform::SerialQueue::waitForDestroyed();
        pumpMain();
        session.logout();
    }
    web.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
