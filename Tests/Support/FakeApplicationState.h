// The application's state for screens under test, in place of the delegate: it keeps what
// the screens set and counts what they ask. The platform trees are the test's to fill;
// forgetting them clears the roots and moves the generation on, as the delegate does.
#pragma once

#include "Classes/services/ApplicationState.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ViewController.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kvtest {

class FakeApplicationState : public kv::ApplicationState {
public:
    int32_t category() const override { return categoryValue; }
    void setCategory(int32_t c) override { categoryValue = c; }
    bool headPhonesOutput() const override { return headPhones.load(); }
    bool openaAppByNotice() const override { return openedByNotice; }

    void forgetPlatformTrees() override
    {
        g_pDomainInfo = nullptr;
        m_pLogicGroupHead = nullptr;
        g_vctResList.clear();
        g_vctLogicgroup.clear();
        g_pVideoResInfo = nullptr;
        advancePlatformTreeGeneration();
        ++treesForgotten;
    }

    void showActivityView(ui::View* view, ui::ActivityIndicatorView::Style) override
    {
        if (!view)
            return;
        activityShown = true;
        ++activityShows;
    }
    void hideActivityView() override { activityShown = false; }

    void cleanBeforeDisconnect() override
    {
        ++cleanUps;
        if (onCleanBeforeDisconnect)
            onCleanBeforeDisconnect();
    }
    void signOut() override
    {
        ++signOuts;
        if (onSignOut)
            onSignOut();
    }
    std::shared_ptr<ui::ViewController> signInScreen() const override { return signIn ? signIn() : nullptr; }
    ui::Window* window() const override
    {
        return ui::Application::exists() ? &ui::Application::shared().window() : nullptr;
    }

    int32_t categoryValue = 0;
    std::atomic<bool> headPhones{false};
    bool openedByNotice = false;
    std::function<std::shared_ptr<ui::ViewController>()> signIn;
    std::function<void()> onCleanBeforeDisconnect;
    std::function<void()> onSignOut;

    bool activityShown = false;
    int activityShows = 0;
    int treesForgotten = 0;
    int cleanUps = 0;
    int signOuts = 0;
};

} // namespace kvtest
