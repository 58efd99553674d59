// The base of the live video screen's tests: a navigation container on a 320-point
// screen, the screen's own user defaults, and a screen made with a camera and a platform
// login, pushed as the camera list pushes it. Leaving a case waits until the screens'
// request queues are gone.
#pragma once

#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/video/VideoStreamSession.h"
#include "Tests/Support/ScreenFixture.h"

#include <memory>
#include <string>

namespace videotest {

// The text the screens show for a video-platform code.
inline QString errorText(int64_t code)
{
    return QString::fromStdString(kv::ErrorCodeParser::errorDescription(code));
}

using kvtest::toastText;

class VideoScreenTest : public kvtest::ScreenFixture {
protected:
    VideoScreenTest() { screenPreset = ui::ScreenPreset::Phone320x568; }

    void TearDown() override
    {
        screen.reset();
        ScreenFixture::TearDown();
    }

    struct Camera {
        std::string puid = "PU1";
        std::string name = "大门";
        std::string port = "9000";
        std::string epid = "E1";
        bool withResource = true;
    };
    std::shared_ptr<kv::video::VideoPlayViewController> make(const Camera& c)
    {
        kv::ScreenServices e = env;
        e.userDefaults = defaults.get();
        auto s = std::make_shared<kv::video::VideoPlayViewController>(std::move(e));
        if (c.withResource)
            s->setVideoRes(kv::video::MakeCameraResource(c.puid, 0, c.name));
        s->setPlayMode(kv::video::kPlayModeLive);
        s->setHost("127.0.0.1");
        s->setPort(c.port);
        s->setEpid(c.epid);
        s->setUserID("user");
        s->setPwd("secret");
        return s;
    }
    // Pushes the screen (which asks for the stream as its view loads).
    void show(std::shared_ptr<kv::video::VideoPlayViewController> s)
    {
        screen = std::move(s);
        nav->pushViewController(screen, false);
        pump();
    }

    // Until the SDK's side of the stops the screens asked for so far (handed off, never
    // waited for by the screen) has run.
    static void waitForStops()
    {
        uitest::TestBodyWork waiting;
        kv::video::VideoStreamSession::waitForStops();
    }

    // What make() gives each screen besides the defaults (voice capture, and with
    // `appState` the headphones).
    kv::ScreenServices env;
    std::shared_ptr<kv::video::VideoPlayViewController> screen;
};

} // namespace videotest
