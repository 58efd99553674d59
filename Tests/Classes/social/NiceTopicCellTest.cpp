// The moment cell: heights computed in advance against the laid-out content on each
// screen class, the texts of likes and comment lines, faces, the like, pending moments,
// the photo viewer (its whole photos decoded on the picture queue) and reuse. Topics
// live in the main context of a test store.
#include "Classes/model/KinderviewStore.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/social/NiceTopicCell.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TextFrame.h"
#include "Tests/Classes/views/LoopbackImageServer.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/PhotoLike.h"
#include "Tests/Support/PictureCodecCounts.h"
#include "Tests/Support/WholePictures.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::social {
namespace {

using model::Comment;
using model::TopicInfo;
using model::UserInfo;

model::Image picture(uint32_t w, uint32_t h)
{
    model::Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w) * h * 4, 0x80);
    return img;
}

class Recorder : public NiceTopicCellDelegate {
public:
    void commentButtonClicked(NiceTopicCell&, const TopicInfo&, const std::optional<Comment>& c) override
    {
        ++comments;
        namedComment = c.has_value();
    }
    void supportButtonClicked(NiceTopicCell&, const TopicInfo&) override { ++likes; }
    void loadMoreButtonClicked(NiceTopicCell&, const TopicInfo&) override { ++more; }
    void deleteButtonClicked(NiceTopicCell&, const TopicInfo&) override { ++deletes; }
    bool isScreen() const override { return true; }
    int comments = 0, likes = 0, more = 0, deletes = 0;
    bool namedComment = false;
};

class NiceTopicCellTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        platform::ObjectStore::Opened opened;
        {
            // Creating the test's store (its first commit reaches the disk): the test's work.
            uitest::TestBodyWork creating;
            opened = platform::ObjectStore::open(root_ / "cell.sqlite", model::kinderviewModel());
        }
        ASSERT_TRUE(opened.store);
        store = opened.store;
        cache = std::make_unique<SDImageCache>("cell", root_ / "Caches");
        images = std::make_unique<WebImageManager>(*cache, std::make_shared<platform::HttpClient>());
        services.imageDownloader = images.get();
        services.store = store;
    }
    void TearDown() override
    {
        NiceTopicCell::setMeasurer({});
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            v->close();
        advance(1);
        {
            // The fixture's downloader waits for the downloads still running and its cache
            // for its disk queue: the test's own end, no screen's.
            uitest::TestBodyWork ending;
            images.reset();
            cache.reset();
        }
        store.reset();
        UiTest::TearDown();
    }


    UserInfo user(int32_t index, const char* name)
    {
        UserInfo u(platform::ManagedObject::makeDetached(store->model(), UserInfo::kEntity));
        u.setIndex(index);
        if (name)
            u.setName(std::string(name));
        return u;
    }

    TopicInfo topic(const char* title = nullptr, int photos = 0)
    {
        TopicInfo t(platform::ManagedObject::makeDetached(store->model(), TopicInfo::kEntity));
        t.setIndex(++lastIndex);
        t.setAvailable(true);
        t.setCreatTime(std::string("2015-03-04 09:30:15"));
        t.setSender(user(17, "张老师"));
        if (title)
            t.setTitle(std::string(title));
        std::vector<std::string> urls;
        for (int i = 0; i < photos; ++i)
            urls.push_back("http://127.0.0.1:9/p" + std::to_string(i) + ".png");
        t.setPhotoArray(urls);
        return t;
    }

    Comment comment(TopicInfo& t, const char* sender, const std::string& content, const char* recv = nullptr,
                    const std::string& time = "2015-03-04 10:00:00")
    {
        Comment c(platform::ManagedObject::makeDetached(store->model(), Comment::kEntity));
        c.setIndex(++lastIndex);
        c.setSender(user(30, sender));
        c.setContent(content);
        if (recv)
            c.setRecvName(std::string(recv));
        c.setSendTime(time);
        t.addCommentsObject(c);
        return c;
    }

    // A cell of the topic's kind, sized as a feed row, laid out.
    std::unique_ptr<NiceTopicCell> cellFor(const TopicInfo& t, bool expand = false)
    {
        std::unique_ptr<NiceTopicCell> cell;
        if (NiceTopicCell::photoCount(t) == 1)
            cell = std::make_unique<NiceTopicCell>(QStringLiteral("NiceTopicCell"), services);
        else
            cell = std::make_unique<MoreLayoutNiceTopicCell>(services);
        cell->setExpandAll(expand);
        cell->setDelegate(&recorder);
        cell->setFrame(QRectF(0, 0, screenWidth(), NiceTopicCell::calculateHeightForContent(t, expand, services) + 20));
        cell->setTopicContent(t);
        cell->layoutIfNeeded();
        return cell;
    }

    std::shared_ptr<platform::ObjectStore> store;
    std::unique_ptr<SDImageCache> cache;
    std::unique_ptr<WebImageManager> images;
    kv::ScreenServices services;
    Recorder recorder;
    int32_t lastIndex = 100;
};

// Whether `view` holds a picture prepared for where it draws it: its rect in the view's
// bounds by the view's content mode, in device pixels (with its centre `colour`, when
// given).
bool preparedForItsPlace(const ui::ImageView& view, std::optional<QColor> colour = std::nullopt)
{
    const ui::Image image = view.image();
    const QImage& drawn = image.drawnPixels();
    if (drawn.isNull())
        return false;
    const QSizeF rect = ui::ImageView::imageRect(image.size(), view.bounds(), view.contentMode()).size();
    const QSize device = (rect * view.devicePixelRatioF()).toSize();
    return drawn.size() == device && (!colour || drawn.pixelColor(drawn.width() / 2, drawn.height() / 2) == *colour);
}

