/*
 * Tests the photo picker. A source, either a scripted fake or Qt's file dialog, supplies the
 * chosen paths. The files are decoded on the picker's reading queue, and the results come back on
 * the main queue in the user's order, each with the original and a screen-sized rendition, for the
 * delegate. The delegate screen dismisses the picker unless a choice exceeds its limit, in which
 * case the picker asks the source again. SetUp writes three images into the test root, and
 * TearDown clears the source factory so the file dialog is used when none is set.
 */
#include "Platform/UI/PhotoPicker.h"
#include "FacilityFakes.h"
#include "Platform/Core/SerialQueue.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"
#include "UiTestSupport.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

class PhotoPickerScreen : public ui::ViewController, public ui::PhotoPickerDelegate {
public:
    // Holds one entry per delegate call, in the order the calls came. The default limit of 100
    // accepts every choice these tests make.
    std::vector<std::vector<ui::PickedPhoto>> picks;
    int cancels = 0;
    int limit = 100;
    void photoPickerDidFinishPicking(ui::PhotoPickerController& picker,
                                     const std::vector<ui::PickedPhoto>& photos) override
    {
        picks.push_back(photos);
        // The composer's rule: a choice over the limit is refused and the picker stays.
        if (static_cast<int>(photos.size()) <= limit)
            picker.dismissViewController(false);
    }
    void photoPickerDidCancel(ui::PhotoPickerController& picker) override
    {
        ++cancels;
        picker.dismissViewController(false);
    }
};

class PhotoPickerTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Qt's file dialog remembers its folder in the user's settings, written with a
        // sync to the disk as it closes: the tests keep those settings apart from the
        // user's own, on a memory file system where they have no disk to wait for.
        const std::filesystem::path shm = "/dev/shm";
        // The process id and a random number keep the folders of concurrent test runs apart. The
        // test root is used instead when /dev/shm does not exist.
        settings_ = (std::filesystem::is_directory(shm) ? shm : root_) /
                    ("kv-ui-settings-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(settings_);
        // Both formats are redirected, so whichever one the dialog writes stays inside the private
        // folder.
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(settings_.string()));
        screen = std::make_shared<PhotoPickerScreen>();
        app().window().setRootViewController(screen);
        // Three pictures of different sizes, named so their order differs from the
        // order they are chosen in.
        const QSize sizes[] = {{3000, 2000}, {200, 100}, {1000, 3000}};
        const char* names[] = {"c.png", "a.png", "b.png"};
        for (int i = 0; i < 3; ++i) {
            QImage img(sizes[i], QImage::Format_RGB32);
            // Hues 0, 100 and 200 make each file's pixels differ.
            img.fill(QColor::fromHsv(i * 100, 200, 200));
            const QString path = QString::fromStdString((root_ / names[i]).string());
            ASSERT_TRUE(img.save(path));
            files << path;
        }
    }
    void TearDown() override
    {
        ui::PhotoPickerController::setSourceFactory({});
        UiTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(settings_, ec);
    }
    // Runs the main queue until what was handed to the pickers' reading queue so far has
    // run, then what that posted to the main queue.
    static bool readingRan()
    {
        // The flag is shared rather than local because, if the wait below times out, the block may
        // still run after this function has returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        ui::PhotoPickerController::readingQueue().async([ran] { ran->store(true); });
        const bool done = platform::MainQueue::runUntil([&] { return ran->load(); }, std::chrono::seconds(20));
        // The marker only shows that the reads are done; this pass also runs the results they
        // posted back.
        platform::MainQueue::runUntilIdle();
        return done;
    }
    // Runs the main queue until the screen has had `n` choices.
    bool picksCame(std::size_t n)
    {
        // Gives false if the count is not reached within 20 seconds.
        return platform::MainQueue::runUntil([&] { return screen->picks.size() >= n; }, std::chrono::seconds(20));
    }
    std::filesystem::path settings_;
    std::shared_ptr<PhotoPickerScreen> screen;
    QStringList files;
};

