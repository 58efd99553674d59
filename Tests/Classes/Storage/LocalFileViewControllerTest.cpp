#include "Classes/Storage/LocalFileViewController.h"

#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoView.h"

#include "Classes/Storage/LocalMedia.h"
#include "Classes/Storage/Screens.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/Strings.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"

#include <QDateTime>
#include <QPointer>

#include <fcntl.h>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using kv::storage::LocalFileViewController;
using namespace storagetest;

class LocalFileTest : public StorageTest {
protected:
    void TearDown() override
    {
        // The list goes with the other screens, before the fixture ends.
        list.reset();
        StorageTest::TearDown();
    }
    std::shared_ptr<LocalFileViewController> open() { return push(std::make_shared<LocalFileViewController>()); }
    // The recordings of the fixture folders listed, and the first one tapped: the movie
    // player it presents (null when none).
    ui::MoviePlayerViewController* playFirstRecording()
    {
        makeFixtureFolders();
        list = open();
        list->segmentControl()->setSelectedSegmentIndex(LocalFileViewController::kSegmentRecordings);
        list->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
        list->localFileTableView()->tapRow({0, 0});
        pump();
        return dynamic_cast<ui::MoviePlayerViewController*>(nav->presentedViewController());
    }
    static std::vector<QString> names(const LocalFileViewController& s)
    {
        std::vector<QString> out;
        for (const auto& m : s.fileMetaDataArray())
            out.push_back(m->name);
        return out;
    }
    // The rows' pictures are made on the screen's queue: waits until none is still the
    // placeholder it starts with (empty, or "video_loading.png" for a recording whose
    // first picture can be read).
    bool picturesArrive(const LocalFileViewController& s, int expectLoading = 0)
    {
        const ui::Image loading = ui::Image::named("video_loading.png");
        return eventually([&] {
            int placeholders = 0;
            for (const auto& m : s.fileMetaDataArray())
                placeholders += m->thumbImage.isNull() || m->thumbImage.pixels() == loading.pixels();
            return placeholders == expectLoading;
        });
    }

    std::shared_ptr<LocalFileViewController> list;
};

TEST_F(LocalFileTest, TitleTabImagesAndSegments)
{
    LocalFileViewController s;
    EXPECT_EQ(s.title(), QStringLiteral("文件存储"));
    EXPECT_EQ(s.tabBarItem().imageName, QStringLiteral("tabbar-clip"));
    EXPECT_EQ(s.tabBarItem().selectedImageName, QStringLiteral("tabbar-clip-1"));
    EXPECT_FALSE(ui::Image::named("tabbar-clip").isNull());
    EXPECT_FALSE(ui::Image::named("tabbar-clip-1").isNull());
    s.view();
    ASSERT_TRUE(s.segmentControl());
    EXPECT_EQ(s.segmentControl()->titleForSegment(0), QStringLiteral("图片"));
    EXPECT_EQ(s.segmentControl()->titleForSegment(1), QStringLiteral("录像"));
    EXPECT_EQ(s.segmentControl()->frame(), QRectF(0, 0, 120, 30));
    EXPECT_EQ(s.navigationItem().titleView, s.segmentControl());
}

TEST_F(LocalFileTest, PicturesOfEveryCameraButNotOfTheTopFolder)
{
    makeFixtureFolders();
    auto s = open();
    EXPECT_EQ(names(*s), (std::vector<QString>{"20150102030405.png", "20150102030406.png"}));
    ASSERT_TRUE(picturesArrive(*s));
    for (const auto& m : s->fileMetaDataArray()) {
        EXPECT_FALSE(m->thumbImage.isNull());
        EXPECT_FALSE(m->downloadSuccess || m->downloadDidStart || m->cefs);
    }
    EXPECT_EQ(s->fileMetaDataArray()[0]->path,
              QString::fromStdString((snapshotDir() / "PU1" / "20150102030405.png").string()));
    uitest::shot(&app().window(), "local_files_pictures");
    for (const char* text : {"图片", "录像", "文件存储"})
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(QString::fromUtf8(text), s->segmentControl()->font())) << text;
}