// 10 points per character, 20 per line of the width's worth of characters.
void fixedMetrics()
{
    NiceTopicCell::setMeasurer([](const ui::AttributedString& text, const QFont&, double width) {
        const int perLine = std::max(1, static_cast<int>(width / 10));
        const int n = text.length();
        return n == 0 ? 0.0 : 20.0 * ((n + perLine - 1) / perLine);
    });
}

TEST_F(NiceTopicCellTest, HeightsOfTheEdgeCases)
{
    fixedMetrics();
    TopicInfo empty = topic();
    EXPECT_EQ(NiceTopicCell::calculateHeightForContent(empty, false, services), 95);

    TopicInfo pending = topic();
    pending.setAvailable(false);
    pending.setLocalUploadImages({picture(300, 400)}); // 150 x 200 points
    EXPECT_EQ(NiceTopicCell::calculateHeightForContent(pending, false, services), 300);

    TopicInfo four = topic(nullptr, 4);
    EXPECT_EQ(NiceTopicCell::calculateTopicConentHeight(four, services), 58 + 236 + 5 + 35);
    auto cell = cellFor(four);
    EXPECT_EQ(cell->sharePhotoCollectionView()->frame().size(), QSizeF(355, 236));
    TopicInfo nine = topic(nullptr, 9);
    cell = cellFor(nine);
    EXPECT_EQ(cell->sharePhotoCollectionView()->frame().size(), QSizeF(355, 355));

    EXPECT_EQ(NiceTopicCell::boardWidth(), 355);
    app().setScreenPreset(ui::ScreenPreset::Phone320x568);
    EXPECT_EQ(NiceTopicCell::boardWidth(), 300);
    app().setScreenPreset(ui::ScreenPreset::Phone414x736);
    EXPECT_EQ(NiceTopicCell::boardWidth(), 394);
}

TEST_F(NiceTopicCellTest, LikersAndCommentLines)
{
    std::vector<std::string> eleven;
    for (int i = 1; i <= 11; ++i)
        eleven.push_back("家长" + std::to_string(i));
    const QString ten = NiceTopicCell::supportText(eleven, false);
    EXPECT_TRUE(ten.startsWith(QStringLiteral("家长1, 家长2")));
    EXPECT_TRUE(ten.endsWith(QStringLiteral("家长10等11人")));
    EXPECT_EQ(NiceTopicCell::supportText(eleven, true).count(QStringLiteral(", ")), 10);
    EXPECT_FALSE(NiceTopicCell::supportText(eleven, true).contains(QStringLiteral("等")));

    TopicInfo t = topic();
    Comment reply = comment(t, "王伟", "好", "张老师");
    std::vector<ui::TextRange> names;
    EXPECT_EQ(NiceTopicCell::commentLine(reply, &names), QStringLiteral("王伟回复张老师 : 好"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], (ui::TextRange{4, 3}));
    names.clear();
    Comment plain = comment(t, "王伟", "ab#[face/png/f_static_001.png]#!");
    std::vector<std::pair<int, QString>> faces;
    EXPECT_EQ(NiceTopicCell::commentLine(plain, &names, &faces), QStringLiteral("王伟 : ab !"));
    EXPECT_EQ(names.size(), 1u);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].first, 5 + 2); // "王伟 : " then place 2 of the content
    EXPECT_EQ(faces[0].second, QStringLiteral("f_static_001.png"));

    // Names other users write open no file: outside the face set, a path, a cut tag.
    const struct {
        const char* content;
    } foreign[] = {{"#[face/png/../x.png.......]#"}, {"#[face/png/f_static_143.png]#"}, {"ok #[face/png/f_stat"}};
    for (const auto& f : foreign) {
        faces.clear();
        Comment c = comment(t, "王伟", f.content);
        EXPECT_EQ(NiceTopicCell::commentLine(c, nullptr, &faces), QStringLiteral("王伟 : ") + QString::fromUtf8(f.content));
        EXPECT_TRUE(faces.empty()) << f.content;
    }

    Comment nameless(platform::ManagedObject::makeDetached(store->model(), Comment::kEntity));
    nameless.setSender(user(31, nullptr));
    nameless.setContent(std::string("x"));
    EXPECT_EQ(NiceTopicCell::commentLine(nameless), QStringLiteral(" : x"));
    EXPECT_EQ(nameless.sender().name(), std::optional<std::string>(""));
}

