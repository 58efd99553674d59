// Fakes of the replaceable platform facilities for tests: a photo source that answers
// what the test queued, a camera with a synthetic feed, and a share sheet that records
// its items.
#pragma once

#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/ShareSheet.h"

#include <QPainter>

#include <deque>
#include <memory>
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

} // namespace uitest