TEST_F(LocalFileTest, RecordingsByTheExactSuffixWithTheirFirstPictures)
{
    makeFixtureFolders();
    auto s = open();
    s->segmentControl()->setSelectedSegmentIndex(LocalFileViewController::kSegmentRecordings);
    s->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
    pump();
    EXPECT_EQ(names(*s), (std::vector<QString>{"20150102030405.mp4", "20150102030407.mp4", "bad name.mp4", "clipmp4"}));
    ASSERT_TRUE(picturesArrive(*s, 1)); // "bad name.mp4" keeps the placeholder
    const auto& files = s->fileMetaDataArray();
    EXPECT_EQ(files[0]->thumbImage.size(), QSizeF(160, 120));
    EXPECT_EQ(files[1]->thumbImage.size(), QSizeF(160, 120)) << "a fragmented file cut short";
    EXPECT_EQ(files[2]->thumbImage.pixels(), ui::Image::named("video_loading.png").pixels()) << "not a video";
    EXPECT_EQ(files[3]->thumbImage.size(), QSizeF(120, 160)) << "the rotated clip stands upright";
    uitest::shot(&app().window(), "local_files_recordings");

    // Switching back reads the pictures again.
    s->segmentControl()->setSelectedSegmentIndex(LocalFileViewController::kSegmentPictures);
    s->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
    EXPECT_EQ(names(*s).size(), 2u);
}

TEST_F(LocalFileTest, RowTimeFromTheName)
{
    EXPECT_EQ(kv::storage::rowTimeText("20150102030405.mp4"), QStringLiteral("01-02 03:04"));
    EXPECT_EQ(kv::storage::rowTimeText("20150102030405.png"), QStringLiteral("01-02 03:04"));
    EXPECT_EQ(kv::storage::rowTimeText("bad name.mp4"), QString());
    EXPECT_EQ(kv::storage::rowTimeText("20151302030405.mp4"), QString()) << "month 13";
    makeFixtureFolders();
    auto s = open();
    auto* cell = s->localFileTableView()->cellForRow({0, 0});
    ASSERT_TRUE(cell);
    auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(1000));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("01-02 03:04"));
}

TEST_F(LocalFileTest, TheListIsReadAgainOnEveryAppearance)
{
    auto s = open();
    EXPECT_TRUE(s->fileMetaDataArray().empty());
    auto other = push(std::make_shared<ui::ViewController>());
    writePng(snapshotDir() / "PU1" / "20150102030405.png", Qt::red);
    nav->popViewController(false);
    pump();
    EXPECT_EQ(s->fileMetaDataArray().size(), 1u);
}

TEST_F(LocalFileTest, DeletingLeavesTheCompanionAndAFailureKeepsTheRow)
{
    makeFixtureFolders();
    writeText(snapshotDir() / "PU1" / "20150102030405.lfi", "info");
    auto s = open();
    s->commitEditingStyle(*s->localFileTableView(), ui::EditingStyle::Delete, {0, 0});
    EXPECT_FALSE(fs::exists(snapshotDir() / "PU1" / "20150102030405.png"));
    EXPECT_TRUE(fs::exists(snapshotDir() / "PU1" / "20150102030405.lfi"));
    EXPECT_EQ(s->fileMetaDataArray().size(), 1u);

    // The second file cannot go (a folder holding something now stands in its place):
    // the delete fails, says so and keeps the row.
    fs::remove(snapshotDir() / "PU2" / "20150102030406.png");
    fs::create_directories(snapshotDir() / "PU2" / "20150102030406.png" / "inside");
    s->commitEditingStyle(*s->localFileTableView(), ui::EditingStyle::Delete, {0, 0});
    EXPECT_EQ(s->fileMetaDataArray().size(), 1u);
    EXPECT_EQ(toastText(), ui::localizedString(QStringLiteral("delete_failure")));
}

// A row whose file went while the list was open (the recorder removed a recording): the
// person swipes it away as any other, and hears of no failure.
class RoundFaultsLocalFiles : public LocalFileTest {};

TEST_F(RoundFaultsLocalFiles, ARowWhoseFileIsAlreadyGoneIsSwipedAway)
{
    makeFixtureFolders();
    auto s = open();
    ui::TableView* table = s->localFileTableView();
    const int rows = table->numberOfRows(0);
    ASSERT_GE(rows, 1);
    const fs::path gone(s->fileMetaDataArray()[0]->path.toStdString());
    fs::remove(gone);
    table->commitEditing({0, 0});
    pump();
    EXPECT_EQ(table->numberOfRows(0), rows - 1);
    EXPECT_EQ(s->fileMetaDataArray().size(), static_cast<size_t>(rows - 1));
    for (const auto& m : s->fileMetaDataArray())
        EXPECT_NE(fs::path(m->path.toStdString()), gone);
    EXPECT_EQ(toastText(), QString()) << "nothing failed";
}

