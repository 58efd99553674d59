#include "SchoolFixture.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/shell/MainRootViewController.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/PhotoViewer.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/WholePictures.h"

#include <QPointer>

#include <atomic>
#include <future>

namespace kv::school::test {
namespace {

class BabyDetail : public SchoolFixture {
protected:
    void open(const char* phone, int64_t kind)
    {
        signedIn(phone, kind);
        screen = std::make_shared<BabyDetailInfoViewController>(schoolServices());
        screen->setBabyInfo(baby);
        show(screen, std::make_shared<ui::ViewController>());
    }
    void edit(int row, const QString& value)
    {
        screen->aTableView()->tapRow({0, row});
        advance(0.6);
        nav->popViewController(false);
        advance(0.6);
        screen->setChangedText(value);
    }
    std::shared_ptr<BabyDetailInfoViewController> screen;
};

TEST_F(BabyDetail, LayoutFollowsTheClientKind)
{
    open(kParentPhone, kv::kClientKindParent);
    ui::TableView& t = *screen->aTableView();
    EXPECT_EQ(screen->numberOfSections(t), 3);
    EXPECT_EQ(screen->numberOfRows(t, 0), 5);
    EXPECT_NE(screen->navigationItem().rightBarButtonItem, nullptr);
    EXPECT_EQ(screen->viewForFooter(t, 0), nullptr);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(
        QStringLiteral("孩子信息 姓名 性别 出生日期 爱好 宝宝奖励 家人信息 豆豆 画画"), ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_detail_parent")).isEmpty());
    screen.reset();
    open(kTeacherPhone, kv::kClientKindTeacher);
    ui::TableView& t2 = *screen->aTableView();
    EXPECT_EQ(screen->numberOfSections(t2), 1);
    EXPECT_EQ(screen->numberOfRows(t2, 0), 7);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem, nullptr);
    EXPECT_FALSE(screen->willSelectRow(t2, {0, 2}));
    EXPECT_TRUE(screen->willSelectRow(t2, {0, 6}));
    std::unique_ptr<ui::View> footer(screen->viewForFooter(t2, 0));
    EXPECT_NE(footer, nullptr);
    EXPECT_FALSE(screenshot(QStringLiteral("baby_detail_teacher")).isEmpty());
    // Separators in hex E6E6E6, at the platform's inset.
    ui::TableViewCell* cell = t2.cellForRow({0, 1});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(uitest::separatorAt(cell, 100), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_NE(uitest::separatorAt(cell, 5), QColor(0xE6, 0xE6, 0xE6));
}

TEST_F(BabyDetail, SaveSendsTheEditsInOrderAndUpdatesTheStoresRecord)
{
    baby.hobby = std::string();
    open(kParentPhone, kv::kClientKindParent);
    edit(2, QStringLiteral("女"));
    edit(1, QStringLiteral("豆\"豆"));
    int reloads = 0;
    center.addObserver(kv::kReloadPersonInfo, this, [&](const platform::Notification&) { ++reloads; });
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return reloads == 1; }));
    auto requests = web.requestsFor("modify_baby_info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.back().jsonValid);
    const nlohmann::json c = requests.back().content;
    EXPECT_EQ(c["babyindex"], "301");
    EXPECT_EQ(c["name"], "豆\"豆");
    EXPECT_EQ(c["sex"], "女");
    EXPECT_FALSE(c.contains("hobby"));
    EXPECT_FALSE(c.contains("photo"));
    const auto stored = babyStore->getBaby("301");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "豆\"豆");
    EXPECT_EQ(stored->sexuality, "女");
    // Only the memory changed: the file keeps what was saved.
    kv::model::BabyInfoManager fromFile;
    EXPECT_EQ(fromFile.getBaby("301")->name, "豆豆");
    center.removeObserver(this);
}