TEST_F(NiceTopicCellTest, EightCommentLinesAndTheSeeMoreButtonFromNine)
{
    fixedMetrics();
    TopicInfo eight = topic();
    for (int i = 0; i < 8; ++i)
        comment(eight, "王伟", "c" + std::to_string(i), nullptr, "2015-03-04 10:0" + std::to_string(i) + ":00");
    auto cell = cellFor(eight);
    EXPECT_EQ(cell->usedLabels().size(), 8u);
    EXPECT_TRUE(cell->seeMoreButton()->isHidden());

    TopicInfo nine = topic();
    for (int i = 8; i >= 0; --i)
        comment(nine, "王伟", "c" + std::to_string(i), nullptr, "2015-03-04 10:0" + std::to_string(i) + ":00");
    const double withButton = NiceTopicCell::calculateAllComment(nine.sortedComments());
    EXPECT_EQ(withButton, 23 + NiceTopicCell::calculateAllComment(eight.sortedComments()));
    cell = cellFor(nine);
    EXPECT_FALSE(cell->seeMoreButton()->isHidden());
    ASSERT_EQ(cell->usedLabels().size(), 8u);
    advance(0.1);
    EXPECT_EQ(cell->usedLabels().front()->text(), QStringLiteral("王伟 : c0")); // the oldest
    EXPECT_EQ(cell->usedLabels().front()->frame().y(), cell->seeMoreButton()->frame().y() + 23);
    const ui::Button* more = cell->seeMoreButton();
    EXPECT_EQ(more->contentHorizontalAlignment(), ui::Button::ContentHorizontalAlignment::Left);
    EXPECT_EQ(more->titleRect().left(), 0) << "the title starts at the likes label's left edge, not centred";
    EXPECT_LT(more->titleRect().width(), more->frame().width());
    cell->seeMoreButton()->tap();
    EXPECT_EQ(recorder.more, 1);

    // Expand: no lines, no comment height, but the 5-point gap still counts comments.
    const double expanded = NiceTopicCell::calculateHeightForContent(nine, true, services);
    EXPECT_EQ(expanded, 95 + 5);
    cell = cellFor(nine, true);
    EXPECT_TRUE(cell->usedLabels().empty());
}

// The height a screen asks for in advance is the height the layout pass reaches, for
// each screen class and each kind of topic, with the platform's own text layout.
TEST_F(NiceTopicCellTest, LaidOutHeightEqualsTheClassHeightOnEveryScreen)
{
    for (ui::ScreenPreset preset :
         {ui::ScreenPreset::Phone320x568, ui::ScreenPreset::Phone375x667, ui::ScreenPreset::Phone414x736}) {
        app().setScreenPreset(preset);
        std::vector<TopicInfo> topics;
        topics.push_back(topic());
        topics.push_back(topic("春天来了，小朋友们在操场上放风筝，每个人都玩得很开心，老师给大家拍了很多照片。"));
        topics.push_back(topic("单张", 1));
        topics.push_back(topic(nullptr, 5));
        TopicInfo busy = topic("郊游", 9);
        std::vector<std::string> likers;
        for (int i = 0; i < 14; ++i)
            likers.push_back("家长" + std::to_string(i));
        busy.setSupportArray(likers);
        comment(busy, "王伟", "今天真开心 #[face/png/f_static_010.png]# 谢谢老师", "张老师");
        comment(busy, "李老师", std::string(200, 'w'));
        topics.push_back(busy);
        TopicInfo pending = topic("上传中", 0);
        pending.setAvailable(false);
        pending.setLocalUploadImages({picture(240, 320), picture(10, 10)});
        topics.push_back(pending);
        for (const TopicInfo& t : topics) {
            for (bool expand : {false, true}) {
                auto cell = cellFor(t, expand);
                EXPECT_EQ(cell->relayoutForContent(t), NiceTopicCell::calculateHeightForContent(t, expand, services))
                    << qPrintable(QString::fromStdString(t.title().value_or(""))) << " expand " << expand;
            }
        }
    }
}

// A peer's comment of a megabyte under a moment in the feed: its line is laid out and
// measured for the part every label lays out, the start and "…", not the whole text.
TEST_F(NiceTopicCellTest, AMegabyteCommentIsLaidOutForItsPart)
{
    TopicInfo t = topic("春游");
    std::string longText;
    while (longText.size() < 1024u * 1024u)
        longText += "今天孩子们玩得很好 #[face/png/f_static_010.png]# ";
    comment(t, "王伟", longText);
    const std::uint64_t before = ui::TextFrame::unitsGivenOnThisThread();
    const double height = NiceTopicCell::calculateHeightForContent(t, false, services);
    auto cell = cellFor(t);
    EXPECT_EQ(cell->relayoutForContent(t), height);
    advance(0.1);
    EXPECT_LE(ui::TextFrame::unitsGivenOnThisThread() - before, 8u * static_cast<std::uint64_t>(kv::kLaidOutTextLimit))
        << "the whole comment was laid out";
    ASSERT_EQ(cell->usedLabels().size(), 1u);
    EXPECT_TRUE(cell->usedLabels().front()->text().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(uitest::showsWholeText(*cell->usedLabels().front()));
}

TEST_F(NiceTopicCellTest, LikeOnceThenTheToast)
{
    TopicInfo t = topic();
    auto cell = cellFor(t);
    EXPECT_EQ(cell->supportButton()->currentTitle(), QStringLiteral("点赞"));
    cell->supportButton()->tap();
    EXPECT_EQ(cell->supportButton()->currentTitle(), QStringLiteral("已赞"));
    EXPECT_TRUE(t.selfSupport());
    EXPECT_NE(cell->zanImageView()->image(), ui::Image::named(QStringLiteral("lbs_list_icon_zan.png")));
    advance(0.2);
    EXPECT_EQ(recorder.likes, 0); // the two pulses take 0.3 s
    advance(0.2);
    EXPECT_EQ(recorder.likes, 1);
    cell->supportButton()->tap();
    EXPECT_EQ(kv::Toast::current() ? kv::Toast::current()->label()->text() : QString(), QStringLiteral("您已经赞过了"));
    advance(1);
    EXPECT_EQ(recorder.likes, 1);

    cell->comentButton2()->tap();
    EXPECT_EQ(recorder.comments, 1);
    EXPECT_FALSE(recorder.namedComment);
    advance(3);
}

TEST_F(NiceTopicCellTest, PendingMomentsShowLocalPicturesWithDisabledButtons)
{
    TopicInfo single = topic("等待发布", 0);
    single.setAvailable(false);
    single.setLocalUploadImages({picture(200, 100)});
    auto cell = cellFor(single);
    EXPECT_FALSE(cell->supportButton()->isEnabled());
    EXPECT_FALSE(cell->comentButton2()->isEnabled());
    ASSERT_TRUE(kvtest::pictureQueueRan()); // its picture made ready to draw there
    EXPECT_FALSE(cell->singleImageView()->image().isNull());
    EXPECT_EQ(cell->singleImageView()->frame().size(), QSizeF(100, 50));
    cell->hanleTapAction();
    ASSERT_NE(ui::PhotoViewer::current(), nullptr);
    EXPECT_EQ(ui::PhotoViewer::current()->count(), 1);
    ui::PhotoViewer::current()->close();
    advance(1);

    TopicInfo grid = topic(nullptr, 0);
    grid.setAvailable(false);
    grid.setLocalUploadImages({picture(20, 20), picture(20, 20), picture(20, 20)});
    cell = cellFor(grid);
    ASSERT_EQ(cell->sharePhotoCollectionView()->numberOfItems(), 3);
    ASSERT_TRUE(kvtest::pictureQueueRan());
    auto* item = dynamic_cast<AlbumPhotoCollectionViewCell*>(cell->sharePhotoCollectionView()->cellForItem(2));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->photoImageView()->image().isNull());
}

