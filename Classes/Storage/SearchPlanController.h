// The search plan: a start time, an end time and a video input of the platform's
// resource tree, opening the result list for that window. The tree nodes it offers
// (entry 0 the root) are read from the video platform as a request to the platform
// service (the school's platform login fetched first on the screen's fetch queue): the
// root domain, then every domain's devices with their resources, depth first, signing in
// with the school's platform login first unless that login's session of this account is
// open. Leaving the plan signs that session out in the background.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/video/NSResObect.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace omtx2_sdk {
class CCSearch;
}

namespace kv {
class ApplicationState;
}

namespace kv::storage {

using kv::video::NSResObect;

class SearchPlanController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kPickerSeconds = 0.15;
    // Domains below this depth are not read (a platform's tree is a few levels deep).
    static constexpr int kMaxDomainDepth = 16;

    // The platform's tree as the screen offers it: entry 0 the root, then depth first
    // each domain's devices, each followed by its resources, then its sub-domains.
    struct TreeRead {
        int result = 0;
        omtx2_sdk::TDomainInfo* root = nullptr;
        std::vector<omtx2_sdk::TPUResourceInfo*> nodes;
        // The walk ended early: `wanted` said no before a query.
        bool stopped = false;
    };
    // Blocking: the platform's queries on the caller's thread (a platform session must be
    // open). Before each query it asks `wanted` (when given) and stops once it says no.
    static TreeRead readPlatformTree(const std::function<bool()>& wanted = {});

    SearchPlanController();
    explicit SearchPlanController(ScreenServices services);
    ~SearchPlanController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() override { return ui::kOrientationMaskPortrait; }

    void handleTap();
    // Pops the plan and signs its platform session out (in the background).
    void goBack();
    void loadSelectDate(ui::DatePicker& picker);
    void showDatePopover(const QRectF& rect, int64_t time);
    void animatePicker(bool show, int64_t time);
    static QString formatTime(int64_t seconds);
    void fetchResource();
    void GetAllResListInfo();

    // Tree nodes to offer (entry 0 the root) instead of reading the platform's tree.
    void setVctRes(std::vector<omtx2_sdk::TPUResourceInfo*> nodes)
    {
        m_vctRes = std::move(nodes);
        m_vctResGiven = true;
    }
    const std::vector<omtx2_sdk::TPUResourceInfo*>& vctRes() const { return m_vctRes; }
    // Whether the last read found no camera to offer (said once, as a toast).
    bool nothingToOffer() const { return m_nothingToOffer; }
    // Whether the last load's tree was dropped twice (the platform's trees changed under
    // the read and again under the read that followed), which the plan says as a toast.
    bool listUnread() const { return m_listUnread; }
    // The code of the platform sign-in or tree query that left the list empty (0: none).
    int failure() const { return m_failure; }
    const std::vector<NSResObect>& resoureArray() const { return m_resoureArray; }
    int64_t startTime() const { return m_startTime; }
    int64_t endTime() const { return m_endTime; }
    void setStartTime(int64_t t) { m_startTime = t; }
    void setEndTime(int64_t t) { m_endTime = t; }
    int selectRow() const { return m_selectRow; }
    ui::TableView* tableView() const { return m_table; }
    ui::Button* button() const { return m_button; }
    ui::PopoverController* popoverController() const { return m_popover.get(); }
    ui::View* backgroundView() const { return m_backgroundView; }
    ui::DatePicker* picker() const { return m_picker; }
    bool loading() const { return m_loading; }

    int numberOfSections(ui::TableView&) override { return 3; }
    int numberOfRows(ui::TableView&, int section) override;
    QString titleForHeader(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    static std::vector<NSResObect> buildItems(const std::vector<omtx2_sdk::TPUResourceInfo*>& nodes);
    kv::ApplicationState* app() const;
    void takeTree(TreeRead read);
    // The load under way ends: the indicator goes and the table takes touches again.
    void endLoad();
    // Empties the lists when the platform's trees were forgotten since they were read.
    void dropForgottenTree();
    // The plan is left: the trees forgotten, its account's platform session signed out in
    // the background.
    void signOutOfPlatform();

    ScreenServices m_services;
    // The application's account the plan was opened under (the platform service's).
    uint64_t m_account = 0;
    bool m_signedOut = false;
    // Whether the load under way is still wanted, read by its request on the platform's
    // queue.
    std::shared_ptr<std::atomic<bool>> m_loadWanted;
    bool m_vctResGiven = false;
    bool m_nothingToOffer = false;
    uint64_t m_treeGeneration = 0;
    ui::TableView* m_table = nullptr;
    ui::Button* m_button = nullptr;
    ui::DatePicker* m_picker = nullptr;
    std::unique_ptr<ui::PopoverController> m_popover;
    QPointer<ui::View> m_backgroundView;
    ui::View* m_navBar = nullptr;
    int64_t m_startTime = 0;
    int64_t m_endTime = 0;
    int m_selectRow = -1;
    std::vector<NSResObect> m_resoureArray;
    std::vector<NSResObect> m_videoArray;
    std::vector<omtx2_sdk::TPUResourceInfo*> m_vctRes;
    omtx2_sdk::CCSearch* m_pSearch = nullptr; // never set
    omtx2_sdk::TPUInfo* m_pPU = nullptr;      // never set
    int m_animation = 0;
    bool m_loading = false;
    // Numbers the loads: an answer for an earlier one is dropped.
    uint64_t m_load = 0;
    // A load was dropped because another screen covered this one.
    bool m_loadCut = false;
    // The load under way reads again after a read dropped because the trees changed.
    bool m_readAgain = false;
    bool m_listUnread = false;
    int m_failure = 0;
};

} // namespace kv::storage