TEST_F(BabyDetail, AFailedSaveSaysWhyAndKeepsTheEdits)
{
    web.setActionReply("modify_baby_info", standin::Reply::code(5));
    open(kParentPhone, kv::kClientKindParent);
    edit(4, QStringLiteral("唱歌"));
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_EQ(fieldOf(screen->editDic(), "hobby"), "唱歌");
    EXPECT_EQ(babyStore->getBaby("301")->hobby, "画画");
}

TEST_F(BabyDetail, BirthdayScreenAnswersTheDay)
{
    open(kParentPhone, kv::kClientKindParent);
    screen->aTableView()->tapRow({0, 3});
    advance(0.6);
    auto* birthday = dynamic_cast<BirthdayEditViewController*>(nav->topViewController());
    ASSERT_NE(birthday, nullptr);
    birthday->datePciker()->setDate(QDateTime(QDate(2012, 3, 4), QTime(12, 0)));
    EXPECT_FALSE(screenshot(QStringLiteral("birthday_edit")).isEmpty());
    birthday->saveDate();
    advance(0.6);
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_EQ(fieldOf(screen->editDic(), "birthdate"), "2012-03-04");
}

// The teacher's "发红花" button, drawn from a small rounded picture: its rounded ends stay as
// the picture draws them, only the middle stretches across the 293 points.
class OwnListsAndTextsLook : public BabyDetail {};

TEST_F(OwnListsAndTextsLook, TheRewardButtonKeepsThePicturesRoundedEnds)
{
    open(kTeacherPhone, kv::kClientKindTeacher);
    std::unique_ptr<ui::View> footer(screen->viewForFooter(*screen->aTableView(), 0));
    ASSERT_NE(footer, nullptr);
    EXPECT_LE(endsDifferFromPicture(footer.get()), 8);
}

// A teacher's tap on the baby's avatar opens the viewer at once on the avatar the button
// shows, only when the avatar was downloaded whole (a look at its file); the whole one is
// read, decoded and fitted to the screen on the picture queue, never on the main thread. A
// viewer closed before its decode ends gets nothing.
class OffTheMainThreadBabyAvatar : public BabyDetail {
protected:
    void SetUp() override
    {
        BabyDetail::SetUp();
        cache = std::make_unique<SDImageCache>("detail", root / "caches", &center);
    }
    void TearDown() override
    {
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            v->close();
        advance(1);
        EXPECT_TRUE(kvtest::pictureQueueRan());
        screen.reset();
        cache.reset();
        BabyDetail::TearDown();
    }
    void openAsTeacher()
    {
        baby.avatarUrl = kAvatarUrl;
        signedIn(kTeacherPhone, kv::kClientKindTeacher);
        kv::ScreenServices withCache = schoolServices();
        withCache.imageCache = cache.get();
        screen = std::make_shared<BabyDetailInfoViewController>(withCache);
        screen->setBabyInfo(baby);
        show(screen, std::make_shared<ui::ViewController>());
    }
    ui::Image buttonPicture() const
    {
        ui::TableViewCell* cell = screen->aTableView()->cellForRow({0, 0});
        auto* button = cell ? dynamic_cast<ui::Button*>(
                                  cell->contentView()->viewWithTag(BabyDetailInfoViewController::kAvatarButtonTag))
                            : nullptr;
        return button ? button->imageForState(ui::StateNormal) : ui::Image();
    }
    static ui::Image page(ui::PhotoViewer& viewer)
    {
        auto* view = dynamic_cast<ui::ImageView*>(viewer.pageView(0));
        return view ? view->image() : ui::Image();
    }
    static constexpr const char* kAvatarUrl = "http://127.0.0.1:1/avatars/301.png";
    std::unique_ptr<SDImageCache> cache;
};

