// The comment cells (time bounds, faces, colours, resend) and the comment part of the
// live video screen: pages, the socket's events and acknowledgements with a fake socket
// in virtual time, posting, answering, lecture mode, the keyboard, one socket per visit,
// and one run against the stand-in comment server. Writes "comment_rows.png" and
// "live_comments.png".
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/video/CameraDiscussTableViewCell.h"
#include "Classes/video/TimelineView.h"
#include "Classes/video/VideoCommentCell.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/Toast.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Colors.h"
#include "Standin/CommentServer/CommentServer.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Classes/session/SessionFixture.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/Classes/views/LoopbackImageServer.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Support/KwyFake.h"
#include "Tests/Support/StandinSession.h"

#include <QDateTime>

#include <cstdlib>

using namespace kv::video;
using kv::model::LiveCameraDiscuss;
using platform::socketio::Json;
using namespace std::chrono_literals;

namespace {

// ---- cells ---------------------------------------------------------------------------

TEST(CameraDiscussCell, RelativeTimeAtTheBounds)
{
    const QDateTime now(QDate(2015, 12, 5), QTime(10, 0, 0));
    const auto ago = [&](qint64 s) { return now.addSecs(-s).toString("yyyy-MM-dd HH:mm:ss"); };
    const std::pair<QString, QString> cases[] = {
        {ago(0), "刚刚"},        {ago(299), "刚刚"},        {ago(300), "5分钟前"},  {ago(3599), "59分钟前"},
        {ago(3600), "1小时前"}, {ago(86399), "23小时前"},  {ago(-600), "刚刚"},     {"2015-12-03 10:00:00", "12-03"},
        {"2015-12", "2015-12"},  {"yesterday", "yesterday"}, {"", ""},
    };
    for (const auto& [sent, shown] : cases)
        EXPECT_EQ(CameraDiscussTableViewCell::relativeTime(sent, now), shown) << sent.toStdString();
}

// A comment, the text its scan leaves and the faces it finds (location, picture name).
struct ScanCase {
    QString content;
    QString text;
    std::vector<std::pair<qsizetype, QString>> faces;
};

void expectScans(const std::vector<ScanCase>& cases)
{
    for (const ScanCase& c : cases) {
        const auto got = CameraDiscussTableViewCell::scanFaces(c.content);
        EXPECT_EQ(got.text, c.text) << c.content.toStdString();
        EXPECT_EQ(got.faces, c.faces) << c.content.toStdString();
    }
}

TEST(CameraDiscussCell, FacesBecomeSpacesAtTheirUtf16Positions)
{
    const QString tag1 = "#[face/png/f_static_001.png]#", tag2 = "#[face/png/f_static_002.png]#";
    expectScans({
        {"你好" + tag1 + "吗", "你好 吗", {{2, "f_static_001.png"}}},
        {tag1 + "a" + tag2, " a ", {{0, "f_static_001.png"}, {2, "f_static_002.png"}}},
        // One character beyond the basic plane counts two.
        {QString::fromUtf8("\xF0\x9F\x98\x80") + tag1, QString::fromUtf8("\xF0\x9F\x98\x80") + " ", {{2, "f_static_001.png"}}},
        // An incomplete tag ends the scan; what follows stays as typed.
        {tag1 + "b#[face/png/f_static_0", " b#[face/png/f_static_0", {{0, "f_static_001.png"}}},
        {"x#[face/png/f_static_001.png", "x#[face/png/f_static_001.png", {}},
    });
}

TEST(CameraDiscussCell, AnswerColourRanges)
{
    using R = std::vector<std::pair<int, int>>;
    const std::pair<QString, R> cases[] = {
        {"@Tom : ok", {{1, 3}}},
        {"Hi@Tom : ok", {{0, 2}, {3, 3}}},
        {"Tom : ok", {{0, 3}}},
        {"plain", {}},
    };
    for (const auto& [text, ranges] : cases) {
        R got;
        for (const auto& r : CameraDiscussTableViewCell::answerRanges(text))
            got.emplace_back(r.location, r.length);
        EXPECT_EQ(got, ranges) << text.toStdString();
    }
}

class CellTest : public uitest::UiTest, public CameraDiscussTableViewCellDelegate {
protected:
    void sendLiveCameraDiscussAgain(const LiveCameraDiscuss& c) override { resent.push_back(c.content.value_or("")); }
    std::vector<std::string> resent;
};

TEST_F(CellTest, ARefusedRowOffersTheResendButtonAndARowWithoutPictureShowsTheStandIn)
{
    LiveCameraDiscuss c;
    c.name = "Tom";
    c.content = "refused";
    c.sendTime = "2015-12-03 10:00:00";
    c.photoUrl = "";
    c.isSendOK = false;
    auto* cell = new CameraDiscussTableViewCell(ui::TableViewCell::Style::Default, "commentIdentifier", QSizeF(320, 50), c);
    std::unique_ptr<CameraDiscussTableViewCell> owned(cell);
    cell->setCameraDiscussTableViewCellDelegate(this);
    cell->setLiveCameraDis(c);
    EXPECT_FALSE(cell->sendFailedButton()->isHiddenView());
    EXPECT_TRUE(cell->timeLabel()->isHiddenView());
    EXPECT_EQ(cell->sendFailedButton()->frame(), QRectF(250, 5, 70, 30));
    EXPECT_FALSE(uitest::findView<ui::ImageView>(cell, "avatarView")->image().isNull()) << "no_pic_contact";
    cell->sendAgainAction();
    EXPECT_EQ(resent, std::vector<std::string>{"refused"});
    c.isSendOK = true;
    cell->setLiveCameraDis(c);
    EXPECT_TRUE(cell->sendFailedButton()->isHiddenView());
    EXPECT_FALSE(cell->timeLabel()->isHiddenView());
}

// The avatar is round: the author's picture shows in the middle and not in the corners,
// where the frame over it is clear too.
TEST_F(CellTest, TheAvatarShowsThroughItsRoundFrame)
{
    LiveCameraDiscuss c;
    c.name = "王伟";
    c.content = "孩子们在做游戏";
    c.sendTime = "2015-12-03 10:00:00";
    c.photoUrl = "";
    c.isSendOK = true;
    auto* cell =
        new CameraDiscussTableViewCell(ui::TableViewCell::Style::Default, "commentIdentifier", QSizeF(320, 50), c);
    std::unique_ptr<CameraDiscussTableViewCell> owned(cell);
    cell->setLiveCameraDis(c);
    cell->setGeometry(0, 0, 320, 50);
    QImage red(80, 80, QImage::Format_ARGB32);
    red.fill(QColor(0xD0, 0x20, 0x20));
    uitest::findView<ui::ImageView>(cell, "avatarView")->setImage(ui::Image(red, 2));
    EXPECT_EQ(cell->backGroundImageView()->frame(), uitest::findView<ui::ImageView>(cell, "avatarView")->frame())
        << "the frame lies over the avatar";
    const QImage drawn = cell->grab().toImage().scaled(320, 50);
    const QRectF avatar = uitest::findView<ui::ImageView>(cell, "avatarView")->frame();
    const QColor middle = drawn.pixelColor(avatar.center().toPoint());
    EXPECT_GT(middle.red(), 180) << "the picture shows in the middle";
    EXPECT_LT(middle.green(), 80);
    const QColor corner = drawn.pixelColor((avatar.topLeft() + QPointF(1, 1)).toPoint());
    EXPECT_LT(std::abs(corner.red() - corner.green()), 40) << "the corners are not the picture's";
    EXPECT_FALSE(uitest::shot(cell, QStringLiteral("live_comment_row")).isEmpty());
}

// ---- a comment of many faces -----------------------------------------------------------

class OwnListsAndTextsCommentFaces : public CellTest {
protected:
    // A row filled with `content`, its label's deferred styles applied.
    std::unique_ptr<CameraDiscussTableViewCell> row(const QString& content)
    {
        LiveCameraDiscuss c;
        c.name = "Tom";
        c.content = content.toStdString();
        c.sendTime = "2015-12-03 10:00:00";
        c.photoUrl = "";
        c.isSendOK = true;
        auto cell = std::make_unique<CameraDiscussTableViewCell>(ui::TableViewCell::Style::Default, "commentIdentifier",
                                                                 QSizeF(320, 50), c);
        cell->setLiveCameraDis(c);
        pump();
        return cell;
    }
};

TEST_F(OwnListsAndTextsCommentFaces, TagsWellFormedOrNotScanAsBefore)
{
    const QString t1 = "#[face/png/f_static_001.png]#", t2 = "#[face/png/f_static_002.png]#";
    const QString n1 = "f_static_001.png", n2 = "f_static_002.png";
    expectScans({
        {t1 + t2, "  ", {{0, n1}, {1, n2}}},
        {"a" + t1 + t2 + "b" + t1, "a  b ", {{1, n1}, {2, n2}, {4, n1}}},
        // What stands between the name and its "]#" stays in front of the space.
        {"#[face/png/f_static_001.pngXY]#z", "XY z", {{0, n1}}},
        {"a#[face/png/f_static_001.png b ]# c", "a b   c", {{1, n1}}},
        // The name is any 16 characters, and the first "]#" after them closes the tag.
        {"#[face/png/f1]#abcdefghijklmnop]#", "mnop ", {{0, "f1]#abcdefghijkl"}}},
        {"#[face/png/AAAAAAAAAAAAAAAA#[face/png/abc]#defghijklmnopqrs]#",
         "pqrs ",
         {{0, "AAAAAAAAAAAAAAAA"}, {0, "abc defghijklmno"}}},
        // A tag that the removal of one before it completes.
        {"#[face/#[face/png/f_static_001.pngpng/f_static_002.png]#]#", "  ", {{7, n1}, {0, n2}}},
        // A tag without its "]#" ends the scan.
        {t1 + "#[face/png/f_static_002.png", " #[face/png/f_static_002.png", {{0, n1}}},
        // An opening in front of a tag takes the tag's first 16 characters for its name.
        {t1 + "#[face/png/" + t2, " tic_002.png ", {{0, n1}, {1, "#[face/png/f_sta"}}},
        {"#[face/png/]#", "#[face/png/]#", {}},
        {"", "", {}},
    });

    // The row: the answered name in colour, the face in front of its space.
    const auto cell = row("@Tom : ok" + t1 + "!");
    const ui::AttributedString& shown = cell->contentLabel()->attributedText();
    EXPECT_EQ(shown.string(), "@Tom : ok" + QString(QChar::ObjectReplacementCharacter) + " !");
    EXPECT_TRUE(shown.attribute(ui::attr::Attachment, 9).isValid());
    ui::TextRange coloured;
    EXPECT_EQ(shown.attribute(ui::attr::ForegroundColor, 2, &coloured).value<QColor>(), QColor(0x33, 0x60, 0xB8));
    EXPECT_EQ(coloured, (ui::TextRange{1, 3}));
}

TEST_F(OwnListsAndTextsCommentFaces, TwiceTheFacesCostTwiceTheWork)
{
    qsizetype scan[2] = {0, 0};
    uint64_t runs[2] = {0, 0};
    int k = 0;
    for (int faces : {400, 800}) {
        QString content;
        for (int i = 0; i < faces; ++i)
            content += QString::asprintf("#[face/png/f_static_%03d.png]#%d", i % 143, i % 10);
        scan[k] = CameraDiscussTableViewCell::scanFaces(content).work;
        EXPECT_LE(scan[k], 4 * content.size());
        const uint64_t before = ui::AttributedString::runsVisited();
        const auto cell = row(content);
        runs[k] = ui::AttributedString::runsVisited() - before;
        EXPECT_EQ(cell->contentLabel()->attributedText().length(), 3 * faces);
        ++k;
    }
    EXPECT_LE(scan[1], 3 * scan[0]) << "the scan of " << scan[0] << " grew to " << scan[1];
    EXPECT_LE(runs[1], 3 * runs[0]) << "the row's runs: " << runs[0] << " grew to " << runs[1];
}

// ---- the screen ------------------------------------------------------------------------

// The socket of the screen tests: what the screen asked, and the server's part.
struct FakeSocketState {
    std::vector<std::string> addresses;
    std::vector<Json> emitted;
    std::map<std::string, platform::socketio::SocketIO::EventHandler> handlers;
    std::vector<platform::socketio::SocketIO::AckHandler> acks;
    platform::socketio::SocketIO::ConnectHandler done;
    bool connected = false;
    int closes = 0;
    int made = 0;
};

class FakeSocket final : public platform::socketio::SocketIO {
public:
    explicit FakeSocket(std::shared_ptr<FakeSocketState> s) : m_s(std::move(s)) {}
    ~FakeSocket() override
    {
        // Its handlers die with it.
        m_s->handlers.clear();
        m_s->acks.clear();
        m_s->done = nullptr;
    }
    void connect(const std::string& address, ConnectHandler done) override
    {
        m_s->addresses.push_back(address);
        m_s->done = std::move(done);
    }
    void on(const std::string& e, EventHandler h) override { m_s->handlers[e] = std::move(h); }
    bool emitWithAck(const std::string&, const Json& a, AckHandler ack) override
    {
        if (!m_s->connected)
            return false;
        m_s->emitted.push_back(a);
        m_s->acks.push_back(std::move(ack));
        return true;
    }
    void setCloseHandler(CloseHandler) override {}
    void close() override
    {
        m_s->connected = false;
        ++m_s->closes;
    }
    bool isConnected() const override { return m_s->connected; }

private:
    std::shared_ptr<FakeSocketState> m_s;
};

Json comment(const std::string& index, const std::string& name, const std::string& content,
             const std::string& time = "2024-03-04 09:00:00", const std::string& user = "50")
{
    Json j;
    j["camera_index"] = "7";
    j["index"] = index;
    j["content"] = content;
    j["sendtime"] = time;
    j["replay_index"] = "";
    j["user_index"] = user;
    j["name"] = name;
    j["photourl"] = "";
    return j;
}

class LiveCommentsTest : public videotest::VideoScreenTest, protected kvtest::StandinSession {
protected:
    LiveCommentsTest() { deviceIdentifier = "DEV"; }
    void SetUp() override
    {
        VideoScreenTest::SetUp();
        kwyfake::reset();
        kwyfake::setHoldPlay(true); // the picture plays no part here
        const QDateTime when(QDate(2024, 3, 4), QTime(10, 0, 0));
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
        sessionDefaults = std::make_unique<platform::UserDefaults>(root_ / "session.plist");
        {
            // Starting the test's stand-in: the test's work.
            uitest::TestBodyWork starting;
            startSession(root_, *sessionDefaults);
        }
        if (HasFatalFailure())
            return;
        web.addAccount({sessiontest::kPhone, sessiontest::kPassword, "S-1", "34", 4});
        session->setPhoneNum(sessiontest::kPhone);
        session->setLocalPwd(sessiontest::kPassword);
    }
    void TearDown() override
    {
        kwyfake::setHoldPlay(false);
        kwyfake::releasePlay();
        VideoScreenTest::TearDown();
        kwyfake::reset();
    }
    void endFixture() override
    {
        // With the screens and their handed-off work gone, the test's session and stand-in
        // end: the test's work, no screen's.
        uitest::TestBodyWork ending;
        endSession();
    }
    // The fixture's own sign-in over the stand-in, as the sign-in screen's worker would.
    void signIn()
    {
        uitest::TestBodyWork signingIn;
        ASSERT_EQ(session->login(), 0);
    }
    std::shared_ptr<VideoPlayViewController> makeScreen(bool withCamera = true, bool fake = true)
    {
        kv::ScreenServices env;
        env.userDefaults = defaults.get();
        env.user = session.get();
        env.imageDownloader = imageDownloader;
        if (fake) {
            env.makeSocket = [s = sock] {
                ++s->made;
                return std::make_unique<FakeSocket>(s);
            };
        }
        auto sc = std::make_shared<VideoPlayViewController>(env);
        sc->setVideoRes(kv::video::MakeCameraResource("PU1", 0, "大门"));
        sc->setHost("127.0.0.1");
        sc->setPort("9000");
        sc->setEpid("E1");
        sc->setUserID("user");
        sc->setPwd("secret");
        if (withCamera) {
            kv::model::Camera cam;
            cam.index = cameraIndex;
            sc->setCamera(cam);
        }
        return sc;
    }
    // Shows the screen and waits for its first page.
    void open(std::shared_ptr<VideoPlayViewController> s)
    {
        show(std::move(s));
        ASSERT_TRUE(platform::MainQueue::runUntil(
            [&] {
                // Reading the stand-in's record waits for its lock, which its own threads
                // hold while they answer: the test's own work, not the screen's.
                uitest::TestBodyWork reading;
                return web.commentQueries().size() >= 1;
            },
            10s));
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !screen->commentsLoading(); }, 10s));
    }
    void connectSocket()
    {
        sock->connected = true;
        ASSERT_TRUE(sock->done);
        sock->done(true, {});
    }
    // A past lecture of 2024-03-04, 09:00 to 09:45, open with its comments (lecture
    // mode) and its socket connected.
    void openPastLecture()
    {
        auto s = makeScreen();
        s->setPlayMode(kPlayModeHistory);
        s->setStartTime(QDateTime(QDate(2024, 3, 4), QTime(9, 0, 0)).toSecsSinceEpoch());
        s->setEndTime(QDateTime(QDate(2024, 3, 4), QTime(9, 45, 0)).toSecsSinceEpoch());
        s->setEnableComment(true);
        open(s);
        connectSocket();
        pump();
    }
    // Signed in, a first page of one live comment, the screen open in lecture mode.
    void openLecture()
    {
        signIn();
        seed(1, 5);
        auto s = makeScreen();
        s->setEnableComment(true);
        open(s);
        connectSocket();
    }
    std::vector<std::string> indexes() const
    {
        std::vector<std::string> out;
        for (const auto& r : screen->mutableComments()) {
            if (auto* d = std::get_if<LiveCameraDiscuss>(&r.record))
                out.push_back(d->index.value_or("") + (d->isSendOK ? "" : "!"));
            else
                out.push_back("posted");
        }
        return out;
    }
    void seed(int count, int newest)
    {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(comment(std::to_string(newest - i), "N" + std::to_string(i), "c"));
        web.setLiveComments(cameraIndex, nlohmann::json::parse(list.dump()));
    }
    QString placeholder() const
    {
        return uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->textView()->placeholder();
    }

    std::string cameraIndex = "7";
    kv::WebImageManager* imageDownloader = nullptr; // given to the screens made
    std::unique_ptr<platform::UserDefaults> sessionDefaults;
    std::shared_ptr<FakeSocketState> sock = std::make_shared<FakeSocketState>();
    uitest::FakeDeviceServices deviceServices;
};

