// Fakes of the replaceable platform facilities for tests: a photo source that answers
// what the test queued, a camera with a synthetic feed, a share sheet that records its
// items, and the idle timer, sounds and photo album recording what they are told.
#pragma once

#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/DeviceServices.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/ShareSheet.h"

#include <QPainter>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace uitest {

// Answers each request with the next queued answer at once (none queued: keeps the
// request waiting until answer()).
class FakePhotoSource : public ui::PhotoSource {
public:
    struct Script {
        std::deque<std::optional<QStringList>> answers;
        int requests = 0;
        bool lastMultiple = false;
    };
    explicit FakePhotoSource(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    void choose(bool multiple, Done done) override
    {
        ++m_script->requests;
        m_script->lastMultiple = multiple;
        if (m_script->answers.empty()) {
            m_pending = std::move(done);
            return;
        }
        auto answer = m_script->answers.front();
        m_script->answers.pop_front();
        done(answer);
    }

private:
    std::shared_ptr<Script> m_script;
    Done m_pending;
};

// A camera whose live picture is a drawn test card; a capture gives the picture shown.
class FakeCameraDevice : public ui::CameraDevice {
public:
    struct State {
        bool available = true;
        bool running = false;
        int captures = 0;
    };
    explicit FakeCameraDevice(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    bool isAvailable() override { return m_state->available; }
    void start(Frame frame) override
    {
        m_state->running = true;
        m_last = testCard(QSize(640, 960));
        frame(m_last);
    }
    void capture(Captured done) override
    {
        ++m_state->captures;
        done(m_last);
    }
    void stop() override { m_state->running = false; }

    static QImage testCard(const QSize& size)
    {
        QImage img(size, QImage::Format_RGB32);
        QPainter p(&img);
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
        const int w = size.width() / 7 + 1;
        for (int i = 0; i < 7; ++i)
            p.fillRect(i * w, 0, w, size.height(), bars[i]);
        p.fillRect(0, size.height() * 2 / 3, size.width(), size.height() / 3, QColor(0x20, 0x20, 0x20));
        return img;
    }

private:
    std::shared_ptr<State> m_state;
    QImage m_last;
};

// Records the items of every sheet presented. A sheet is "on screen" when the test says
// so (finishPresenting), so a test can tap again while it is still coming up.
class FakeShareSheet : public ui::ShareSheetBackend {
public:
    void present(const QStringList& items, std::function<void()> presented) override
    {
        sheets.push_back(items);
        m_pending.push_back(std::move(presented));
    }
    // Runs the oldest waiting presentation's completion; false when none waits.
    bool finishPresenting()
    {
        if (m_pending.empty())
            return false;
        auto done = std::move(m_pending.front());
        m_pending.pop_front();
        if (done)
            done();
        return true;
    }
    std::vector<QStringList> sheets;

private:
    std::deque<std::function<void()>> m_pending;
};

// The phone services of DeviceServices.h, recording what they are told; install() puts
// all three in place and uninstall() takes them out again.
class FakeDeviceServices {
public:
    struct Record {
        std::mutex mutex; // guards the lists
        std::vector<bool> idleInhibited;
        std::vector<std::filesystem::path> sounds;
        std::vector<QImage> album;
    };

    FakeDeviceServices() { install(); }
    ~FakeDeviceServices() { uninstall(); }

    void install()
    {
        ui::IdleTimer::resetForTesting();
        ui::IdleTimer::setBackend(std::make_shared<Idle>(m_record));
        ui::SystemSound::setBackend(std::make_shared<Sound>(m_record));
        ui::PhotoAlbum::setBackend(std::make_shared<Album>(m_record));
    }
    static void uninstall()
    {
        ui::IdleTimer::resetForTesting();
        ui::SystemSound::setBackend(nullptr);
        ui::PhotoAlbum::setBackend(nullptr);
    }

    std::vector<bool> idleInhibited() const
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->idleInhibited;
    }
    std::vector<std::filesystem::path> sounds() const
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->sounds;
    }
    std::vector<QImage> album() const
    {
        std::lock_guard lock(m_record->mutex);
        return m_record->album;
    }

private:
    struct Idle : ui::IdleTimerBackend {
        explicit Idle(std::shared_ptr<Record> r) : record(std::move(r)) {}
        void setInhibited(bool on) override
        {
            std::lock_guard lock(record->mutex);
            record->idleInhibited.push_back(on);
        }
        std::shared_ptr<Record> record;
    };
    struct Sound : ui::SystemSoundBackend {
        explicit Sound(std::shared_ptr<Record> r) : record(std::move(r)) {}
        void play(const std::filesystem::path& file) override
        {
            std::lock_guard lock(record->mutex);
            record->sounds.push_back(file);
        }
        std::shared_ptr<Record> record;
    };
    struct Album : ui::PhotoAlbumBackend {
        explicit Album(std::shared_ptr<Record> r) : record(std::move(r)) {}
        bool save(const ui::Image& image) override
        {
            std::lock_guard lock(record->mutex);
            record->album.push_back(image.pixels());
            return true;
        }
        std::shared_ptr<Record> record;
    };

    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

} // namespace uitest