TEST_F(OffTheMainThreadBabyAvatar, TheViewerOpensOnTheButtonsAvatarAndTheWholeOneComesFromThePictureQueue)
{
    openAsTeacher();
    kvtest::CountingWholeDecodes decodes;
    // Not downloaded whole: nothing opens, nothing is read.
    screen->aTableView()->tapRow({0, 0});
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr);
    ASSERT_TRUE(
        kvtest::storeWholeAndSmall(*cache, kAvatarUrl, QSize(1200, 1600), QColor(0xF2, 0xA9, 0x42), QSize(50, 50)));
    QPointer<ui::PhotoViewer> viewer;
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        screen->aTableView()->tapRow({0, 0});
        viewer = ui::PhotoViewer::current();
        ASSERT_TRUE(viewer);
        EXPECT_FALSE(page(*viewer).isNull());
        EXPECT_EQ(page(*viewer).pixels(), buttonPicture().pixels()) << "the button's avatar at the tap";
        EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
        advance(1); // the viewer has grown
    }
    const QSize fitted = kvtest::fittedPixels(*viewer, QSizeF(1200, 1600));
    ASSERT_TRUE(runUntil([&] { return viewer && page(*viewer).drawnPixels().size() == fitted; }));
    EXPECT_EQ(page(*viewer).pixels().size(), fitted) << "a screen's worth of pixels, not the whole photo's";
    EXPECT_EQ(kvtest::centreColour(page(*viewer)), QColor(0xF2, 0xA9, 0x42));
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 1);
}

TEST_F(OffTheMainThreadBabyAvatar, AViewerClosedBeforeItsDecodeEndsGetsNothing)
{
    openAsTeacher();
    ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, kAvatarUrl, QSize(800, 600), Qt::darkGreen, QSize(50, 50)));
    kvtest::CountingWholeDecodes decodes;
    decodes.hold();
    screen->aTableView()->tapRow({0, 0});
    QPointer<ui::PhotoViewer> closed = ui::PhotoViewer::current();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(runUntil([&] { return decodes.elsewhere() == 1; }));
    // The viewer closes, and the screen goes, while the decode goes on.
    closed->close();
    advance(1);
    EXPECT_FALSE(closed) << "the viewer waited for its picture";
    nav->popViewController(false);
    screen.reset();
    advance(1);
    decodes.release();
    ASSERT_TRUE(kvtest::pictureQueueRan());
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr) << "a late picture opened a viewer";
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
}

// A new avatar from the camera, a whole photo, is fitted to 100 × 100 on the picture
// queue, never on the main thread; a screen gone by then gets nothing.
class OffTheMainThreadAvatarChoice : public BabyDetail {
protected:
    void SetUp() override
    {
        BabyDetail::SetUp();
        ui::CameraCaptureController::setDeviceFactory(
            [camera = camera] { return std::make_unique<uitest::FakeCameraDevice>(camera); });
    }
    void TearDown() override
    {
        ui::CameraCaptureController::setDeviceFactory({});
        EXPECT_TRUE(kvtest::pictureQueueRan());
        screen.reset();
        BabyDetail::TearDown();
    }
    // The sheet's "拍照", then the shutter; the photo is handed to the chooser.
    ui::CameraCaptureController* openCamera()
    {
        screen->changeAvatar();
        const std::vector<ui::ActionSheet*> sheets = ui::ActionSheet::visibleSheets();
        if (sheets.size() != 1)
            return nullptr;
        sheets.front()->clickButton(0);
        advance(1);
        ui::ViewController* presented =
            nav->presentedViewController() ? nav->presentedViewController() : screen->presentedViewController();
        return dynamic_cast<ui::CameraCaptureController*>(presented);
    }
    std::shared_ptr<uitest::FakeCameraDevice::State> camera = std::make_shared<uitest::FakeCameraDevice::State>();
};

