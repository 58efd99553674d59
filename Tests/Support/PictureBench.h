// What the benches that time a picture's opening share (run by hand, offscreen): a hold
// on the picture queue, the main queue run until a condition holds, a frame of the window
// drawn, and a picture as a camera makes one.
#pragma once

#include "Classes/views/OriginalPicture.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Screenshot.h"
#include "Tests/Support/PhotoLike.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

namespace benchsupport {

// Holds the picture queue from now until release(): what a tap hands it waits there.
class PictureQueueGate {
public:
    PictureQueueGate()
    {
        kv::pictureQueue().async([open = m_open.get_future().share()] { open.wait(); });
    }
    ~PictureQueueGate() { release(); }
    PictureQueueGate(const PictureQueueGate&) = delete;
    PictureQueueGate& operator=(const PictureQueueGate&) = delete;
    void release()
    {
        if (!m_released)
            m_open.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_open;
    bool m_released = false;
};

// Runs the main queue and Qt's events until `done` holds (at most 10 s).
inline bool settle(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::MainQueue::runUntilIdle();
    }
    return true;
}

// Draws the window once, as a frame of the screen.
inline void drawScreen()
{
    ui::Window& window = ui::Application::shared().window();
    ui::renderView(&window, window.devicePixelRatioF());
}

// A picture of `width` × `height` as a camera makes one: detail in every part, which is
// what makes a PNG or a JPEG slow to decode.
inline QImage cameraPicture(int width, int height)
{
    return kvtest::photoLike(width, height);
}

} // namespace benchsupport