TEST_F(LiveCommentsTest, PagesAskWithTheOldestIndexAndAShortPageEndsPaging)
{
    signIn();
    seed(13, 30);
    open(makeScreen());
    ASSERT_EQ(screen->mutableComments().size(), 10u);
    EXPECT_FALSE(screen->footer()->hasNoMoreData());
    EXPECT_EQ(screen->commentHeaderText(), "全部评论(10)");
    screen->footer()->beginRefreshing();
    EXPECT_TRUE(screen->commentsLoading()) << "the page is asked for off the main thread";
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !screen->commentsLoading(); }, 10s));
    const auto q = web.commentQueries();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NE(q[1].path.find("to_index=20"), std::string::npos) << q[1].path << " (the tenth row is 21)";
    EXPECT_EQ(screen->mutableComments().size(), 13u);
    EXPECT_TRUE(screen->footer()->hasNoMoreData());
    EXPECT_EQ(sock->addresses, std::vector<std::string>{web.baseUrl() + "//camera_discuss_realtime?camera_id=7&u_id=34"});
}

// Once the application has ended a comment page still queued asks the comment server
// nothing: the screen's queue is never joined, so a page it ran then would go on while the
// process's exit frees the session it asks through.
TEST_F(LiveCommentsTest, APageQueuedAfterTheApplicationEndedAsksNothing)
{
    // The program runs threads from its load: the child runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    signIn();
    seed(1, 5);
    // Waiting for the child, and in it for the screen's queue and the stand-in's record,
    // is the test's own work.
    uitest::TestBodyWork waiting;
    EXPECT_EXIT(
        {
            platform::MainQueue::endApplication();
            show(makeScreen());
            // Once the screen has gone its queue is destroyed: it runs what it was given.
            screen.reset();
            nav->popToRootViewController(false);
            pump();
            platform::SerialQueue::waitForDestroyed();
            std::_Exit(web.commentQueries().empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LiveCommentsTest, AnEmptyFirstPageShowsNoCommentsAndEndsPaging)
{
    signIn();
    open(makeScreen());
    EXPECT_EQ(screen->commentHeaderText(), "暂无评论");
    EXPECT_TRUE(screen->footer()->hasNoMoreData());
}

TEST_F(LiveCommentsTest, ReceivedEventsShowAtTheTopAndTheAudienceCount)
{
    signIn();
    seed(2, 5);
    open(makeScreen());
    connectSocket();
    sock->handlers.at("camera_discuss")(comment("6", "Amy", "new"));
    sock->handlers.at("camera_discuss")(Json("not an object"));
    sock->handlers.at("camera_discuss")(Json(17));
    EXPECT_EQ(indexes(), (std::vector<std::string>{"6", "5", "4"}));
    EXPECT_EQ(screen->commentHeaderText(), "全部评论(3)");
    // Scalars become text.
    Json numbers = comment("8", "Bo", "n");
    numbers["index"] = 8;
    numbers["user_index"] = 51;
    sock->handlers.at("camera_discuss")(numbers);
    const auto& top = std::get<LiveCameraDiscuss>(screen->mutableComments().front().record);
    EXPECT_EQ(top.index, "8");
    EXPECT_EQ(top.userIndex, "51");
    for (const Json& count : {Json(17), Json("17")}) {
        sock->handlers.at("current_connections")(count);
        EXPECT_EQ(screen->toolsView()->audienceString(), "当前观众17人");
    }
}

TEST_F(LiveCommentsTest, AuthorsAvatarsComeThroughTheScreensImageDownloader)
{
    viewstest::LoopbackImageServer server;
    server.serve("/amy.png", {200, "image/png", viewstest::pngOf(40, 40, Qt::red)});
    kv::SDImageCache cache("comments", root_ / "Caches");
    // The application's downloader lives as long as the process; this one is the test's.
    auto images = std::make_unique<kv::WebImageManager>(cache, std::make_shared<platform::HttpClient>());
    imageDownloader = images.get();
    signIn();
    open(makeScreen());
    connectSocket();
    Json amy = comment("6", "Amy", "hi");
    amy["photourl"] = server.url("/amy.png");
    sock->handlers.at("camera_discuss")(amy);
    pump();
    EXPECT_TRUE(platform::MainQueue::runUntil(
        [&] {
            return cache.imageFromMemoryCacheForKey(server.url("/amy.png")) != nullptr && images->downloadCount() == 0;
        },
        10s))
        << "the avatar did not come through the screen's downloader";
    screen->goBack();
    pump();
    screen.reset();
    pump();
    imageDownloader = nullptr;
    {
        uitest::TestBodyWork ending; // its queue's thread is joined
        images.reset();
    }
    cache.waitForDiskQueue();
}

TEST_F(LiveCommentsTest, PostsShowAtOnceAndAcknowledgementsSetTheIndexOrTheRefusal)
{
    signIn();
    open(makeScreen());
    connectSocket();
    screen->sendKeyClicked("你好");
    ASSERT_EQ(sock->emitted.size(), 1u);
    EXPECT_EQ(sock->emitted[0].dump(), R"({"camera_index":"7","content":"你好","user_index":"34","replay_index":""})");
    EXPECT_EQ(indexes(), std::vector<std::string>{""});
    sock->acks[0](Json::parse(R"({"result":"OK","id":880})"));
    EXPECT_EQ(indexes(), std::vector<std::string>{"880"});

    struct Case {
        std::optional<Json> ack;
        const char* shown;
    };
    const Case refusals[] = {{Json::parse(R"({"result":"error"})"), "!"}, {Json("OK"), "!"}, {std::nullopt, "!"}};
    for (const Case& c : refusals) {
        screen->sendKeyClicked("x");
        sock->acks.back()(c.ack);
        EXPECT_EQ(indexes().front(), c.shown);
    }
    // A resend updates the same row; a later acknowledgement of the first try is ignored.
    const std::size_t rows = screen->mutableComments().size();
    const auto refused = std::get<LiveCameraDiscuss>(screen->mutableComments().front().record);
    screen->sendLiveCameraDiscussAgain(refused);
    EXPECT_EQ(screen->mutableComments().size(), rows);
    EXPECT_EQ(indexes().front(), "") << "shown as sent while it waits";
    sock->acks.back()(Json::parse(R"({"result":"OK","id":881})"));
    EXPECT_EQ(indexes().front(), "881");
    EXPECT_EQ(screen->mutableComments().size(), rows);

    screen->sendKeyClicked("");
    EXPECT_EQ(kv::Toast::current() ? kv::Toast::current()->label()->text() : QString(), "请输入内容");
}

TEST_F(LiveCommentsTest, WithoutAConnectedSocketAPostIsRefusedAtOnce)
{
    signIn();
    open(makeScreen());
    screen->sendKeyClicked("offline");
    EXPECT_TRUE(sock->emitted.empty());
    EXPECT_EQ(indexes(), std::vector<std::string>{"!"});
}

TEST_F(LiveCommentsTest, AnsweringKeepsTheAuthorForLaterPosts)
{
    signIn();
    seed(2, 5);
    open(makeScreen());
    connectSocket();
    screen->didSelectRow(*screen->commentTableView(), {0, 1});
    EXPECT_EQ(placeholder(), "回复：N1");
    EXPECT_EQ(screen->replay_Index(), "50");
    screen->sendKeyClicked("a");
    screen->sendKeyClicked("b");
    EXPECT_EQ(sock->emitted.at(0)["replay_index"], "50");
    EXPECT_EQ(sock->emitted.at(1)["replay_index"], "50");
}

TEST_F(LiveCommentsTest, NoServerOrNoCameraGivesNoSocketAndAnInputThatCannotBeEdited)
{
    struct Case {
        const char* name;
        std::optional<std::string> nodeServer;
        bool withCamera;
    };
    const Case cases[] = {{"no server", std::string(), true}, {"no camera", std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.setNodeServerUrl(c.nodeServer);
        signIn();
        sock = std::make_shared<FakeSocketState>();
        show(makeScreen(c.withCamera));
        pump();
        EXPECT_EQ(sock->made, 0);
        EXPECT_FALSE(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->textView()->isEditable());
        screen->goBack();
        pump();
    }
}

TEST_F(LiveCommentsTest, OneSocketPerVisitClosedWhenTheScreenGoesAndLateCallbacksTouchNothing)
{
    signIn();
    open(makeScreen());
    connectSocket();
    auto handler = sock->handlers.at("camera_discuss");
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    pump();
    EXPECT_EQ(sock->closes, 1);
    nav->popViewController(false);
    pump();
    EXPECT_EQ(sock->made, 1) << "not opened again on reappearing";
    screen->goBack();
    pump();
    screen.reset();
    pump();
    EXPECT_TRUE(sock->handlers.empty()) << "the handlers died with the screen";
    handler(comment("9", "late", "late")); // a copy kept past the screen
}

TEST_F(LiveCommentsTest, LectureModePostsThroughTheWebServiceAndMeasuresEveryRow)
{
    openLecture();
    screen->sendKeyClicked("讲得好");
    // The session's worker sends queued requests on its next pass of the virtual clock.
    driveWorkerUntil([&] { return !web.requestsFor("user_discuss_expert").empty(); }, 0.5, 200ms, 0ms);
    ASSERT_EQ(web.requestsFor("user_discuss_expert").size(), 1u);
    EXPECT_TRUE(sock->emitted.empty());
    EXPECT_EQ(indexes(), (std::vector<std::string>{"posted", "5"}));
    const auto& posted = std::get<kv::model::VideoComment>(screen->mutableComments().front().record);
    EXPECT_EQ(posted.sendTime, "03-04 10:00");
    EXPECT_EQ(posted.senderName, session->info().name);
    ui::TableView& table = *screen->commentTableView();
    for (int row = 0; row < 2; ++row)
        EXPECT_GT(screen->heightForRow(table, {0, row}), 40.0) << row;
}

// Lecture mode: every post reloads the list; the posted rows' cells are reused, so the
// list holds about one cell per visible row however many reloads come, and each row keeps
// the height it was measured at.
TEST_F(LiveCommentsTest, LectureRowsReuseTheirCellsAcrossReloads)
{
    openLecture();
    ui::TableView& table = *screen->commentTableView();
    screen->sendKeyClicked("第一条评论，长一些，好让这一行折成两行来量它的高度");
    const double first = screen->heightForRow(table, {0, 0});
    for (int i = 0; i < 30; ++i) {
        screen->sendKeyClicked(QStringLiteral("讲得好 %1").arg(i));
        table.reloadData();
    }
    ASSERT_EQ(screen->mutableComments().size(), 32u);
    const int visible = static_cast<int>(table.visibleCells().size());
    EXPECT_GT(visible, 0);
    EXPECT_LE(table.cellCount(), 2 * visible + 2);
    EXPECT_EQ(screen->heightForRow(table, {0, 30}), first);
    for (ui::TableViewCell* cell : table.visibleCells())
        EXPECT_EQ(cell->reuseIdentifier(), QString(VideoPlayViewController::kPostedCommentIdentifier));
}

// What is typed in the comment bar stays while comments arrive and the list fills again
// under it, the keyboard up; the send button posts it.
class TypedTextLiveComments : public LiveCommentsTest {};

TEST_F(TypedTextLiveComments, TheTypedCommentOutlivesArrivingCommentsAndIsPosted)
{
    signIn();
    open(makeScreen());
    connectSocket();
    auto* bar = uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView");
    ASSERT_NE(bar, nullptr);
    uitest::tapOn(bar->textView());
    ASSERT_TRUE(bar->textView()->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QStringLiteral("讲得好")));
    advance(0.5);
    sock->handlers.at("camera_discuss")(comment("6", "Amy", "new"));
    sock->handlers.at("camera_discuss")(comment("7", "Bo", "newer"));
    advance(0.5);
    EXPECT_EQ(bar->textView()->text(), QStringLiteral("讲得好")) << "what was typed is gone";
    EXPECT_TRUE(bar->textView()->isFirstResponder()) << "an arriving comment took the keyboard";

    uitest::tapOn(uitest::findView<ui::Button>(bar, "sendButton"));
    ASSERT_EQ(sock->emitted.size(), 1u);
    EXPECT_EQ(sock->emitted[0].value("content", std::string()), "讲得好");
}

TEST_F(LiveCommentsTest, TheKeyboardLiftsTheBarAndTheListIgnoresTouches)
{
    signIn();
    open(makeScreen());
    ui::TableView* list = screen->commentTableView();
    const double h = screen->view()->bounds().height();
    EXPECT_EQ(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y(), h - 46);
    screen->commentAction();
    advance(0.5);
    EXPECT_TRUE(screen->keyboardVisible());
    const double top = ui::Keyboard::shared().frame().top();
    EXPECT_DOUBLE_EQ(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y(), top - 46);
    EXPECT_FALSE(list->isUserInteractionEnabled());
    ui::Keyboard::shared().dismiss();
    advance(0.5);
    EXPECT_FALSE(screen->keyboardVisible());
    EXPECT_EQ(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y(), h - 46);
    EXPECT_TRUE(list->isUserInteractionEnabled());
}

TEST_F(LiveCommentsTest, ADragPutsTheKeyboardAwayOnlyWhileItIsUp)
{
    signIn();
    open(makeScreen());
    ui::PanGestureRecognizer* pan = screen->panRecognizer();
    ASSERT_NE(pan, nullptr);
    const QRectF video = screen->videoView()->frame();
    const QPointF from = video.center(), to = video.center() + QPointF(0, 60);

    // Keyboard down: the drag takes no touch, so nothing begins.
    EXPECT_FALSE(screen->gestureShouldReceiveTouch(*pan));
    uitest::dragFrom(&app().window(), from, to);
    EXPECT_EQ(pan->state(), ui::GestureRecognizer::State::Possible);

    screen->commentAction();
    advance(0.5);
    ASSERT_TRUE(screen->keyboardVisible());
    EXPECT_TRUE(screen->gestureShouldReceiveTouch(*pan));
    ui::LongPressGestureRecognizer press(nullptr, {});
    EXPECT_FALSE(screen->gestureShouldReceiveTouch(press)) << "other recognisers never";
    EXPECT_TRUE(pan->shouldBegin(*pan));
    EXPECT_FALSE(pan->shouldRecognizeSimultaneously(*pan, press));
    uitest::dragFrom(&app().window(), from, to);
    EXPECT_EQ(pan->state(), ui::GestureRecognizer::State::Ended);
    advance(0.5);
    EXPECT_FALSE(screen->keyboardVisible()) << "the drag put the keyboard away";
    EXPECT_EQ(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y(),
              screen->view()->bounds().height() - 46);
}

TEST_F(LiveCommentsTest, ATapOnTheVideoTakesTheAnswersPlaceholderAway)
{
    signIn();
    seed(2, 5);
    open(makeScreen());
    connectSocket();
    screen->didSelectRow(*screen->commentTableView(), {0, 1});
    advance(0.5);
    ASSERT_EQ(placeholder(), "回复：N1");
    ASSERT_TRUE(screen->keyboardVisible());
    uitest::tapAt(&app().window(), screen->videoView()->frame().center());
    advance(0.5);
    EXPECT_EQ(placeholder(), QString());
    EXPECT_FALSE(screen->keyboardVisible());
    EXPECT_EQ(screen->replay_Index(), "50") << "the answered author stays";
}

TEST_F(LiveCommentsTest, TheBarRidesWithTheKeyboardsDurationAndCurve)
{
    signIn();
    open(makeScreen());
    const double h = screen->view()->bounds().height();
    ui::KeyboardInfo info;
    info.endFrame = QRectF(0, h - 200, 375, 200);
    info.duration = 0.4;
    info.curve = 1; // ease in: slower than the line at first
    screen->keyboardWillShowHide(info);
    advance(0.2);
    const double y = uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y();
    const double from = h - 46, to = h - 200 - 46;
    EXPECT_LT(y, from);
    EXPECT_GT(y, from + (to - from) / 2) << "ease in has gone less than half the way at half the time";
    advance(0.3);
    EXPECT_DOUBLE_EQ(uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")->frame().y(), to);
}

TEST_F(LiveCommentsTest, ShowsRowsWithAFaceAnAnswerAndARefusal)
{
    signIn();
    Json list = Json::array();
    list.push_back(comment("12", "王老师", "今天宝宝们真开心#[face/png/f_static_001.png]#"));
    list.push_back(comment("11", "李妈妈", "@王老师 : 谢谢老师！", "2024-03-04 08:10:00"));
    list.push_back(comment("10", "张爸爸", "孩子午睡了吗", "2024-03-02 08:00:00"));
    web.setLiveComments(cameraIndex, nlohmann::json::parse(list.dump()));
    open(makeScreen());
    connectSocket();
    sock->handlers.at("current_connections")(Json(3));
    screen->sendKeyClicked("网络不好发送失败");
    sock->acks.back()(Json::parse(R"({"result":"error"})"));
    pump();
    screen->commentTableView()->layoutIfNeeded();
    advance(0.1);
    const QString file = uitest::shot(&app().window(), "live_comments");
    EXPECT_FALSE(file.isEmpty());
    const QString rows = uitest::shot(screen->commentTableView(), "comment_rows");
    EXPECT_FALSE(rows.isEmpty());
}

// The whole road once: the stand-in comment server serves the first page and the socket.
TEST_F(LiveCommentsTest, AgainstTheCommentServer)
{
    standin::CommentServer server;
    ASSERT_TRUE(server.start());
    server.setComments("7", nlohmann::json::array({nlohmann::json::parse(comment("3", "Amy", "早上好").dump())}));
    web.setNodeServerUrl(server.baseUrl());
    signIn();
    show(makeScreen(true, false));
    ASSERT_TRUE(platform::socketio::runEventsUntil(
        [&] { return screen->socketIO() && screen->socketIO()->isConnected() && screen->mutableComments().size() == 1; },
        10s));
    EXPECT_TRUE(platform::socketio::runEventsUntil(
        [&] { return screen->toolsView()->audienceString() == "当前观众1人"; }, 10s));
    server.setNextAck(standin::CommentServer::AckMode::Ok, 880);
    screen->sendKeyClicked("你好");
    EXPECT_TRUE(platform::socketio::runEventsUntil([&] { return indexes().front() == "880"; }, 10s));
    server.pushEvent("7", "camera_discuss", nlohmann::json::parse(comment("900", "Bo", "hi").dump()));
    EXPECT_TRUE(platform::socketio::runEventsUntil([&] { return indexes().front() == "900"; }, 10s));
    screen->goBack();
    pump();
    EXPECT_TRUE(platform::socketio::runEventsUntil([&] { return !server.connections().at(0).joined; }, 10s));
    EXPECT_EQ(server.connections().size(), 1u);
}

// ---- what a teacher sees and does ------------------------------------------------------

class TeacherSeesComments : public LiveCommentsTest {
protected:
    // The teacher drags the comment list up, far past its end.
    void dragListToItsEnd()
    {
        ui::TableView* list = screen->commentTableView();
        const QPointF centre(list->mapTo(&app().window(), list->rect().center()));
        uitest::dragFrom(&app().window(), centre, centre - QPointF(0, 400), 10);
        pump();
    }
    size_t commentQueries() const
    {
        // Reading the stand-in's record waits for its lock: the test's own work.
        uitest::TestBodyWork reading;
        return web.commentQueries().size();
    }
    size_t held() const
    {
        uitest::TestBodyWork reading;
        return web.heldCount();
    }
};

// Scrolled to the end while the first page is on its way (the live comments that came
// meanwhile fill the list): the footer shows that it loads, and a full first page ends
// that, so the next scroll to the end reaches the older comments.
TEST_F(TeacherSeesComments, TheFooterEndsWhenAFullFirstPageArrivesLate)
{
    signIn();
    Json firstPage = Json::array();
    for (int i = 0; i < VideoPlayViewController::kCommentPageSize; ++i)
        firstPage.push_back(comment(std::to_string(30 - i), "N" + std::to_string(i), "c"));
    web.setLiveCommentsBody(firstPage.dump(), 60s);
    show(makeScreen());
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return held() == 1; }, 10s));
    connectSocket();
    for (int i = 0; i < 5; ++i)
        sock->handlers.at("camera_discuss")(comment(std::to_string(40 + i), "Amy", "new"));
    pump();

    dragListToItsEnd();
    EXPECT_TRUE(screen->footer()->isRefreshing());
    EXPECT_EQ(screen->footer()->stateLabel()->text(), QStringLiteral("正在加载..."));
    EXPECT_EQ(commentQueries(), 1u) << "one page at a time";

    web.releaseHeld();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !screen->commentsLoading(); }, 10s));
    EXPECT_EQ(screen->mutableComments().size(), 15u);
    EXPECT_FALSE(screen->footer()->isRefreshing());
    EXPECT_FALSE(screen->footer()->hasNoMoreData());
    EXPECT_EQ(screen->footer()->stateLabel()->text(), QStringLiteral("上拉加载更多"));

    // The older comments: 20 and below of what the server holds.
    web.setLiveCommentsBody(std::nullopt);
    seed(15, 30);
    dragListToItsEnd();
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return commentQueries() == 2 && !screen->commentsLoading(); }, 10s));
    EXPECT_EQ(screen->mutableComments().size(), 20u);
    EXPECT_TRUE(screen->footer()->hasNoMoreData());
    EXPECT_EQ(screen->footer()->stateLabel()->text(), QStringLiteral("没有更多数据了"));
}