// A moment of nine photos being published, at the composer's size, in its row: counted and
// laid out from the pictures the moment holds, with nothing decoded or encoded anywhere;
// each made ready to draw in its grid item on the picture queue, never on the main thread,
// and once for every row that shows the moment (a reload's other cell takes them at once).
class PendingPhotosCell : public NiceTopicCellTest {};

TEST_F(PendingPhotosCell, TheRowTakesTheMomentsOwnPicturesMadeReadyOnceOffTheMainThread)
{
    std::vector<model::Image> photos;
    {
        uitest::TestBodyWork making; // the test's own pictures
        for (uint32_t i = 0; i < 9; ++i)
            photos.push_back(*toModelImage(ui::Image(kvtest::photoLike(540, 406, i + 1, true), 2)));
    }
    kvtest::PictureCodecCounts codec;
    TopicInfo pending = topic("九张照片", 0);
    pending.setAvailable(false);
    pending.setLocalUploadImages(std::move(photos));
    const auto item = [](NiceTopicCell& cell, int i) {
        auto* c = dynamic_cast<AlbumPhotoCollectionViewCell*>(cell.sharePhotoCollectionView()->cellForItem(i));
        return c ? c->photoImageView() : nullptr;
    };
    std::unique_ptr<NiceTopicCell> cell;
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        cell = cellFor(pending);
        EXPECT_EQ(NiceTopicCell::photoCount(pending), 9);
        EXPECT_EQ(cell->sharePhotoCollectionView()->frame().size(), QSizeF(355, 355));
        ASSERT_NE(item(*cell, 8), nullptr);
        EXPECT_TRUE(item(*cell, 8)->image().isNull()) << "made ready on the main thread";
    }
    ASSERT_TRUE(kvtest::pictureQueueRan());
    for (int i = 0; i < 9; ++i) {
        ASSERT_NE(item(*cell, i), nullptr);
        EXPECT_TRUE(preparedForItsPlace(*item(*cell, i))) << "photo " << i;
    }
    {
        // A reload's row of the same moment: its pictures at once, nothing made again.
        kvtest::HeldQueue held(kv::pictureQueue());
        auto again = cellFor(pending);
        for (int i = 0; i < 9; ++i)
            EXPECT_TRUE(item(*again, i) && preparedForItsPlace(*item(*again, i))) << "photo " << i;
    }
    cell->sharePhotoCollectionView()->tapItem(4);
    ASSERT_NE(ui::PhotoViewer::current(), nullptr);
    EXPECT_EQ(ui::PhotoViewer::current()->count(), 9);
    EXPECT_EQ(ui::PhotoViewer::current()->currentIndex(), 4);
    EXPECT_EQ(codec.decodes().onMain() + codec.decodes().elsewhere(), 0);
    EXPECT_EQ(codec.encodes().onMain() + codec.encodes().elsewhere(), 0);
}

