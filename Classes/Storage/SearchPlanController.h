// The search plan: a start time, an end time and a video input of the platform's
// resource tree, opening the result list for that window. The list of tree nodes it
// offers (entry 0 the root) is filled by nothing in the application; a test sets it.
#pragma once

#include "Classes/video/NSResObect.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

namespace omtx2_sdk {
class CCSearch;
}

namespace kv::storage {

using kv::video::NSResObect;

class SearchPlanController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kPickerSeconds = 0.15;

    SearchPlanController();
    ~SearchPlanController() override;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() override { return ui::kOrientationMaskPortrait; }

    void handleTap();
    void goBack();
    void loadSelectDate(ui::DatePicker& picker);
    void showDatePopover(const QRectF& rect, int64_t time);
    void animatePicker(bool show, int64_t time);
    static QString formatTime(int64_t seconds);
    void fetchResource();
    void GetAllResListInfo();

    // The tree nodes to offer (entry 0 the root): nothing in the application sets them.
    void setVctRes(std::vector<omtx2_sdk::TPUResourceInfo*> nodes) { m_vctRes = std::move(nodes); }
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
};

} // namespace kv::storage