TEST_F(LocalFileTest, ARecordingPlaysInTheMoviePlayer)
{
    auto* player = playFirstRecording();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->contentPath(), QString::fromStdString((recordDir() / "20150102030405.mp4").string()));
    EXPECT_TRUE(player->isPlayable());
    EXPECT_EQ(player->controlStyle(), ui::MoviePlayerViewController::ControlStyle::Fullscreen);
    playFor(*player, 0.45);
    EXPECT_GE(player->picturesShown(), 4);
    EXPECT_LE(player->picturesShown(), 6) << "paced at 10 pictures a second";
    uitest::shot(&app().window(), "movie_player");
    playFor(*player, 1.0);
    EXPECT_EQ(player->picturesShown(), 10);
    EXPECT_TRUE(player->reachedEnd());
    player->doneButton()->tap();
    pump();
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(LocalFileTest, TheMoviePlayersControlsPauseSeekAndPlayOn)
{
    auto* player = playFirstRecording();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->controlBar());
    EXPECT_FALSE(player->controlBar()->isHiddenView());
    EXPECT_EQ(player->durationMs(), 1000);
    EXPECT_EQ(player->totalLabel()->text(), QStringLiteral("00:01"));
    playFor(*player, 0.25);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->playPauseButton()->titleForState(ui::StateNormal), QStringLiteral("暂停"));

    // Paused, the picture stays whatever time passes.
    player->playPauseButton()->tap();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->playPauseButton()->titleForState(ui::StateNormal), QStringLiteral("播放"));
    const int held = player->picturesShown();
    const int64_t at = player->positionMs();
    playFor(*player, 0.5);
    EXPECT_EQ(player->picturesShown(), held);
    EXPECT_EQ(player->positionMs(), at);

    // Letting go of the position bar in its middle seeks there: that picture shows at
    // once, paused or not, and the bar and the elapsed time follow.
    ui::MoviePositionBar* bar = player->positionBar();
    ASSERT_TRUE(bar);
    const QPointF middle = bar->mapTo(&app().window(), QPoint(static_cast<int>(bar->width() / 2), 20));
    uitest::tapAt(&app().window(), middle);
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return player->picturesShown() > held; }, std::chrono::seconds(30)));
    EXPECT_GE(player->positionMs(), 500 - 100);
    EXPECT_LE(player->positionMs(), 500 + 100);
    EXPECT_EQ(player->elapsedLabel()->text(), QStringLiteral("00:00"));
    EXPECT_NEAR(bar->value(), player->positionMs() / 1000.0, 0.01);
    EXPECT_FALSE(player->isPlaying());
    uitest::shot(&app().window(), "movie_player_controls");
    for (const char* text : {"播放", "完成"})
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(QString::fromUtf8(text), player->playPauseButton()->titleFont()))
            << text;

    // Played on from there to the end: the pictures after the seek, paced.
    player->playPauseButton()->tap();
    playFor(*player, 1.0);
    EXPECT_TRUE(player->reachedEnd());
    EXPECT_EQ(player->positionMs(), 900);
    EXPECT_EQ(player->elapsedLabel()->text(), QStringLiteral("00:00"));

    // After the end, play starts again from the first picture.
    const int before = player->picturesShown();
    player->playPauseButton()->tap();
    playFor(*player, 0.05);
    EXPECT_GT(player->picturesShown(), before);
    EXPECT_EQ(player->positionMs(), 0);
    player->done();
    pump();
}

TEST_F(LocalFileTest, APictureOpensInThePhotoViewer)
{
    makeFixtureFolders();
    auto s = open();
    s->localFileTableView()->tapRow({0, 1});
    pump();
    ui::PhotoViewer* viewer = ui::PhotoViewer::current();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->count(), 1);
    viewer->close();
    advance(1);
}