TEST_F(NiceTopicCellTest, TheViewerGetsThePhotosWithOriginalsInOrder)
{
    TopicInfo t = topic(nullptr, 9);
    const std::vector<std::string> urls = t.photoArray();
    for (size_t i = 0; i < urls.size(); ++i) {
        if (i == 3)
            continue; // the fourth was never downloaded whole
        const model::Image img = picture(8, 8);
        cache->storeImage(std::make_shared<const model::Image>(img), false, *model::encodePng(img), urls[i], true);
    }
    cache->waitForDiskQueue();
    auto cell = cellFor(t);
    ui::CollectionView* grid = cell->sharePhotoCollectionView();
    ASSERT_EQ(grid->numberOfItems(), 9);
    grid->tapItem(1);
    ui::PhotoViewer* viewer = ui::PhotoViewer::current();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->count(), 8);
    EXPECT_EQ(viewer->currentIndex(), 1);
    viewer->close();
    advance(1);
    ASSERT_EQ(ui::PhotoViewer::current(), nullptr);

    // Past the missing one the tapped photo keeps its own picture; the missing one opens nothing.
    grid->tapItem(5);
    ASSERT_NE(ui::PhotoViewer::current(), nullptr);
    EXPECT_EQ(ui::PhotoViewer::current()->currentIndex(), 4);
    ui::PhotoViewer::current()->close();
    advance(1);
    grid->tapItem(3);
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr);

    // A single published photo without its original opens nothing either.
    TopicInfo one = topic(nullptr, 1);
    one.setPhotoArray({"http://127.0.0.1:9/solo.png"});
    auto single = cellFor(one);
    single->hanleTapAction();
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr);
    EXPECT_EQ(single->singleImageView()->frame().size(), QSizeF(270, 270)); // the placeholder square
}

TEST_F(NiceTopicCellTest, ALatePictureForAReusedCellTouchesNothing)
{
    // A feed row hears of its picture; the first moment's picture is held by the server.
    struct Feed : Recorder {
        bool answersLoadImageComplete() const override { return true; }
        void loadImageComplete(ui::TableViewCell&) override { ++arrived; }
        int arrived = 0;
    } feed;
    viewstest::LoopbackImageServer server;
    server.serve("/late.png", {200, "image/png", viewstest::pngOf(320, 240, Qt::red)});
    server.serve("/now.png", {200, "image/png", viewstest::pngOf(200, 100, Qt::blue)});
    server.hold("/late.png");
    TopicInfo first = topic("先", 1);
    first.setPhotoArray({server.url("/late.png")});
    TopicInfo second = topic("后", 1);
    second.setPhotoArray({server.url("/now.png")});

    auto cell = cellFor(first);
    cell->setDelegate(&feed);
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return server.requests("/late.png") == 1; }, std::chrono::seconds(10)));
    // The row is reused for the second moment, whose picture comes at once.
    cell->prepareForReuse();
    cell->setTopicContent(second);
    cell->layoutIfNeeded();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return feed.arrived == 1; }, std::chrono::seconds(10)));
    const QRectF shown = cell->singleImageView()->frame();
    EXPECT_EQ(shown.size(), QSizeF(200, 100)) << "its own size";
    // The first picture comes late: nothing of the row changes.
    server.release("/late.png");
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return images->downloadCount() == 0; }, std::chrono::seconds(10)));
    pump();
    EXPECT_EQ(feed.arrived, 1);
    EXPECT_EQ(cell->singleImageView()->frame(), shown);
    const QImage px = cell->singleImageView()->image().pixels();
    EXPECT_EQ(px.pixelColor(px.width() / 2, px.height() / 2), QColor(Qt::blue));
    EXPECT_EQ(cell->sTopic()->index(), second.index());
}

TEST_F(NiceTopicCellTest, RowsDrawTheirOwnPicturesPreparedForTheirPlaceAndALateOneIsDropped)
{
    viewstest::LoopbackImageServer server;
    server.serve("/late.png", {200, "image/png", viewstest::pngOf(320, 240, Qt::red)});
    server.serve("/grid.png", {200, "image/png", viewstest::pngOf(320, 240, Qt::blue)});
    server.serve("/solo.png", {200, "image/png", viewstest::pngOf(300, 150, Qt::green)});
    server.hold("/late.png");
    TopicInfo first = topic("先", 2);
    first.setPhotoArray({server.url("/late.png"), server.url("/late.png")});
    TopicInfo second = topic("后", 2);
    second.setPhotoArray({server.url("/grid.png"), server.url("/grid.png")});

    // A grid row waits for its held picture and is reused for a moment whose pictures come.
    auto cell = cellFor(first);
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return server.requests("/late.png") >= 1; }, std::chrono::seconds(10)));
    cell->prepareForReuse();
    cell->setTopicContent(second);
    cell->layoutIfNeeded();
    ui::CollectionView* grid = cell->sharePhotoCollectionView();
    auto photo = [&](int item) {
        auto* c = dynamic_cast<AlbumPhotoCollectionViewCell*>(grid->cellForItem(item));
        return c ? c->photoImageView() : nullptr;
    };
    ASSERT_NE(photo(1), nullptr);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            return photo(0) && photo(1) && preparedForItsPlace(*photo(0), Qt::blue) &&
                   preparedForItsPlace(*photo(1), Qt::blue);
        },
        std::chrono::seconds(10)));
    // The first moment's picture comes late: the row keeps its own.
    server.release("/late.png");
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return images->downloadCount() == 0; }, std::chrono::seconds(10)));
    pump();
    EXPECT_TRUE(preparedForItsPlace(*photo(0), Qt::blue));
    EXPECT_TRUE(preparedForItsPlace(*photo(1), Qt::blue));

    // A single photo is drawn at its own size once it arrived, and so when the row is
    // made again from memory.
    struct Feed : Recorder {
        bool answersLoadImageComplete() const override { return true; }
        void loadImageComplete(ui::TableViewCell&) override { ++arrived; }
        int arrived = 0;
    } feed;
    TopicInfo one = topic("一张", 1);
    one.setPhotoArray({server.url("/solo.png")});
    auto single = cellFor(one);
    single->setDelegate(&feed);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return feed.arrived == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(preparedForItsPlace(*single->singleImageView(), Qt::green));
    auto again = cellFor(one);
    EXPECT_EQ(again->singleImageView()->frame().size(), single->singleImageView()->frame().size());
    EXPECT_TRUE(preparedForItsPlace(*again->singleImageView(), Qt::green));
}