// "发送" tapped before anything was typed: a toast, and the bar keeps its place and
// height over the list.
TEST_F(TeacherSeesComments, AnEmptySendLeavesTheInputBarAsItWas)
{
    signIn();
    open(makeScreen());
    connectSocket();
    auto* bar = uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView");
    const QRectF before = bar->frame();
    const QRectF list = screen->commentTableView()->frame();
    ui::Button* send = uitest::findView<ui::Button>(bar, "sendButton");
    for (int i = 0; i < 2; ++i) {
        uitest::tapAt(&app().window(), QPointF(send->mapTo(&app().window(), send->rect().center())));
        advance(0.5);
        EXPECT_EQ(toastText(), QStringLiteral("请输入内容")) << i;
        EXPECT_EQ(bar->frame(), before) << i;
        EXPECT_EQ(bar->textView()->frame().height(), 36) << i;
    }
    EXPECT_GE(bar->frame().top(), list.bottom()) << "the bar lies over the list";
    EXPECT_TRUE(sock->emitted.empty());
}

class SecondGlanceCommentRow : public LiveCommentsTest {};

// The author's avatar is round on the grey comment row: its corners show the row's own
// grey, never a white square around it, whether the picture is the round stand-in or a
// square photo.
TEST_F(SecondGlanceCommentRow, TheAvatarsCornersShowTheRowsOwnColour)
{
    signIn();
    seed(1, 5);
    open(makeScreen());
    screen->commentTableView()->layoutIfNeeded();
    auto* cell = dynamic_cast<CameraDiscussTableViewCell*>(screen->commentTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    const QColor row = cell->contentView()->backgroundColor();
    ASSERT_EQ(row, QColor(241, 241, 241));
    auto* avatar = uitest::findView<ui::ImageView>(cell, "avatarView");
    ASSERT_NE(avatar, nullptr);
    QImage square(80, 80, QImage::Format_ARGB32);
    square.fill(QColor(0xD0, 0x20, 0x20));
    const std::pair<const char*, ui::Image> pictures[] = {{"the stand-in", avatar->image()},
                                                          {"a square photo", ui::Image(square, 2)}};
    for (const auto& [what, picture] : pictures) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(picture.isNull());
        avatar->setImage(picture);
        const QImage drawn = ui::renderView(cell, 2);
        const QRectF place(avatar->convertPointTo(QPointF(0, 0), cell), avatar->frame().size());
        const QPointF corners[] = {place.topLeft() + QPointF(1, 1), place.topRight() + QPointF(-1.5, 1),
                                   place.bottomLeft() + QPointF(1, -1.5), place.bottomRight() + QPointF(-1.5, -1.5)};
        for (const QPointF& corner : corners) {
            const QColor c = drawn.pixelColor((corner * 2).toPoint());
            EXPECT_FALSE(uitest::isInk(c, row, 3))
                << "(" << corner.x() << ", " << corner.y() << ") is " << c.name().toStdString();
        }
        EXPECT_TRUE(uitest::isInk(drawn.pixelColor((place.center() * 2).toPoint()), row, 3)) << "the picture shows";
    }
}

