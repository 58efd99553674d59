// The demonstration run of the application: a picture of the sign-in screen, a sign-in
// with the given account, a picture of the main screen once it has fetched its moments
// and its banner shows the first one, the More menu pushed as the main screen's menu
// button pushes it, a confirmed sign-out and a picture of the sign-in screen it returns
// to, then the end of the process (status 1 when a step did not happen).
#pragma once

#include <QString>

#include <string>

namespace kv::shell {

class DemoDriver {
public:
    DemoDriver(std::string folder, std::string phone, std::string password);
    ~DemoDriver();
    void start();

private:
    void signIn();
    void poll(int remaining);
    void waitForMainScreen(int remaining);
    void openMoreMenu();
    void signOut();
    void checkSignedOut();
    void finish(const char* shot, int status);

    std::string m_folder;
    std::string m_phone;
    std::string m_password;
};

} // namespace kv::shell
