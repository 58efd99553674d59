// What the screens read from and ask of the application: the storage category, the
// headphones flag, the platform's resource trees and their generation, the shared
// activity indicator, the clean-up before a disconnect, the sign-out, the sign-in screen
// kept for the whole run and the window. The application's delegate is the one in the
// product; tests give their own.
#pragma once

#include "Platform/UI/Controls.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace omtx2_sdk {
class TDomainInfo;
class TPUResourceInfo;
struct TLogicGroupHead;
} // namespace omtx2_sdk

namespace ui {
class View;
class ViewController;
class Window;
} // namespace ui

namespace kv {

class ApplicationState {
public:
    virtual ~ApplicationState();

    // The state the launch made the process's own (null before a launch and after that
    // state is gone).
    static ApplicationState* current();

    // The storage category the recording screens share.
    virtual int32_t category() const = 0;
    virtual void setCategory(int32_t c) = 0;
    // Whether the sound goes to headphones.
    virtual bool headPhonesOutput() const = 0;
    // Whether the application was opened from a notification (the sign-in screen then
    // signs in by itself).
    virtual bool openaAppByNotice() const = 0;

    // The platform's trees die with its log-out (or the next log-in): whoever logs out
    // forgets them here first, on the main thread, so no list or screen reads a freed node.
    virtual void forgetPlatformTrees() = 0;
    // Counts forgetPlatformTrees: a node taken from the trees under an older count may be
    // freed. Read from any thread.
    uint64_t platformTreeGeneration() const { return m_treeGeneration->load(); }
    // The same count for work handed to another thread, which may run after this state
    // is gone (work handed off runs on at exit): it outlives the state, and moves on once
    // more when the state goes, so such work then reads no node of its trees.
    using TreeGeneration = std::atomic<uint64_t>;
    std::shared_ptr<const TreeGeneration> platformTreeGenerationCounter() const { return m_treeGeneration; }
    // The same count for the thread that signs the platform out: it moves it on there,
    // before the sign-out frees the trees, so a reader that took it before and holds the
    // tree lock sees the change whenever the lists are forgotten on the main thread.
    std::shared_ptr<TreeGeneration> platformTreeGenerationForSignOut() const { return m_treeGeneration; }
    // This state for work that comes back to the main thread later (a posted answer): it
    // finds the state only while the state is there. Lock it on the main thread only.
    std::weak_ptr<ApplicationState> weakState() const { return m_self; }

    // The one activity indicator, shown centred on `view`.
    virtual void showActivityView(ui::View* view, ui::ActivityIndicatorView::Style style) = 0;
    virtual void hideActivityView() = 0;

    // The clean-up before the window returns to the sign-in screen: the session signs out,
    // the trees are forgotten and the account's platform session ends.
    virtual void cleanBeforeDisconnect() = 0;
    // Sign-out as the user confirms it anywhere.
    virtual void signOut() = 0;
    // The sign-in screen kept for the whole run (null before the launch).
    virtual std::shared_ptr<ui::ViewController> signInScreen() const = 0;
    virtual ui::Window* window() const = 0;

    // Roots of the platform's resource trees (owned by the client library, never freed
    // here), shared by the camera list, the recordings and the live video.
    omtx2_sdk::TDomainInfo* g_pDomainInfo = nullptr;
    omtx2_sdk::TLogicGroupHead* m_pLogicGroupHead = nullptr;
    std::vector<void*> g_vctResList;
    std::vector<void*> g_vctLogicgroup;
    omtx2_sdk::TPUResourceInfo* g_pVideoResInfo = nullptr;

protected:
    ApplicationState();
    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    // The launch makes this state the process's own; it stops being so when it resigns
    // or goes.
    void becomeCurrent();
    void resignCurrent();
    // What forgetPlatformTrees does to the count.
    void advancePlatformTreeGeneration() { ++*m_treeGeneration; }

private:
    std::shared_ptr<TreeGeneration> m_treeGeneration = std::make_shared<TreeGeneration>(0);
    // Owns nothing: weak references to it expire when this state goes.
    std::shared_ptr<ApplicationState> m_self;
};

} // namespace kv