TEST_F(OffTheMainThreadAvatarChoice, TheCamerasPhotoIsFittedOnThePictureQueue)
{
    open(kParentPhone, kv::kClientKindParent);
    ui::CameraCaptureController* capture = openCamera();
    ASSERT_NE(capture, nullptr);
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        capture->takePicture();
        advance(1);
        EXPECT_EQ(camera->captures, 1);
        EXPECT_FALSE(screen->avatarChanged()) << "the photo was fitted on the main thread";
        EXPECT_TRUE(screen->avatarImage().isNull());
    }
    ASSERT_TRUE(runUntil([&] { return screen->avatarChanged(); }));
    // The camera's 640 × 960 fills the 100 points across, its shape kept.
    EXPECT_EQ(screen->avatarImage().size(), QSizeF(100, 150));
    EXPECT_LE(screen->avatarImage().pixels().width(), 300) << "the whole photo was kept";
}

TEST_F(OffTheMainThreadAvatarChoice, AScreenGoneBeforeItsAvatarIsFittedGetsNothing)
{
    open(kParentPhone, kv::kClientKindParent);
    ui::CameraCaptureController* capture = openCamera();
    ASSERT_NE(capture, nullptr);
    std::weak_ptr<BabyDetailInfoViewController> watched = screen;
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        capture->takePicture();
        advance(1);
        nav->popViewController(false);
        screen.reset();
        advance(1);
        EXPECT_TRUE(watched.expired()) << "the fitting kept the screen";
    }
    EXPECT_TRUE(kvtest::pictureQueueRan());
}

class ChangeKeptBabyDetail : public BabyDetail {
protected:
    void TearDown() override
    {
        center.removeObserver(this);
        BabyDetail::TearDown();
    }
    // The parent renames the baby and taps "保存"; the service holds its answer.
    void heldSave()
    {
        standin::Reply held = standin::Reply::ok({});
        held.delay = std::chrono::seconds(30);
        web.setActionReply("modify_baby_info", held);
        open(kParentPhone, kv::kClientKindParent);
        edit(1, QStringLiteral("豆豆二"));
        center.addObserver(kv::kReloadPersonInfo, this, [this](const platform::Notification&) { ++reloads; });
        screen->navigationItem().rightBarButtonItem->trigger();
        ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    }
    int reloads = 0;
};

// The parent saves and leaves while the service holds the answer: once the service has
// the new name, the baby store has it too and the main screen hears of it, so the next
// save (of another field) sends the new name, not the old one. While the save runs the
// overlay covers the bar: a second "保存" sends nothing.
TEST_F(ChangeKeptBabyDetail, ASaveAnsweredAfterTheParentLeftReachesTheStoreAndTheMainScreen)
{
    ASSERT_NO_FATAL_FAILURE(heldSave());
    const std::shared_ptr<ui::BarButtonItem> save = screen->navigationItem().rightBarButtonItem;
    ui::ProgressHUD* hud = overlayIn(nav->view());
    ASSERT_NE(hud, nullptr) << "over the container, so that neither back nor 保存 can be tapped";
    EXPECT_TRUE(hud->geometry().contains(nav->navigationBar()->geometry()));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_detail_saving")).isEmpty());
    save->trigger();
    advance(0.6);
    EXPECT_EQ(sent("modify_baby_info"), 1u) << "one save at a time";

    // Back all the same: the screen goes at once, its overlay with it.
    std::weak_ptr<ui::ViewController> left = screen;
    screen.reset();
    nav->popViewController(false);
    pump();
    ASSERT_TRUE(left.expired());
    EXPECT_EQ(overlayIn(nav->view()), nullptr);
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(0.6);
    EXPECT_EQ(reloads, 1) << "the main screen reloads its person row";
    ASSERT_TRUE(babyStore->getBaby("301"));
    EXPECT_EQ(babyStore->getBaby("301")->name, "豆豆二");
    EXPECT_TRUE(toastText().isEmpty()) << "the screen that left says nothing";

    // The main screen opens the details of the store's record again; another field saved
    // sends the name the service has.
    web.setActionReply("modify_baby_info", standin::Reply::ok({}));
    baby = *babyStore->getBaby("301");
    open(kParentPhone, kv::kClientKindParent);
    edit(4, QStringLiteral("唱歌"));
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return reloads == 2; }));
    EXPECT_EQ(lastContent("modify_baby_info")["name"], "豆豆二");
    EXPECT_EQ(lastContent("modify_baby_info")["hobby"], "唱歌");
}