TEST_F(NiceTopicCellTest, ReuseHidesTheContentViewsAndTheTrash)
{
    TopicInfo t = topic("有人赞");
    t.setSupportArray({"王伟"});
    auto cell = cellFor(t);
    cell->trashButton()->setHiddenView(false);
    EXPECT_FALSE(cell->supportLabel()->isHidden());
    cell->trashButton()->tap();
    EXPECT_EQ(recorder.deletes, 1);
    cell->prepareForReuse();
    EXPECT_TRUE(cell->trashButton()->isHidden());
    EXPECT_TRUE(cell->supportLabel()->isHidden());
    EXPECT_TRUE(cell->commentBkView()->isHidden());
    EXPECT_FALSE(cell->sTopic().has_value());
    EXPECT_TRUE(cell->titleLabel()->text().isEmpty());
    EXPECT_EQ(topicCellIdentifier(topic(nullptr, 1)), QStringLiteral("NiceTopicCell"));
    EXPECT_EQ(topicCellIdentifier(topic(nullptr, 2)), QStringLiteral("MoreLayoutNiceTopicCell"));
    EXPECT_EQ(topicCellIdentifier(topic(nullptr, 0)), QStringLiteral("MoreLayoutNiceTopicCell"));
}

// Where a picture's visible pixels are when it is drawn fitted into `frame`, keeping its
// proportions and centred, as an aspect-fit image view draws it.
QRectF inkWhenFitted(const ui::Image& image, const QRectF& frame)
{
    const QImage px = image.pixels().convertToFormat(QImage::Format_ARGB32);
    QRect ink;
    for (int y = 0; y < px.height(); ++y)
        for (int x = 0; x < px.width(); ++x)
            if (qAlpha(px.pixel(x, y)) > 0)
                ink |= QRect(x, y, 1, 1);
    if (ink.isEmpty())
        return {};
    const double scale = std::min(frame.width() / px.width(), frame.height() / px.height());
    const QPointF origin(frame.x() + (frame.width() - px.width() * scale) / 2,
                         frame.y() + (frame.height() - px.height() * scale) / 2);
    return QRectF(origin + QPointF(ink.x(), ink.y()) * scale, QSizeF(ink.width(), ink.height()) * scale);
}

// A like keeps its icon in the 15-point place before "已赞", at every phone width, both
// when the user taps it and on a moment the user liked before.
class RowsWholeMomentCell : public NiceTopicCellTest {};

TEST_F(RowsWholeMomentCell, TheLikedIconStaysClearOfItsTitle)
{
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        TopicInfo tapped = topic("春游");
        TopicInfo likedBefore = topic("秋游");
        likedBefore.setSelfSupport(true);
        for (TopicInfo* t : {&tapped, &likedBefore}) {
            auto cell = cellFor(*t);
            if (t == &tapped) {
                cell->supportButton()->tap();
                advance(0.4); // both pulses
            }
            ui::Button* button = cell->supportButton();
            EXPECT_EQ(button->currentTitle(), QStringLiteral("已赞"));
            // The unliked icon's place, whatever the size of the liked picture.
            const QRectF icon = cell->zanImageView()->frame();
            EXPECT_EQ(icon, QRectF(10, (button->frame().height() - 15) / 2, 15, 15));
            const QRectF ink = inkWhenFitted(cell->zanImageView()->image(), icon);
            EXPECT_FALSE(ink.isEmpty());
            EXPECT_LE(ink.right(), button->titleRect().left()) << "what the icon draws ends before the title";
        }
    }
}

// A comment of words and faces that the faces' pictures wrap onto a third line, on every
// phone: its label is as tall as the three lines it draws, so the third is drawn with its
// last character, and the row's height computed in advance is the laid-out one.
class ThirdGlanceMomentFaces : public NiceTopicCellTest {
protected:
    // A feed row of a moment with one comment: `n` times a face and a word.
    std::pair<TopicInfo, std::unique_ptr<NiceTopicCell>> rowWithFaces(int n)
    {
        TopicInfo t = topic("春游");
        std::string content;
        for (int i = 0; i < n; ++i)
            content += "#[face/png/f_static_010.png]#好";
        comment(t, "王伟", content);
        auto cell = cellFor(t);
        advance(0.1); // the label's style and pictures apply a turn later
        return {t, std::move(cell)};
    }
    // The lines the comment's label lays its text out on, whatever its height.
    static std::vector<ui::TextLine> linesOf(const NiceTopicCell& cell)
    {
        const CoreLabel* label = cell.usedLabels().front();
        const ui::TextFrame frame(label->attributedText(), QRectF(0, 0, label->frame().width(), 1e6),
                                  label->textDefaults());
        return frame.lines();
    }
};