// A snapshot larger than its row keeps a picture of the row's size (on this 2x phone at
// most 300 x 224 pixels); the photo viewer reads and shows the whole picture.
TEST_F(LocalFileTest, RowsKeepRowSizedPicturesAndTheViewerReadsTheWholeOne)
{
    writePng(snapshotDir() / "PU1" / "20150102030405.png", Qt::darkGreen, QSize(1280, 720));
    auto s = open();
    ASSERT_TRUE(picturesArrive(*s));
    const ui::Image& row = s->fileMetaDataArray().at(0)->thumbImage;
    EXPECT_EQ(row.pixels().size(), QSize(300, 168));
    EXPECT_EQ(row.scale(), 2.0);
    EXPECT_LE(row.size().width(), LocalFileViewController::kThumbnailWidth);
    auto* cell = s->localFileTableView()->cellForRow({0, 0});
    ASSERT_TRUE(cell);
    auto* image = dynamic_cast<ui::ImageView*>(cell->contentView()->viewWithTag(1001));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image().pixels().size(), QSize(300, 168)) << "the shown row has its picture";

    s->localFileTableView()->tapRow({0, 0});
    pump();
    ui::PhotoViewer* viewer = ui::PhotoViewer::current();
    ASSERT_TRUE(viewer);
    auto* page = dynamic_cast<ui::ImageView*>(viewer->pageView(0));
    ASSERT_TRUE(page);
    advance(ui::PhotoViewer::kAnimationSeconds + 0.05);
    pictureQueueRan();
    EXPECT_EQ(page->image().pixels().size(), QSize(1280, 720));
    viewer->close();
    advance(1);
}

// Rows are read again on every appearance and segment change while their pictures are
// still being made: each row ends with its own file's picture, and a screen that goes
// before its pictures are made leaves them to nobody.
TEST_F(LocalFileTest, PicturesMadeForAnEarlierListingOrAGoneScreenTouchNothing)
{
    makeFixtureFolders();
    auto s = open();
    for (int segment : {1, 0, 1}) {
        s->segmentControl()->setSelectedSegmentIndex(segment);
        s->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
    }
    ASSERT_TRUE(picturesArrive(*s, 1));
    const auto& files = s->fileMetaDataArray();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]->thumbImage.size(), QSizeF(160, 120));
    EXPECT_EQ(files[3]->thumbImage.size(), QSizeF(120, 160));

    s->segmentControl()->setSelectedSegmentIndex(LocalFileViewController::kSegmentPictures);
    s->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
    nav->popViewController(false);
    std::weak_ptr<LocalFileViewController> gone = s;
    s.reset();
    pump();
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
}

// The files a folder's entries were opened as, counted by name, as the kernel reports
// them from the moment of construction.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watching = ::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN) >= 0;
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_watching; }
    // Opens so far of `name`.
    int opens(const std::string& name)
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0)
                    ++m_opens[e->name];
                p += sizeof(inotify_event) + e->len;
            }
        }
        return m_opens[name];
    }

private:
    int m_fd;
    bool m_watching = false;
    std::map<std::string, int> m_opens;
};

class LeaveAndCloseLocalFiles : public LocalFileTest {};

// A listing the screen has dropped (the segment changed, or the screen appeared again)
// reads none of its files afterwards: the teacher waits only for the rows shown, each
// file read once.
TEST_F(LeaveAndCloseLocalFiles, TheJobsOfADroppedListingReadNoFile)
{
    const fs::path camera = snapshotDir() / "PU1";
    std::vector<std::string> pictures;
    for (int i = 1; i <= 6; ++i) {
        pictures.push_back("2015010203040" + std::to_string(i) + ".png");
        writePng(camera / pictures.back(), Qt::red);
    }
    // A pipe listed first in place of a picture: the screen's picture queue waits in its
    // read until the test lets go of the other end, while the segment changes twice.
    const fs::path gate = camera / "20150102030400.png";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct Release {
        int fd;
        ~Release() { ::close(fd); }
    } release{held};
    OpenCounter counter(camera);
    ASSERT_TRUE(counter.watching());

    list = open();
    ASSERT_EQ(list->fileMetaDataArray().size(), 7u);
    ASSERT_TRUE(eventually([&] { return counter.opens(gate.filename().string()) == 1; }))
        << "the first row's picture is being read";
    fs::remove(gate);
    for (int segment : {LocalFileViewController::kSegmentRecordings, LocalFileViewController::kSegmentPictures}) {
        list->segmentControl()->setSelectedSegmentIndex(segment);
        list->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
    }
    ASSERT_EQ(list->fileMetaDataArray().size(), 6u);
    ::close(std::exchange(release.fd, -1));
    ASSERT_TRUE(picturesArrive(*list));
    for (const std::string& name : pictures)
        EXPECT_EQ(counter.opens(name), 1) << name << ": read for the rows shown alone";
}

