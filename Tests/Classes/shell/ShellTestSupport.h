// A signed-out application on the screen fixture (offscreen, virtual time, a fresh data
// root), with a session pointed at the stand-in web service and the shell's accounts.
#pragma once

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Paths.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/ScreenFixture.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::shell::test {

inline constexpr const char* kTeacherPhone = "13800000001";
inline constexpr const char* kTeacherPassword = "teach-pw";
inline constexpr const char* kOtherTeacherPhone = "13800000002";
inline constexpr const char* kParentPhone = "13900000006";
inline constexpr const char* kHeadMasterPhone = "13700000002";
inline constexpr const char* kSharedPassword = "pw123";

#ifdef KV_SHELL_TEST_SCREENSHOTS
// Every case of a program built with the shell's test folders reads the build's resources
// and writes its pictures where that program's build says, whatever the environment says.
// Here, in the sources of each program, as the support library is shared by programs whose
// pictures go to different folders.
struct ShellTestFolders {
    ShellTestFolders()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("KV_RESOURCES_DIR", KV_SHELL_TEST_RESOURCES);
        qputenv("KV_SCREENSHOT_DIR", KV_SHELL_TEST_SCREENSHOTS);
        platform::Paths::setResourcesDir(KV_SHELL_TEST_RESOURCES);
    }
};
inline const ShellTestFolders g_shellTestFolders;
#endif

// The text of the toast on screen (empty when none).
QString toastText();
void dismissToast();

// The stand-in's accounts of the shell's tests: the teachers, the parent and the head
// teacher above.
void addShellAccounts(standin::WebService& web);

// The shell's fixture is header-only where it builds on the UI test base, whose settings
// each test program gives.
class ShellFixture : public kvtest::SignedInScreenFixture {
protected:
    ShellFixture()
    {
        deviceIdentifier = "test-device";
        withStores = true;
    }

    void SetUp() override
    {
        SignedInScreenFixture::SetUp();
        if (HasFatalFailure()) return;
        addShellAccounts(web);
        kv::web::WebErrorCodeParser::intCode2DescParser();
    }

    void TearDown() override
    {
        signInScreen.reset();
        SignedInScreenFixture::TearDown();
    }

    // A sign-in screen over this fixture's session; `networkUp` is what its check answers.
    // It enters makeMain()'s main screen.
    std::shared_ptr<LoginViewController> makeLogin();
    // A main screen over this fixture's session, baby store and moments (the client kind
    // `kind`, else the build's); its sign-out ends the session and shows `signInScreen`.
    std::shared_ptr<MainRootViewController> makeMain(std::optional<int64_t> kind = std::nullopt);
    // Taps the sign-in button and waits until the answer has been applied.
    void signIn(LoginViewController& login, const std::string& phone, const std::string& password);
    // Runs the main queue until `pred` holds (real-time limit 10 s).
    static bool runUntil(const std::function<bool()>& pred) { return eventually(pred); }

    // The virtual clock's wall time: the local time `wallTime` ("yyyy-MM-dd HH:mm:ss");
    // called before SetUp.
    void startClockAt(const char* wallTime);

    // The fixture's data root.
    const std::filesystem::path& root = root_;
    // The session's baby store (StandinSession's `babies`), by the name the shell's tests use.
    std::unique_ptr<kv::model::BabyInfoManager>& babyStore = babies;
    std::shared_ptr<ui::ViewController> signInScreen;
    bool networkUp = true;
    int networkChecks = 0;
};

} // namespace kv::shell::test