TEST_F(ThirdGlanceMomentFaces, ACommentWrappedOntoAThirdLineByItsFacesDrawsIt)
{
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        // The fewest faces and words that take three lines.
        int lo = 1, hi = 64;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (linesOf(*rowWithFaces(mid).second).size() >= 3)
                hi = mid;
            else
                lo = mid + 1;
        }
        auto [t, cell] = rowWithFaces(lo);
        ASSERT_EQ(cell->usedLabels().size(), 1u);
        const std::vector<ui::TextLine> lines = linesOf(*cell);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(cell->relayoutForContent(t), NiceTopicCell::calculateHeightForContent(t, false, services));
        advance(0.1);
        CoreLabel* label = cell->usedLabels().front();
        ASSERT_TRUE(label->attributedText().string().endsWith(QStringLiteral("好")));
        EXPECT_TRUE(uitest::showsWholeText(*label)) << "every line fits in the label";

        // The last character, "好" at the third line's end, is inked where it is laid out.
        const ui::TextLine& third = lines.back();
        const double end = third.origin.x() + third.width;
        const QPointF at = label->convertPointTo(QPointF(0, 0), cell.get());
        const QRectF body = QRectF(end - 10, third.origin.y() - 8, 10, 8).translated(at);
        const QImage drawn = ui::renderView(cell.get(), 2);
        QImage onWhite(drawn.size(), QImage::Format_ARGB32);
        onWhite.setDevicePixelRatio(drawn.devicePixelRatio());
        onWhite.fill(Qt::white);
        {
            QPainter p(&onWhite);
            p.drawImage(QPointF(0, 0), drawn);
        }
        EXPECT_FALSE(uitest::inkBounds(onWhite, body, Qt::white).isEmpty()) << "the last character is drawn";
    }
}

// A moment's photos open in the viewer at once on the pictures the row shows; each whole
// photo, as downloaded, is read, decoded and fitted to the screen on the picture queue,
// never on the main thread, the tapped one first, and each page takes its own when it
// comes. A viewer closed before its decode ends gets nothing, nor does the next one.
class OffTheMainThreadMomentPhotos : public NiceTopicCellTest {
protected:
    void TearDown() override
    {
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            v->close();
        advance(1);
        EXPECT_TRUE(kvtest::pictureQueueRan());
        pump();
        NiceTopicCellTest::TearDown();
    }
    void storePhoto(const std::string& url, QSize size, QColor colour)
    {
        ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, url, size, colour, QSize(40, 30)));
    }
    static ui::Image page(ui::PhotoViewer& viewer, int index)
    {
        auto* view = dynamic_cast<ui::ImageView*>(viewer.pageView(index));
        return view ? view->image() : ui::Image();
    }
    // Whether `image` is a whole photo of `size` fitted to the screen: a screen's worth of
    // pixels, ready to draw there.
    static bool wholeAndFitted(ui::PhotoViewer& viewer, const ui::Image& image, QSize size)
    {
        const QSize pixels = kvtest::fittedPixels(viewer, QSizeF(size));
        return image.pixels().size() == pixels && image.drawnPixels().size() == pixels;
    }
};

TEST_F(OffTheMainThreadMomentPhotos, TheSinglePhotoOpensOnTheRowsPictureAndItsWholeOneComesFromThePictureQueue)
{
    TopicInfo t = topic(nullptr, 1);
    const std::string url = t.photoArray().front();
    storePhoto(url, QSize(1600, 1200), QColor(0xF2, 0xA9, 0x42));
    auto cell = cellFor(t);
    kvtest::CountingWholeDecodes decodes;
    QPointer<ui::PhotoViewer> viewer;
    {
        kvtest::HeldQueue held(pictureQueue());
        cell->hanleTapAction();
        viewer = ui::PhotoViewer::current();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(kvtest::centreColour(page(*viewer, 0)), QColor(Qt::blue)) << "the row's picture at the tap";
        EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
        advance(1); // the viewer has grown
    }
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return viewer && wholeAndFitted(*viewer, page(*viewer, 0), QSize(1600, 1200)); },
        std::chrono::seconds(10)));
    EXPECT_EQ(kvtest::centreColour(page(*viewer, 0)), QColor(0xF2, 0xA9, 0x42));
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 1);
}

TEST_F(OffTheMainThreadMomentPhotos, AGridTapOpensOnTheGridsPicturesAndTheTappedWholePhotoIsReadFirst)
{
    TopicInfo t = topic(nullptr, 9);
    const std::vector<std::string> urls = t.photoArray();
    for (size_t i = 0; i < urls.size(); ++i) {
        if (i != 3) // the fourth was never downloaded whole
            storePhoto(urls[i], QSize(400 + 10 * static_cast<int>(i), 300),
                       QColor::fromHsv(static_cast<int>(i) * 40, 200, 200));
    }
    auto cell = cellFor(t);
    ui::CollectionView* grid = cell->sharePhotoCollectionView();
    ASSERT_EQ(grid->numberOfItems(), 9);
    kvtest::CountingWholeDecodes decodes;
    QPointer<ui::PhotoViewer> viewer;
    {
        kvtest::HeldQueue held(pictureQueue());
        grid->tapItem(5);
        viewer = ui::PhotoViewer::current();
        ASSERT_TRUE(viewer);
        ASSERT_EQ(viewer->count(), 8);
        EXPECT_EQ(viewer->currentIndex(), 4);
        for (int i = 0; i < viewer->count(); ++i)
            EXPECT_EQ(kvtest::centreColour(page(*viewer, i)), QColor(Qt::blue))
                << "page " << i << ": the grid's picture at the tap";
        EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
        advance(1);
    }
    // Each page takes its own photo: pages 0-2 are items 0-2, pages 3-7 items 4-8.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            for (int i = 0; viewer && i < viewer->count(); ++i) {
                const int item = i < 3 ? i : i + 1;
                if (!wholeAndFitted(*viewer, page(*viewer, i), QSize(400 + 10 * item, 300)))
                    return false;
            }
            return viewer != nullptr;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 8);
    ASSERT_FALSE(decodes.order().empty());
    EXPECT_EQ(decodes.order().front(), cache->defaultOriginPathForKey(urls[5]).string()) << "the tapped photo first";
}

