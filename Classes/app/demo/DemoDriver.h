// The demonstration run of the application: a picture of the sign-in screen, a sign-in
// with the given account, a picture of the main screen once it has fetched its moments
// and its banner shows the first one, the further steps the application adds (each ends
// with a picture of its own), the More menu pushed as the main screen's menu button
// pushes it, a confirmed sign-out and a picture of the sign-in screen it returns to, then
// the end of the process: status 0 when every step reached what it shows. At the end it
// prints the process's resident memory at the sign-in screen and while the live video
// played (taken with the step's picture "04-live-video").
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app::demo {

class DemoDriver {
public:
    static constexpr const char* kLiveVideoShot = "04-live-video";

    // A step after the sign-in, on the main thread: it calls `done` once, with the name of
    // its picture and whether it reached what it shows.
    using Done = std::function<void(const char* shot, bool ok)>;
    using Step = std::function<void(Done done)>;

    DemoDriver(std::string folder, std::string phone, std::string password);
    ~DemoDriver();
    void addStep(Step step) { m_steps.push_back(std::move(step)); }
    void start();

private:
    void signIn();
    void poll(int remaining);
    void waitForMainScreen(int remaining);
    void openMoreMenu();
    void signOut();
    void checkSignedOut();
    void runStep(std::size_t index);
    void shot(const char* name);
    void finish(const char* shot, int status);

    std::string m_folder;
    std::string m_phone;
    std::string m_password;
    std::vector<Step> m_steps;
    std::optional<double> m_signInResident;
    std::optional<double> m_liveResident;
};

} // namespace kv::app::demo