TEST_F(PhotoPickerTest, PicksComeInTheUsersOrderWithAScreenSizedRendition)
{
    auto script = std::make_shared<uitest::FakePhotoSource::Script>();
    // The choice is c, b, a, an order unlike both the name order and the size order. The photos
    // must arrive in exactly this order.
    script->answers.push_back(QStringList{files[0], files[2], files[1]});
    ui::PhotoPickerController::setSourceFactory([script] { return std::make_unique<uitest::FakePhotoSource>(script); });
    auto picker = std::make_shared<ui::PhotoPickerController>(true);
    picker->setDelegate(screen.get());
    screen->presentViewController(picker, false);
    pump();
    ASSERT_TRUE(readingRan());
    ASSERT_EQ(screen->picks.size(), 1u);
    const auto& photos = screen->picks[0];
    ASSERT_EQ(photos.size(), 3u);
    // The picker was built with true, and that flag reaches the source as a request for more than
    // one file.
    EXPECT_TRUE(script->lastMultiple);
    struct Want {
        QSize original;
        QSizeF screenSized; // points, fitted to 375 x 667 at scale 2
    };
    // Fitting to 375 x 667 points: 3000 x 2000 is limited by width (375/3000), giving 375 x 250,
    // while 1000 x 3000 is limited by height (667/3000), giving 222.3 x 667. 200 x 100 pixels at
    // scale 2 is already 100 x 50 points and is not enlarged.
    const Want want[] = {{{3000, 2000}, {375, 250}}, {{1000, 3000}, {222.333, 667}}, {{200, 100}, {100, 50}}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(photos[i].original.pixels().size(), want[i].original) << i;
        EXPECT_NEAR(photos[i].screenSized.size().width(), want[i].screenSized.width(), 0.5) << i;
        EXPECT_NEAR(photos[i].screenSized.size().height(), want[i].screenSized.height(), 0.5) << i;
    }
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(PhotoPickerTest, ARefusedChoiceLeavesThePickerOpenAndAsksAgain)
{
    auto script = std::make_shared<uitest::FakePhotoSource::Script>();
    // The first answer is all three files, which is over the limit of 2 and refused. The second
    // answer is a single file, which is accepted.
    script->answers.push_back(files);
    script->answers.push_back(QStringList{files[1]});
    ui::PhotoPickerController::setSourceFactory([script] { return std::make_unique<uitest::FakePhotoSource>(script); });
    screen->limit = 2;
    auto picker = std::make_shared<ui::PhotoPickerController>(true);
    picker->setDelegate(screen.get());
    screen->presentViewController(picker, false);
    pump();
    // The second request is made only after the first choice has been delivered, so both picks are
    // waited for before the reading queue is drained.
    ASSERT_TRUE(picksCame(2));
    ASSERT_TRUE(readingRan());
    ASSERT_EQ(screen->picks.size(), 2u);
    EXPECT_EQ(screen->picks[0].size(), 3u) << "refused";
    EXPECT_EQ(screen->picks[1].size(), 1u) << "asked again and accepted";
    EXPECT_EQ(script->requests, 2);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(PhotoPickerTest, ACancelledChoiceTellsTheDelegate)
{
    auto script = std::make_shared<uitest::FakePhotoSource::Script>();
    // An answer with no paths stands for the user cancelling, so nothing is read.
    script->answers.push_back(std::nullopt);
    ui::PhotoPickerController::setSourceFactory([script] { return std::make_unique<uitest::FakePhotoSource>(script); });
    auto picker = std::make_shared<ui::PhotoPickerController>(false);
    picker->setDelegate(screen.get());
    screen->presentViewController(picker, false);
    pump();
    EXPECT_EQ(screen->cancels, 1);
    EXPECT_FALSE(script->lastMultiple);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(PhotoPickerTest, TheFileDialogIsDrivenLikeAUser)
{
    screen->limit = 1;
    auto picker = std::make_shared<ui::PhotoPickerController>(true);
    picker->setDelegate(screen.get());
    screen->presentViewController(picker, false);
    pump();
    // No source factory is set, so the real file dialog is open, and the test drives it in place
    // of a user.
    QFileDialog* dialog = ui::FileDialogPhotoSource::openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(QString::fromStdString(root_.string()));
    // Two files typed in the order the user wants them: refused by the screen.
    dialog->selectFile("\"b.png\" \"c.png\"");
    static_cast<QDialog*>(dialog)->accept(); // the Open button
    pump();
    ASSERT_TRUE(readingRan());
    ASSERT_EQ(screen->picks.size(), 1u);
    ASSERT_EQ(screen->picks[0].size(), 2u);
    EXPECT_TRUE(screen->picks[0][0].path.endsWith("b.png"));
    EXPECT_TRUE(screen->picks[0][1].path.endsWith("c.png"));
    // The dialog opens again; one file is accepted and the picker goes.
    advance(0.1);
    dialog = ui::FileDialogPhotoSource::openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(root_.string()));
    dialog->selectFile("a.png");
    static_cast<QDialog*>(dialog)->accept(); // the Open button
    pump();
    ASSERT_TRUE(readingRan());
    ASSERT_EQ(screen->picks.size(), 2u);
    EXPECT_TRUE(screen->picks[1][0].path.endsWith("a.png"));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// A phone's photo takes a tenth of a second to decode: the chosen files are read on the
// picture queue, never on the main thread, and a picker gone before they are read gets
// nothing.
using OffTheMainThreadPhotoPicker = PhotoPickerTest;

TEST_F(OffTheMainThreadPhotoPicker, TheChosenPhotosAreReadOnThePictureQueue)
{
    auto script = std::make_shared<uitest::FakePhotoSource::Script>();
    script->answers.push_back(QStringList{files[0], files[2], files[1]});
    ui::PhotoPickerController::setSourceFactory([script] { return std::make_unique<uitest::FakePhotoSource>(script); });
    auto picker = std::make_shared<ui::PhotoPickerController>(true);
    picker->setDelegate(screen.get());
    {
        // While held, nothing on the reading queue can run. Empty picks after the pump therefore
        // show that decoding does not happen on the main thread, and the queued work runs once the
        // hold ends at the closing brace.
        kvtest::HeldQueue held(ui::PhotoPickerController::readingQueue());
        screen->presentViewController(picker, false);
        pump();
        EXPECT_EQ(script->requests, 1);
        EXPECT_TRUE(screen->picks.empty()) << "the photos were read on the main thread";
        EXPECT_TRUE(picker->isReading());
        EXPECT_EQ(screen->presentedViewController(), picker.get()) << "the picker stays while they are read";
    }
    ASSERT_TRUE(readingRan());
    ASSERT_EQ(screen->picks.size(), 1u);
    const auto& photos = screen->picks[0];
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_TRUE(photos[0].path.endsWith("c.png"));
    EXPECT_TRUE(photos[1].path.endsWith("b.png"));
    EXPECT_TRUE(photos[2].path.endsWith("a.png"));
    EXPECT_EQ(photos[0].original.pixels().size(), QSize(3000, 2000));
    EXPECT_FALSE(picker->isReading());
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(OffTheMainThreadPhotoPicker, APickerGoneBeforeItsPhotosAreReadGetsNothing)
{
    auto script = std::make_shared<uitest::FakePhotoSource::Script>();
    script->answers.push_back(files);
    ui::PhotoPickerController::setSourceFactory([script] { return std::make_unique<uitest::FakePhotoSource>(script); });
    auto picker = std::make_shared<ui::PhotoPickerController>(true);
    picker->setDelegate(screen.get());
    std::weak_ptr<ui::PhotoPickerController> watched = picker;
    // Records every open of a file in the test root, so a read that happens anyway can be
    // detected.
    kvtest::FileEvents opened(root_, IN_OPEN);
    ASSERT_TRUE(opened.watching());
    {
        kvtest::HeldQueue held(ui::PhotoPickerController::readingQueue());
        screen->presentViewController(picker, false);
        pump();
        ASSERT_TRUE(picker->isReading());
        screen->dismissViewController(false);
        // Dismissing the picker and dropping this last owner while the read is held shows that the
        // queued read keeps no strong hold on the picker.
        picker.reset();
        pump();
        EXPECT_TRUE(watched.expired()) << "the reading kept the picker";
    }
    // Once released, the read runs and finds the picker gone. It opens no file, and the delegate
    // receives neither a choice nor a cancel.
    ASSERT_TRUE(readingRan());
    pump();
    EXPECT_TRUE(screen->picks.empty()) << "a gone picker's delegate was told";
    EXPECT_EQ(screen->cancels, 0);
    for (const QString& file : files) {
        const std::string name = std::filesystem::path(file.toStdString()).filename().string();
        EXPECT_EQ(opened.count(name), 0) << name << " was read for a picker that went";
    }
}

} // namespace