class OneFrameLocalFiles : public LocalFileTest {
protected:
    // The picture of the open viewer's page, null when none is open.
    static ui::ImageView* viewerPage()
    {
        ui::PhotoViewer* viewer = ui::PhotoViewer::current();
        return viewer ? dynamic_cast<ui::ImageView*>(viewer->pageView(0)) : nullptr;
    }
};

// A snapshot opens at once on its row's picture: the whole picture is decoded on the
// picture queue, never on the main thread, drawn ready for the screen, and shown once the
// viewer has opened.
TEST_F(OneFrameLocalFiles, TheViewerOpensOnTheRowsPictureAndTheWholeOneIsDecodedOffTheMainThread)
{
    writePng(snapshotDir() / "PU1" / "20150102030405.png", Qt::darkGreen, QSize(1280, 720));
    list = open();
    ASSERT_TRUE(picturesArrive(*list));
    CountingPictureReader reader;
    {
        kvtest::HeldQueue held(kv::video::pictureFileQueue());
        list->localFileTableView()->tapRow({0, 0});
        pump();
        ui::ImageView* page = viewerPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->image().pixels().size(), QSize(300, 168)) << "the row's picture at the tap";
        EXPECT_EQ(reader.onMain(), 0);
    }
    advance(ui::PhotoViewer::kAnimationSeconds + 0.05);
    ASSERT_TRUE(eventually([&] { return viewerPage() && viewerPage()->image().pixels().size() == QSize(1280, 720); }));
    EXPECT_EQ(reader.onMain(), 0);
    EXPECT_EQ(reader.elsewhere(), 1);
    // Fitted to the 320-point screen, at the window's pixels a point: drawn without a scale.
    const double ratio = app().window().devicePixelRatioF();
    EXPECT_EQ(viewerPage()->image().drawnPixels().size(), QSize(std::lround(320 * ratio), std::lround(180 * ratio)));
    EXPECT_EQ(viewerPage()->frame().size(), QSizeF(320, 180));
    settledShot(&app().window(), "local_files_picture_viewer");
    ui::PhotoViewer::current()->close();
    advance(1);
}

