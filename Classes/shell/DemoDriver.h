// The demonstration run of the application: a picture of the sign-in screen, a sign-in
// with the given account, a picture of what follows, the More menu pushed as the main
// screen's menu button pushes it, a confirmed sign-out and a picture of the sign-in screen
// it returns to, then the end of the process.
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
    void openMoreMenu();
    void signOut();
    void checkSignedOut();
    void finish(const char* shot, int status);

    std::string m_folder;
    std::string m_phone;
    std::string m_password;
};

} // namespace kv::shell
