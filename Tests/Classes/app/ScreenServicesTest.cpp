// A screen the registry makes by class name uses the services the application registered
// the screens with, not the process's own: its defaults, its screen maker and its
// application state.
#include "Classes/Storage/StorageController.h"
#include "Classes/app/AppScreens.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/video/SearchResultsManager.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ViewController.h"
#include "Tests/Support/FakeApplicationState.h"
#include "Tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RegisteredServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A screen that wrongly took the process's own defaults writes here, not home.
        platform::Paths::setDataRoot(folder.path() / "data");
        platform::UserDefaults::reloadForTesting();
        ui::Application::shared();
        services.userDefaults = &defaults;
        services.application = &appState;
        services.makeScreen = [this](const std::string& name) -> std::shared_ptr<ui::ViewController> {
            made.push_back(name);
            return std::make_shared<ui::ViewController>();
        };
        kv::app::registerAllScreens(services);
    }
    void TearDown() override
    {
        ui::Application::shared().window().setRootViewController(nullptr);
        platform::MainQueue::runUntilIdle();
        // The factories hold this case's services: the process's own again.
        kv::app::registerAllScreens();
        platform::Paths::setDataRoot({});
        platform::UserDefaults::reloadForTesting();
    }

    kvtest::TempFolder folder{"kv-app-services"};
    platform::UserDefaults defaults{folder.path() / "defaults.plist"};
    kvtest::FakeApplicationState appState;
    std::vector<std::string> made;
    kv::ScreenServices services;
};

TEST_F(RegisteredServices, TheSignInScreenEntersThroughTheRegisteredMakerAndDefaults)
{
    auto login = std::dynamic_pointer_cast<kv::shell::LoginViewController>(
        ui::ViewControllerRegistry::make("LoginViewController"));
    ASSERT_NE(login, nullptr);
    login->enterToMyCamera(ui::Application::shared().window());
    EXPECT_EQ(made, std::vector<std::string>{"MainRootViewController"});
    EXPECT_EQ(defaults.string(kv::shell::kDefaultsAutoLogin).value_or(""), "1");
}

TEST_F(RegisteredServices, TheStorageMenuSetsTheCategoryOnTheRegisteredState)
{
    auto menu = std::dynamic_pointer_cast<kv::storage::StorageController>(
        ui::ViewControllerRegistry::make("StorageController"));
    ASSERT_NE(menu, nullptr);
    menu->enterNextPage(2);
    EXPECT_EQ(appState.category(), kv::video::kStorageCategoryLocalSnapshot);
}

} // namespace