// A whole picture that comes late touches nothing that went or moved on meanwhile: a
// viewer closed, a viewer since opened on another snapshot (which keeps its own picture
// until its own whole one comes), a list that went.
TEST_F(OneFrameLocalFiles, AWholePictureForAViewerThatWentTouchesNothing)
{
    const std::string first = "20150102030405.png", second = "20150102030406.png";
    writePng(snapshotDir() / "PU1" / first, Qt::darkGreen, QSize(1280, 720));
    writePng(snapshotDir() / "PU1" / second, Qt::darkRed, QSize(640, 480));
    struct Case {
        const char* what;
        // After the first snapshot was tapped, its whole picture not yet read.
        std::function<void()> meanwhile;
        bool secondOpened = false;
    };
    const std::vector<Case> cases = {
        {"the viewer closed",
         [this] {
             ui::PhotoViewer::current()->close();
             advance(1);
         }},
        {"another snapshot opened",
         [this] {
             ui::PhotoViewer::current()->close();
             advance(1);
             list->localFileTableView()->tapRow({0, 1});
             advance(1);
         },
         true},
        {"the list went",
         [this] {
             nav->popViewController(false);
             std::weak_ptr<LocalFileViewController> gone = list;
             list.reset();
             pump();
             EXPECT_TRUE(gone.expired());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list = open();
        ASSERT_TRUE(picturesArrive(*list));
        CountingPictureReader reader;
        reader.hold(first);
        reader.hold(second);
        list->localFileTableView()->tapRow({0, 0});
        pump();
        ASSERT_TRUE(eventually([&] { return reader.elsewhere(first) == 1; })) << "the whole picture is being read";
        c.meanwhile();
        ui::ImageView* page = viewerPage();
        const QSize shown = page ? page->image().pixels().size() : QSize();
        reader.release(first);
        if (c.secondOpened) {
            ASSERT_TRUE(eventually([&] { return reader.elsewhere(second) == 1; })) << "the first one is read";
        } else {
            pictureQueueRan();
        }
        pump();
        EXPECT_EQ(viewerPage(), page);
        if (page) {
            EXPECT_EQ(page->image().pixels().size(), shown) << "the late picture changed nothing";
        }
        reader.release(second);
        pictureQueueRan();
        if (c.secondOpened) {
            ASSERT_TRUE(viewerPage());
            EXPECT_EQ(viewerPage()->image().pixels().size(), QSize(640, 480)) << "its own whole picture";
        }
        if (ui::PhotoViewer* open = ui::PhotoViewer::current())
            open->close();
        advance(1);
        nav->popToRootViewController(false);
        list.reset();
        pump();
    }
}

// Work for a viewer that has gone is not done: a snapshot's viewer closed before the
// picture queue reached its whole picture has the file not read again (the kernel's opens
// counted from after the rows' pictures), and the snapshot opened after it shows its own.
class NothingForNobodyLocalSnapshots : public OneFrameLocalFiles {};

TEST_F(NothingForNobodyLocalSnapshots, AViewerClosedBeforeItsReadBeginsHasNoFileRead)
{
    const std::string first = "20150102030405.png", second = "20150102030406.png";
    const fs::path camera = snapshotDir() / "PU1";
    writePng(camera / first, Qt::darkGreen, QSize(1280, 720));
    writePng(camera / second, Qt::darkRed, QSize(640, 480));
    list = open();
    ASSERT_TRUE(picturesArrive(*list));
    kvtest::FileEvents opened(camera, IN_OPEN);
    ASSERT_TRUE(opened.watching());
    {
        kvtest::HeldQueue held(kv::video::pictureFileQueue());
        list->localFileTableView()->tapRow({0, 0});
        advance(1);
        QPointer<ui::PhotoViewer> closed = ui::PhotoViewer::current();
        ASSERT_TRUE(closed);
        closed->close();
        advance(1);
        EXPECT_FALSE(closed);
        list->localFileTableView()->tapRow({0, 1});
        advance(1);
    }
    ASSERT_TRUE(eventually([&] { return viewerPage() && viewerPage()->image().pixels().size() == QSize(640, 480); }));
    pictureQueueRan();
    EXPECT_EQ(opened.count(first), 0) << "read for a viewer that closed";
    EXPECT_EQ(opened.count(second), 1) << "the open viewer's snapshot, read once";
    ui::PhotoViewer::current()->close();
    advance(1);
}

TEST_F(LocalFileTest, TheCameraListOpensThisScreenByClassName)
{
    kv::storage::registerScreens();
    auto screen = ui::ViewControllerRegistry::make("LocalFileViewController");
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalFileViewController>(screen));
}

// ---- what a teacher sees ---------------------------------------------------------------

class TeacherSeesThePlayer : public LocalFileTest {};

// The player covers the list it opened from: around the picture and behind its controls'
// translucent bar a teacher sees black, never the list, its bar or its overlay.
TEST_F(TeacherSeesThePlayer, BlackAroundThePictureAndBehindTheControls)
{
    auto* player = playFirstRecording();
    ASSERT_TRUE(player);
    playFor(*player, 0.25);
    ASSERT_GT(player->picturesShown(), 0);

    ui::Window& window = app().window();
    const QImage drawn = ui::renderView(&window, 1);
    const auto inWindow = [&](ui::View* v) {
        return QRectF(QPointF(v->mapTo(&window, QPoint(0, 0))), v->frame().size());
    };
    // The 4:3 picture fills the width, in the middle of the height.
    const QRectF view = inWindow(player->view());
    const double pictureHeight = view.width() * 3 / 4;
    const double pictureTop = view.center().y() - pictureHeight / 2;
    const QRectF done = inWindow(player->doneButton());
    const QRectF bar = inWindow(player->controlBar());
    struct Band {
        const char* what;
        double top, bottom;
    };
    const Band bands[] = {
        {"above the picture", done.bottom() + 4, pictureTop - 4},
        {"below the picture", pictureTop + pictureHeight + 4, bar.top() - 4},
        // The bar's top rows: its controls are drawn around its middle.
        {"behind the controls' bar", bar.top() + 1, bar.top() + 6},
    };
    for (const Band& b : bands) {
        ASSERT_LT(b.top, b.bottom) << b.what;
        int notBlack = 0;
        for (int y = static_cast<int>(b.top); y < static_cast<int>(b.bottom); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                notBlack += drawn.pixelColor(x, y).lightness() > 12 ? 1 : 0;
        EXPECT_EQ(notBlack, 0) << b.what;
    }
    const QColor middle = drawn.pixelColor(view.center().toPoint());
    EXPECT_GT(middle.lightness(), 12) << "the picture itself shows";
    player->done();
    pump();
}

// Snapshots just taken on the live video, and the phone's lists of snapshots opened right
// after, while the picture queue still writes them.
class FirstGlanceSnapshots : public LocalFileTest {
protected:
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 288;

    void SetUp() override
    {
        LocalFileTest::SetUp();
        camera = kv::video::MakeCameraResource("PU1", 0, "大门");
    }
    void TearDown() override
    {
        kwyfake::setHoldSnapShot(false);
        kwyfake::releaseSnapShot();
        leaveVideo();
        waitForPictureFiles();
        results.reset();
        LocalFileTest::TearDown();
    }

    // Snapshots of the live picture, one after another, each of its own colour.
    void takeSnapshots(int count)
    {
        // All in one second: the names are the second's, then "-2", "-3".
        clock_.setWallTime(platform::Clock::WallTimePoint(
            std::chrono::seconds(QDateTime(QDate(2015, 6, 12), QTime(9, 30, 5)).toSecsSinceEpoch())));
        video = new kv::video::VideoView(QRectF(0, 20, 320, 264));
        app().window().addSubview(video);
        video->setVideoRes(camera.get());
        video->setVideoStatus(kv::video::kVideoPlaying);
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(static_cast<std::size_t>(kWidth) * kHeight * 3,
                                       static_cast<uint8_t>(40 * i + 20));
            {
                // The decode thread's hand-over, joined at once: the test's own work.
                uitest::TestBodyWork handing;
                std::thread decode(
                    [&] { video->frameBuffer()->displayData(bytes.data(), kWidth, kHeight, kWidth * 3); });
                decode.join();
            }
            pump();
            ASSERT_FALSE(video->displayImage().isNull());
            video->snapshot();
            clock_.advance(std::chrono::milliseconds(100));
        }
    }
    // The live video left: the snapshots go on being written.
    void leaveVideo()
    {
        delete video;
        video = nullptr;
        pump();
    }
    void waitForPictureFiles()
    {
        {
            uitest::TestBodyWork waiting;
            kv::video::pictureFileQueue().sync([] {});
        }
        pump();
    }
    void waitForTheFirstSnapshotHeld()
    {
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedSnapShot());
    }

    // The two lists of the phone's snapshots: "文件存储" on its pictures, and the storage
    // menu's "本地图片".
    struct List {
        const char* what;
        const char* shot;
        bool resultList;
    };
    void openList(const List& l)
    {
        if (!l.resultList) {
            list = open();
            return;
        }
        delegate->setCategory(kv::video::kStorageCategoryLocalSnapshot);
        results = push(std::make_shared<kv::storage::SearchResultViewController>(storageServices()));
        ASSERT_TRUE(eventually([&] { return results->deliveries() > 0; }));
        pump();
    }
    std::vector<std::shared_ptr<kv::video::FileMetaData>> rows() const
    {
        return list ? list->fileMetaDataArray() : results->fileMetaDataArray();
    }
    // Every listed snapshot is a whole picture.
    ::testing::AssertionResult listedWhole() const
    {
        for (const auto& m : rows()) {
            const QImage picture(m->path);
            if (picture.size() != QSize(kWidth, kHeight))
                return ::testing::AssertionFailure() << m->name.toStdString() << " is listed before it is written";
        }
        return ::testing::AssertionSuccess();
    }
    std::vector<QString> rowNames() const
    {
        std::vector<QString> out;
        for (const auto& m : rows())
            out.push_back(m->name);
        std::sort(out.begin(), out.end());
        return out;
    }
    void deleteFirstRow()
    {
        if (list)
            list->commitEditingStyle(*list->localFileTableView(), ui::EditingStyle::Delete, {0, 0});
        else
            results->commitEditingStyle(*results->listTableView(), ui::EditingStyle::Delete, {0, 0});
        pump();
    }
    void closeList()
    {
        nav->popToRootViewController(false);
        list.reset();
        results.reset();
        pump();
        fs::remove_all(snapshotDir() / "PU1");
    }

    static constexpr List kLists[] = {{"文件存储", "local_files_after_three_snapshots", false},
                                      {"本地图片", "local_snapshots_after_three_snapshots", true}};
    std::shared_ptr<omtx2_sdk::TPUResourceInfo> camera;
    kv::video::VideoView* video = nullptr;
    std::shared_ptr<kv::storage::SearchResultViewController> results;
};