// A save answered after a sign-out changes nothing of the next account.
TEST_F(ChangeKeptBabyDetail, ASaveAnsweredAfterASignOutChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(heldSave());
    screen.reset();
    ui::Application::shared().window().setRootViewController(nullptr);
    pump();
    session->logout();
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(0.6);
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(babyStore->getBaby("301")->name, "豆豆");
}

class OwnListsAndTextsBabyDetail : public ChangeKeptBabyDetail {
protected:
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        ChangeKeptBabyDetail::TearDown();
    }
};

// The parent saves and the account reconnects (a new session id) before the answer is
// in: whether the service answered before the reconnect or read the save only after it
// (and refused its old id), the save lands, the screen closes without a word and the
// account stays signed in.
TEST_F(OwnListsAndTextsBabyDetail, ASaveAnsweredAcrossAReconnectOfTheSameAccountLands)
{
    int expiries = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kConnectSessionExpire, this,
                                                              [&](const platform::Notification&) { ++expiries; });
    const standin::ActionHandler real = web.action("modify_baby_info");
    ASSERT_TRUE(real);
    const struct {
        const char* name;
        bool readAfterTheReconnect;
        const char* babyName;
    } cases[] = {{"answered before", false, "豆豆二"}, {"read after", true, "豆豆三"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.addAccount({kParentPhone, kSharedPassword, "S-5", "19", 6});
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        auto atGate = std::make_shared<std::atomic<int>>(0);
        const bool after = c.readAfterTheReconnect;
        web.setAction("modify_baby_info", [real, opened, atGate, after](const standin::RecordedRequest& req) {
            if (after) {
                ++*atGate;
                opened.wait_for(std::chrono::seconds(30));
                return real(req);
            }
            standin::Reply reply = real(req);
            ++*atGate;
            opened.wait_for(std::chrono::seconds(30));
            return reply;
        });
        reloads = 0;
        open(kParentPhone, kv::kClientKindParent);
        edit(1, QString::fromUtf8(c.babyName));
        center.addObserver(kv::kReloadPersonInfo, this, [this](const platform::Notification&) { ++reloads; });
        screen->navigationItem().rightBarButtonItem->trigger();
        ASSERT_TRUE(advanceUntil([&] { return atGate->load() == 1; }));

        const std::string fresh = "S-5-" + std::to_string(++n);
        web.addAccount({kParentPhone, kSharedPassword, fresh, "19", 6});
        session->setSessionStatus(kv::kSessionDisconnected);
        session->startReconnect();
        ASSERT_TRUE(advanceUntil([&] { return session->sessionStatus() == kv::kSessionOnline; }));
        ASSERT_EQ(session->sessionID(), fresh);
        gate.set_value();

        ASSERT_TRUE(advanceUntil([&] { return reloads == 1; })) << "the main screen hears of the save";
        EXPECT_EQ(babyStore->getBaby("301")->name, c.babyName);
        EXPECT_EQ(web.accountData(kParentPhone)["babies"][0].value("name", ""), c.babyName);
        EXPECT_NE(nav->topViewController(), screen.get()) << "the screen closed";
        EXPECT_TRUE(toastText().isEmpty());
        EXPECT_EQ(expiries, 0);
        EXPECT_EQ(session->sessionStatus(), kv::kSessionOnline);

        center.removeObserver(this);
        screen.reset();
        ui::Application::shared().window().setRootViewController(nullptr);
        advance(0.6);
        session->logout();
        advance(0.6);
    }
}

} // namespace
} // namespace kv::school::test