class SecondGlanceHistoryComments : public LiveCommentsTest {};

// A past lecture (history mode, comments on): the comment list lies between the tool
// bar and the timeline, the input bar on the timeline, so the list's header and
// "说点什么吧" are uncovered and a finger on the input bar reaches it, on every phone.
TEST_F(SecondGlanceHistoryComments, TheListsHeaderAndTheInputBarAreUncovered)
{
    signIn();
    Json two = Json::array();
    two.push_back(comment("12", "王老师", "这节讲座讲得很清楚", "2024-03-04 09:40:00"));
    two.push_back(comment("11", "李妈妈", "@王老师 : 谢谢老师！", "2024-03-04 09:20:00"));
    web.setLiveComments(cameraIndex, nlohmann::json::parse(two.dump()));
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        openPastLecture();
        ASSERT_EQ(screen->commentHeaderText(), QStringLiteral("全部评论(2)"));
        screen->commentTableView()->layoutIfNeeded();
        ui::View* root = screen->view();
        const auto inRoot = [&](ui::View* v) {
            return QRectF(v->convertPointTo(QPointF(0, 0), root), v->frame().size());
        };
        ui::View* navBar = nav->navigationBar();
        ui::View* timeline = screen->timelineView();
        ui::View* header = screen->commentTableView()->headerView(0);
        auto* input = uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView");
        ASSERT_TRUE(timeline && header && input);
        const std::pair<const char*, ui::View*> shown[] = {{"the list's header", header}, {"the input bar", input}};
        for (const auto& [what, v] : shown) {
            SCOPED_TRACE(what);
            const QRectF place = inRoot(v);
            EXPECT_GT(place.height(), 0);
            EXPECT_FALSE(!navBar->isHiddenView() && place.intersects(inRoot(navBar))) << "under the navigation bar";
            EXPECT_FALSE(place.intersects(inRoot(timeline))) << "under the timeline";
            EXPECT_TRUE(root->bounds().contains(place)) << "on the screen";
        }
        EXPECT_TRUE(inRoot(screen->commentTableView()).contains(inRoot(header))) << "the header shows in the list";
        // A finger on the input bar reaches it, not a bar over it.
        const QPointF middle = input->convertPointTo(input->bounds().center(), &app().window());
        QWidget* touched = uitest::hit(&app().window(), middle).first;
        EXPECT_TRUE(touched == input || input->isAncestorOf(touched)) << "the input bar takes the tap";
        const QString name = phone.width == 375 ? QStringLiteral("history_mode_with_comments")
                                                : QStringLiteral("history_mode_with_comments_%1").arg(phone.width);
        EXPECT_FALSE(settledShot(&app().window(), name).isEmpty());
        nav->popToRootViewController(false);
        screen.reset();
        pump();
    }
}