// Three snapshots in a row, the list opened while the first is still being written: the
// list shows only whole pictures, and each snapshot joins it as soon as it is whole, under
// the second's name, "-2" and "-3".
TEST_F(FirstGlanceSnapshots, ThreeInARowAreListedWholeRightAfter)
{
    for (const List& l : kLists) {
        SCOPED_TRACE(l.what);
        kwyfake::setHoldSnapShot(true);
        takeSnapshots(3);
        waitForTheFirstSnapshotHeld();
        leaveVideo();
        openList(l);
        EXPECT_TRUE(listedWhole()) << "as it opens";
        EXPECT_LE(rows().size(), 1u);

        kwyfake::setHoldSnapShot(false);
        kwyfake::releaseSnapShot();
        EXPECT_TRUE(eventually([&] { return rows().size() == 3; })) << "each joins the list on screen";
        waitForPictureFiles();
        EXPECT_TRUE(listedWhole());
        EXPECT_EQ(rowNames(),
                  (std::vector<QString>{"20150612093005-2.png", "20150612093005-3.png", "20150612093005.png"}));
        if (list) {
            EXPECT_TRUE(picturesArrive(*list));
        }
        settledShot(&app().window(), l.shot);
        // Nothing but the three pictures in the folder: no name taken for nothing.
        EXPECT_EQ(std::distance(fs::directory_iterator(snapshotDir() / "PU1"), fs::directory_iterator()), 3);
        closeList();
    }
}

