// The base of the live video screen's tests: a navigation container on a 320-point
// screen, the screen's own user defaults, and a screen made with a camera and a platform
// login, pushed as the camera list pushes it. Leaving a case waits until the screens'
// request queues are gone.
#pragma once

#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <memory>
#include <string>

namespace videotest {

// The text the screens show for a video-platform code.
inline QString errorText(int64_t code)
{
    return QString::fromStdString(kv::ErrorCodeParser::errorDescription(code));
}

// The toast on screen, empty when none.
inline QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    return t && t->label() ? t->label()->text() : QString();
}

class VideoScreenTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone320x568);
        defaults = std::make_unique<platform::UserDefaults>(root_ / "defaults.plist");
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app().window().setRootViewController(nav);
        pump();
    }
    void TearDown() override
    {
        screen.reset();
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        {
            // The screens are gone: waiting for the work they handed off is the fixture's.
            uitest::TestBodyWork ending;
            platform::SerialQueue::waitForDestroyed();
        }
        UiTest::TearDown();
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
        kv::video::VideoPlayViewController::Environment e = env;
        e.defaults = defaults.get();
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

    std::unique_ptr<platform::UserDefaults> defaults;
    // What make() gives each screen besides the defaults (voice capture, headphones).
    kv::video::VideoPlayViewController::Environment env;
    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<kv::video::VideoPlayViewController> screen;
};

} // namespace videotest