class ThirdGlanceGreysLiveComments : public LiveCommentsTest {};

// The comment list's header and its footer are the phone's grey, a measured comment row's
// time its light grey, and no text of the live video screen is drawn in Qt's grey
// (#A0A0A4), with comments and without.
TEST_F(ThirdGlanceGreysLiveComments, TheHeaderTheFooterAndTheRowsTimesUseThePhonesGreys)
{
    signIn();
    for (const int count : {3, 0}) {
        SCOPED_TRACE(std::to_string(count) + " comments");
        seed(count, 30);
        open(makeScreen());
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !screen->commentsLoading(); }, 10s));
        screen->commentTableView()->layoutIfNeeded();
        pump();
        ui::View* header = screen->commentTableView()->headerView(0);
        ASSERT_TRUE(header && !header->subviews().empty());
        auto* headerLabel = dynamic_cast<ui::Label*>(header->subviews().front());
        ASSERT_NE(headerLabel, nullptr);
        EXPECT_EQ(headerLabel->text(), count ? QStringLiteral("全部评论(3)") : QStringLiteral("暂无评论"));
        EXPECT_EQ(headerLabel->textColor(), ui::grayColor());
        EXPECT_EQ(screen->footer()->stateLabel()->textColor(), ui::grayColor());
        EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");
        screen.reset();
        nav->popToRootViewController(false);
        pump();
    }
    VideoCommentCell measured(ui::TableViewCell::Style::Default, QStringLiteral("VideoCommentCell"));
    EXPECT_EQ(measured.timeLabel()->textColor(), ui::lightGrayColor());
}