// A snapshot's row deleted while the snapshot is still being handled stays deleted: no
// late write brings the file or its row back.
TEST_F(FirstGlanceSnapshots, ADeletedRowIsNotBroughtBackByALateWrite)
{
    for (const List& l : kLists) {
        SCOPED_TRACE(l.what);
        kwyfake::setHoldSnapShot(true);
        takeSnapshots(1);
        waitForTheFirstSnapshotHeld();
        leaveVideo();
        openList(l);
        ASSERT_TRUE(eventually([&] { return rows().size() == 1; }));
        const fs::path file = rows().front()->path.toStdString();
        deleteFirstRow();
        EXPECT_TRUE(rows().empty());
        EXPECT_FALSE(fs::exists(file));

        kwyfake::setHoldSnapShot(false);
        kwyfake::releaseSnapShot();
        waitForPictureFiles();
        EXPECT_FALSE(fs::exists(file)) << "written again after its deletion";
        if (list)
            list->reloadLocalMedia();
        pump();
        EXPECT_TRUE(rows().empty());
        closeList();
    }
}

class ThirdGlanceGreysLocalFiles : public LocalFileTest {};

// Each row's time beside its picture is the phone's grey, on both segments, and no text of
// the list is drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysLocalFiles, EachRowsTimeIsThePhonesGrey)
{
    makeFixtureFolders();
    list = open();
    for (const int segment : {LocalFileViewController::kSegmentPictures, LocalFileViewController::kSegmentRecordings}) {
        SCOPED_TRACE(segment);
        list->segmentControl()->setSelectedSegmentIndex(segment);
        list->segmentControl()->sendActions(ui::ControlEvent::ValueChanged);
        pump();
        list->localFileTableView()->layoutIfNeeded();
        int times = 0;
        for (ui::TableViewCell* cell : list->localFileTableView()->visibleCells()) {
            for (QWidget* w : cell->contentView()->findChildren<QWidget*>()) {
                auto* label = dynamic_cast<ui::Label*>(w);
                if (!label || label == cell->textLabel() || label == cell->detailTextLabel() || label->text().isEmpty())
                    continue;
                ++times;
                EXPECT_EQ(label->textColor(), ui::grayColor()) << label->text().toStdString();
            }
        }
        EXPECT_GT(times, 0);
        EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");
    }
}

} // namespace
