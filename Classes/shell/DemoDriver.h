// The demonstration run of the application: a picture of the sign-in screen, a sign-in
// with the given account, a picture of what follows, then the end of the process.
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
    void finish(const char* shot, int status);

    std::string m_folder;
    std::string m_phone;
    std::string m_password;
};

} // namespace kv::shell