TEST_F(OffTheMainThreadMomentPhotos, AViewerClosedBeforeItsDecodeEndsGetsNothingNorDoesTheNextOne)
{
    TopicInfo first = topic(nullptr, 1);
    first.setPhotoArray({"http://127.0.0.1:9/first.png"});
    TopicInfo second = topic(nullptr, 1);
    second.setPhotoArray({"http://127.0.0.1:9/second.png"});
    storePhoto("http://127.0.0.1:9/first.png", QSize(800, 600), Qt::red);
    storePhoto("http://127.0.0.1:9/second.png", QSize(600, 800), Qt::darkGreen);
    kvtest::CountingWholeDecodes decodes;
    decodes.hold();
    auto cell = cellFor(first);
    cell->hanleTapAction();
    QPointer<ui::PhotoViewer> closed = ui::PhotoViewer::current();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return decodes.elsewhere() == 1; }, std::chrono::seconds(10)));
    // The viewer closes, and the row goes with its moment, while the decode goes on.
    closed->close();
    advance(1);
    pump();
    EXPECT_FALSE(closed) << "the viewer waited for its photo";
    cell.reset();
    // Another moment's photo opens a new viewer before the first decode ends.
    auto next = cellFor(second);
    next->hanleTapAction();
    QPointer<ui::PhotoViewer> open = ui::PhotoViewer::current();
    ASSERT_TRUE(open);
    advance(1);
    decodes.release();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return decodes.elsewhere() == 2; }, std::chrono::seconds(10)));
    ASSERT_TRUE(kvtest::pictureQueueRan());
    ASSERT_TRUE(open);
    EXPECT_TRUE(wholeAndFitted(*open, page(*open, 0), QSize(600, 800)));
    EXPECT_EQ(kvtest::centreColour(page(*open, 0)), QColor(Qt::darkGreen)) << "its own photo, not the closed viewer's";
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
}

// Work for a viewer that has gone is not done: a viewer closed before the picture queue
// reached its photos has none of their files read (the kernel's opens of them counted)
// nor decoded, and a viewer opened after it gets its own photo with nothing of the closed
// one's done before it.
class NothingForNobodyMomentPhotos : public OffTheMainThreadMomentPhotos {};

TEST_F(NothingForNobodyMomentPhotos, AViewerClosedBeforeItsReadsBeginHasNoFileReadAndTheNextWaitsForNone)
{
    TopicInfo grid = topic(nullptr, 9);
    const std::vector<std::string> urls = grid.photoArray();
    for (size_t i = 0; i < urls.size(); ++i)
        storePhoto(urls[i], QSize(1600, 1200), QColor::fromHsv(static_cast<int>(i) * 40, 200, 200));
    const std::string laterUrl = "http://127.0.0.1:9/later.png";
    TopicInfo single = topic(nullptr, 1);
    single.setPhotoArray({laterUrl});
    storePhoto(laterUrl, QSize(600, 800), Qt::darkGreen);
    const auto fileName = [&](const std::string& url) {
        return cache->defaultOriginPathForKey(url).filename().string();
    };
    kvtest::FileEvents opened(cache->defaultOriginPathForKey(laterUrl).parent_path(), IN_OPEN);
    ASSERT_TRUE(opened.watching());
    kvtest::CountingWholeDecodes decodes;
    auto gridCell = cellFor(grid);
    auto singleCell = cellFor(single);
    QPointer<ui::PhotoViewer> later;
    {
        kvtest::HeldQueue held(pictureQueue());
        gridCell->sharePhotoCollectionView()->tapItem(5);
        QPointer<ui::PhotoViewer> closed = ui::PhotoViewer::current();
        ASSERT_TRUE(closed);
        ASSERT_EQ(closed->count(), 9);
        advance(1);
        closed->close();
        advance(1);
        EXPECT_FALSE(closed);
        // Another moment's photo, its read queued behind the closed viewer's nine.
        singleCell->hanleTapAction();
        later = ui::PhotoViewer::current();
        ASSERT_TRUE(later);
        advance(1);
    }
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return later && wholeAndFitted(*later, page(*later, 0), QSize(600, 800)); }, std::chrono::seconds(10)));
    ASSERT_TRUE(kvtest::pictureQueueRan());
    for (const std::string& url : urls)
        EXPECT_EQ(opened.count(fileName(url)), 0) << url << " was read for a closed viewer";
    EXPECT_EQ(opened.count(fileName(laterUrl)), 1) << "the open viewer's photo, read once";
    EXPECT_EQ(decodes.order(), std::vector<std::string>{cache->defaultOriginPathForKey(laterUrl).string()})
        << "decoded: the open viewer's photo alone";
}

} // namespace
} // namespace kv::social
