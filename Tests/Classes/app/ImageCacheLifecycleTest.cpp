// The image cache cleans itself in the application: quitting and minimising post the
// notifications it follows, so expired pictures leave the disk.
#include "Classes/session/SDImageCache.h"
#include "Platform/UI/Application.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

class ImageCacheInTheApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random directory name keeps separate runs from sharing one cache directory.
        std::random_device rd;
        dir = fs::temp_directory_path() / ("kv-app-cache-" + std::to_string(rd()));
        cache = std::make_unique<kv::SDImageCache>("default", dir);
        // One hour as the maximum age, so a picture written 48 hours ago has expired and one
        // written now has not.
        cache->maxCacheAge = 3600;
        fs::create_directories(cache->diskCachePath());
    }
    void TearDown() override
    {
        cache.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A picture file in the disk cache, last written `age` ago.
    fs::path picture(const std::string& name, std::chrono::hours age)
    {
        const fs::path p = cache->diskCachePath() / name;
        std::ofstream(p) << "jpeg";
        // Back-dating the last write time is how the test gives a picture its age.
        fs::last_write_time(p, fs::file_time_type::clock::now() - age);
        return p;
    }

    fs::path dir;
    std::unique_ptr<kv::SDImageCache> cache;
};

TEST_F(ImageCacheInTheApplication, QuittingRemovesExpiredPictures)
{
    ui::Application& app = ui::Application::shared();
    const fs::path old = picture("old", std::chrono::hours(48));
    const fs::path fresh = picture("fresh", std::chrono::hours(0));
    // Quit is queued for the event loop's first turn, so exec returns once the application has
    // gone through quitting.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    app.exec();
    // Removal runs on the cache's disk queue, so the test waits for that queue before looking at
    // the files.
    cache->waitForDiskQueue();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(ImageCacheInTheApplication, MinimisingRemovesExpiredPictures)
{
    ui::Application& app = ui::Application::shared();
    const fs::path old = picture("old", std::chrono::hours(48));
    // Minimising and restoring the window stands in for the application going to the background
    // and back.
    app.window().showMinimized();
    app.window().showNormal();
    cache->waitForDiskQueue();
    EXPECT_FALSE(fs::exists(old));
}

} // namespace
