// A fresh data root with a manager of access-point entries over it: the server on a
// loopback port of the test's own, service discovery through the fake, the host's
// interfaces as the test says.
#pragma once

#include "Classes/shell/apn/LTAPN.h"
#include "Classes/shell/apn/LTAPNManager.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Tests/Platform/Net/FakeServiceDiscovery.h"
#include "Tests/Platform/Net/QtTlsForTests.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/Loopback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kv::shell::test {

namespace fs = std::filesystem;

struct EntryTexts {
    EntryTexts(APNText code = std::nullopt, APNText summary = std::nullopt, APNText username = std::nullopt,
               APNText password = std::nullopt, APNText host = std::nullopt, std::uint64_t port = 0)
        : code(std::move(code)), summary(std::move(summary)), username(std::move(username)),
          password(std::move(password)), host(std::move(host)), port(port)
    {}
    APNText code, summary, username, password, host;
    std::uint64_t port;
};

inline std::shared_ptr<LTAPN> makeEntry(const EntryTexts& t)
{
    auto apn = std::make_shared<LTAPN>();
    apn->code = t.code;
    apn->summary = t.summary;
    apn->username = t.username;
    apn->password = t.password;
    apn->host = t.host;
    apn->port = t.port;
    return apn;
}

inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class APNFixture : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        nettest::useTlsWithoutOpenSsl();
        settings.port = kvtest::unusedPort();
        makeManager();
    }
    void TearDown() override
    {
        manager.reset();
        UiTest::TearDown();
    }

    // A new manager (as at the next start of the process) with the current settings.
    void makeManager()
    {
        manager.reset();
        LTAPNManager::Environment env;
        env.settings = settings;
        env.discovery = &discovery;
        env.interfaces = [this] { return interfaces; };
        manager = std::make_unique<LTAPNManager>(std::move(env));
    }

    fs::path docs() const { return platform::Paths::documentsDir(); }
    fs::path listFile() const { return docs() / "APNs.plist"; }
    fs::path profileOf(const std::string& uuid) const { return docs() / "configs" / (uuid + ".mobileconfig"); }

    // The list file cannot be written: a folder stands in its place (this holds for
    // root too, whom permission bits do not stop).
    void blockListFile()
    {
        std::error_code ec;
        fs::remove(listFile(), ec);
        fs::create_directories(listFile() / "blocked", ec);
        ASSERT_TRUE(fs::is_directory(listFile()));
    }

    platform::PlistArray storedList() const
    {
        const platform::PlistFileResult r = platform::readPropertyListFile(listFile());
        EXPECT_EQ(r.status, platform::PlistFileStatus::Loaded) << r.error;
        return r.value.array() ? *r.value.array() : platform::PlistArray{};
    }

    LTAPNManager::Settings settings;
    std::vector<platform::InterfaceAddress> interfaces{{"lo", "127.0.0.1", true, true},
                                                       {"eth0", "10.1.2.3", true, false}};
    nettest::FakeServiceDiscovery discovery;
    std::unique_ptr<LTAPNManager> manager;
};

} // namespace kv::shell::test
