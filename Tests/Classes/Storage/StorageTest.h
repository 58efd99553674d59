// The base of the storage screens' tests: a 320-point phone, a navigation container, a
// stand-in application state (it only holds the storage category and the platform tree's
// root), the fake flat API, and fixture folders of local media.
#pragma once

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Storage/LocalMedia.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/views/StringAdditions.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Tests/Support/DecodeCounts.h"
#include "Tests/Support/ScreenFixture.h"
#include "Tests/Support/Watched.h"
// The tests on the real SDK (KV_STORAGE_REAL_SDK) do without the fake flat API.
#ifndef KV_STORAGE_REAL_SDK
#include "Tests/Support/KwyFake.h"
#define KV_STORAGE_RESET_FAKE() kwyfake::reset()
#else
#define KV_STORAGE_RESET_FAKE() ((void)0)
#endif

#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace storagetest {

namespace fs = std::filesystem;

inline std::string clip(const char* name)
{
    return std::string(KV_MEDIA_CLIP_DIR) + "/" + name;
}

// The storage screens' whole-picture decodes while it lives, counted by where they ran
// (the main thread or another) and by file name. A file named in hold() waits in its
// decode until let go.
class CountingPictureReader {
public:
    CountingPictureReader()
    {
        kv::storage::setPictureReaderForTesting([state = m_state](const QString& path) {
            const std::string name = fs::path(path.toStdString()).filename().string();
            const bool onMain = platform::MainQueue::isMainThread();
            state->update([&](Counts& c) { ++(onMain ? c.onMain : c.elsewhere)[name]; });
            state->waitUntil([&](const Counts& c) { return !c.held.count(name); }, std::chrono::seconds(30));
            QImageReader reader(path);
            return reader.read();
        });
    }
    ~CountingPictureReader()
    {
        release();
        kv::storage::setPictureReaderForTesting({});
    }
    CountingPictureReader(const CountingPictureReader&) = delete;
    CountingPictureReader& operator=(const CountingPictureReader&) = delete;

    // Decodes of every file (or of `name`) on the main thread, and elsewhere.
    int onMain(const std::string& name = {}) const { return count(true, name); }
    int elsewhere(const std::string& name = {}) const { return count(false, name); }
    void hold(const std::string& name)
    {
        m_state->update([&](Counts& c) { c.held.insert(name); });
    }
    void release()
    {
        m_state->update([](Counts& c) { c.held.clear(); });
    }
    void release(const std::string& name)
    {
        m_state->update([&](Counts& c) { c.held.erase(name); });
    }

private:
    struct Counts {
        std::map<std::string, int> onMain, elsewhere;
        std::set<std::string> held;
    };
    int count(bool main, const std::string& name) const
    {
        return m_state->read([&](const Counts& c) {
            const auto& m = main ? c.onMain : c.elsewhere;
            int n = 0;
            for (const auto& [file, times] : m)
                n += name.empty() || file == name ? times : 0;
            return n;
        });
    }
    std::shared_ptr<kvtest::Watched<Counts>> m_state = std::make_shared<kvtest::Watched<Counts>>();
};

// The decodes of downloaded pictures while it lives, counted by where they ran (the
// main thread or another); hold() makes every decode off the main thread wait until
// release().
class CountingPictureDecoder : public kvtest::DecodeCounts {
public:
    CountingPictureDecoder()
    {
        kv::storage::setPictureDecoderForTesting([tracker = tracker()](const QByteArray& bytes) {
            tracker->began({});
            QImage picture;
            picture.loadFromData(bytes);
            tracker->ended();
            return picture;
        });
    }
    ~CountingPictureDecoder()
    {
        release();
        kv::storage::setPictureDecoderForTesting({});
    }
};

class StorageTest : public kvtest::ScreenFixture {
protected:
    StorageTest() { screenPreset = ui::ScreenPreset::Phone320x568; }

    void SetUp() override
    {
        ScreenFixture::SetUp();
        KV_STORAGE_RESET_FAKE();
        app().setIdiom(0);
        delegate = std::make_unique<kvtest::FakeApplicationState>();
    }
    void endFixture() override
    {
        delegate.reset();
        KV_STORAGE_RESET_FAKE();
        app().setIdiom(0);
    }

    fs::path snapshotDir() { return *kv::creatSnapshotDir(); }

    // Until the picture queue has run what was handed to it so far, then what that
    // posted to the main queue.
    void pictureQueueRan()
    {
        {
            uitest::TestBodyWork waiting;
            kv::video::pictureFileQueue().sync([] {});
        }
        pump();
    }
    fs::path recordDir() { return *kv::createLocalRecordDir(); }

    static void writePng(const fs::path& path, QColor colour, QSize size = QSize(64, 36))
    {
        fs::create_directories(path.parent_path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    }
    static void writeText(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // Two cameras' snapshots, a picture directly in the snapshot folder, and recordings:
    // a plain clip, a rotated one named without a dot, a fragmented one cut short, one
    // in a sub-folder, one with an upper-case suffix and one that is not a video.
    void makeFixtureFolders()
    {
        writePng(snapshotDir() / "PU1" / "20150102030405.png", Qt::red);
        writePng(snapshotDir() / "PU2" / "20150102030406.png", Qt::green);
        writePng(snapshotDir() / "top.png", Qt::blue);
        fs::copy_file(clip("testsrc.mp4"), recordDir() / "20150102030405.mp4");
        fs::copy_file(clip("rotated.mp4"), recordDir() / "clipmp4");
        fs::copy_file(clip("fragmented.mp4"), recordDir() / "20150102030407.mp4");
        fs::resize_file(recordDir() / "20150102030407.mp4", fs::file_size(recordDir() / "20150102030407.mp4") / 2);
        fs::create_directories(recordDir() / "sub");
        fs::copy_file(clip("testsrc.mp4"), recordDir() / "sub" / "20150102030408.mp4");
        fs::copy_file(clip("testsrc.mp4"), recordDir() / "clip.MP4");
        writeText(recordDir() / "bad name.mp4", "not a video");
    }

    // Plays `seconds` of the player's clock in 5 ms steps, each taken once the player's
    // decoding queue has caught up: the pacing seen is the player's, whatever the speed
    // of the decoding thread.
    void playFor(ui::MoviePlayerViewController& player, double seconds)
    {
        using namespace std::chrono;
        const auto step = milliseconds(5);
        for (auto left = duration_cast<milliseconds>(duration<double>(seconds)); left.count() > 0; left -= step) {
            ASSERT_TRUE(
                platform::MainQueue::runUntil([&] { return player.decodingCaughtUp(); }, std::chrono::seconds(30)));
            clock_.advance(step);
            pump();
        }
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return player.decodingCaughtUp(); }, std::chrono::seconds(30)));
    }

    // The fixture's services with `delegate` as the application's state.
    kv::ScreenServices storageServices() const
    {
        kv::ScreenServices s = services();
        s.application = delegate.get();
        return s;
    }

    std::unique_ptr<kvtest::FakeApplicationState> delegate;
};

} // namespace storagetest
