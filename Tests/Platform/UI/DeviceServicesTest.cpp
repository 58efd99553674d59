// The phone services of DeviceServices.h: the idle timer tells its backend each change,
// sounds are resource files played through the backend, and the album of this desktop
// keeps a PNG copy of each picture under the data root without replacing one.
#include "Platform/UI/DeviceServices.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QImage>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DeviceServicesTest : public uitest::UiTest {};

TEST_F(DeviceServicesTest, TheIdleTimerTellsItsBackendEachChangeOnly)
{
    uitest::FakeDeviceServices services;
    EXPECT_FALSE(ui::IdleTimer::isDisabled());
    ui::IdleTimer::setDisabled(true);
    ui::IdleTimer::setDisabled(true);
    ui::IdleTimer::setDisabled(false);
    EXPECT_EQ(services.idleInhibited(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(ui::IdleTimer::isDisabled());
}

TEST_F(DeviceServicesTest, ASoundIsAResourceFilePlayedThroughTheBackend)
{
    uitest::FakeDeviceServices services;
    const ui::SystemSoundID shutter = ui::SystemSound::create("photoShutter", "wav");
    ASSERT_NE(shutter, 0u) << "the shutter sound is made at build time";
    EXPECT_EQ(ui::SystemSound::create("noSuchSound", "wav"), 0u);
    ui::SystemSound::play(shutter);
    ASSERT_EQ(services.sounds().size(), 1u);
    EXPECT_EQ(services.sounds()[0], *platform::Paths::resourcePath("photoShutter", "wav"));
    ui::SystemSound::dispose(shutter);
    ui::SystemSound::play(shutter);
    EXPECT_EQ(services.sounds().size(), 1u) << "a disposed sound plays no more";
    // The file is a WAV of 16-bit mono samples.
    std::ifstream wav(*platform::Paths::resourcePath("photoShutter", "wav"), std::ios::binary);
    std::string head(44, '\0');
    wav.read(head.data(), 44);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(head.substr(8, 8), "WAVEfmt ");
}

TEST_F(DeviceServicesTest, TheDataRootAlbumKeepsEveryPictureAsAPrivatePng)
{
    uitest::FakeDeviceServices::uninstall();
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(ui::PhotoAlbum::saveImage(ui::Image(red)));
    ASSERT_TRUE(ui::PhotoAlbum::saveImage(ui::Image(red)));
    EXPECT_FALSE(ui::PhotoAlbum::saveImage(ui::Image()));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ui::DataRootPhotoAlbum::folder()))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 2u) << "the second picture of the same second gets a name of its own";
    for (const auto& f : files) {
        EXPECT_EQ(f.extension(), ".png");
        EXPECT_EQ(QImage(QString::fromStdString(f.string())).size(), QSize(8, 6));
        EXPECT_EQ(fs::status(f).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
    EXPECT_EQ(ui::DataRootPhotoAlbum::folder().parent_path(), platform::Paths::dataRoot());
}

} // namespace