// A past lecture on every phone, with two comments and with none: the day and "选择" are
// in the navigation bar, which lies over the screen's top, so the comment list keeps the
// room between the tool bar and the input bar: its header and a whole first comment (or,
// with none, the footer's line) show above the input bar, and the picture below the bar.
class ThirdGlanceHistoryComments : public LiveCommentsTest {};

TEST_F(ThirdGlanceHistoryComments, TheDayIsInTheBarAndTheListShowsAWholeComment)
{
    signIn();
    Json two = Json::array();
    two.push_back(comment("12", "王老师", "这节讲座讲得很清楚", "2024-03-04 09:40:00"));
    two.push_back(comment("11", "李妈妈", "@王老师 : 谢谢老师！", "2024-03-04 09:20:00"));
    struct Case {
        const char* what;
        Json page;
    } cases[] = {{"two comments", two}, {"no comment", Json::array()}};
    for (const Case& c : cases) {
        web.setLiveComments(cameraIndex, nlohmann::json::parse(c.page.dump()));
        for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(phone.width) + " points wide");
            const uitest::ScopedPhoneScreen screenGuard(phone.preset);
            openPastLecture();
            advance(0.5);
            ui::TableView* list = screen->commentTableView();
            list->layoutIfNeeded();
            const auto onScreen = [&](const ui::View* v) {
                return QRectF(v->convertPointTo(QPointF(0, 0), nullptr), v->frame().size());
            };
            const auto shows = [&](const ui::View* v) { return v && v->isVisibleTo(&app().window()); };

            // The list: its header, then a whole comment or the footer's line, above the
            // input bar.
            auto* input = uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView");
            ASSERT_NE(input, nullptr);
            const double inputTop = onScreen(input).top();
            const QRectF shown = onScreen(list) & QRectF(0, 0, 1e6, inputTop);
            ui::View* header = list->headerView(0);
            ASSERT_TRUE(shows(header));
            EXPECT_TRUE(shown.contains(onScreen(header))) << "the header";
            if (c.page.empty()) {
                ui::Label* line = screen->footer()->stateLabel();
                ASSERT_TRUE(shows(line));
                EXPECT_EQ(line->text(), QStringLiteral("没有更多数据了"));
                EXPECT_TRUE(shown.contains(onScreen(line))) << "the footer's line";
            } else {
                ui::TableViewCell* first = list->cellForRow({0, 0});
                ASSERT_TRUE(shows(first));
                EXPECT_TRUE(shown.contains(onScreen(first))) << "a whole comment";
            }

            // The bar: the lecture's day as its title view, "选择" as its right-hand button.
            ui::NavigationBar* bar = nav->navigationBar();
            EXPECT_TRUE(shows(bar)) << "the navigation bar shows";
            auto* day = dynamic_cast<ui::Button*>(bar->titleView());
            ASSERT_TRUE(day && shows(day)) << "a day in the bar";
            EXPECT_EQ(day->currentTitle(), QStringLiteral("2024-03-04"));
            auto* choose = dynamic_cast<ui::Button*>(bar->rightView());
            ASSERT_TRUE(choose && shows(choose)) << "a button on the bar's right";
            EXPECT_EQ(choose->currentTitle(), QStringLiteral("选择"));
            EXPECT_GE(onScreen(screen->videoView()).top(), onScreen(bar).bottom())
                << "the picture starts below the bar";
            if (c.page.empty() && phone.width == 320) {
                EXPECT_FALSE(settledShot(&app().window(), "history_mode_no_comments_320").isEmpty());
            }
            screen->goBack();
            pump();
            screen.reset();
            pump();
        }
    }
}

} // namespace
