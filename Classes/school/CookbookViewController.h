// The daily cookbook ("每日食谱"): one section per day, newest first, headed by its date
// (today's in orange), four rows per day for the dish types 0, 2, 4 and 6, each a grid of
// photographs. It first shows the 30 days up to today; a pull-down asks for them again
// and scrolling past the bottom fetches the week before the oldest day shown, merged into
// the days shown. A tapped dish opens the dish overlay over the navigation area. Opened
// by class name from the main menu.
#pragma once

#include "Classes/school/CookbookCell.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/AutoLoadMoreTableViewController.h"

#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SerialQueue;
} // namespace platform

namespace kv::school {

class CookbookViewController : public AutoLoadMoreTableViewController, public CookbookCellDelegate {
public:
    static constexpr const char* kTitle = "每日食谱";
    static constexpr double kHeaderHeight = 25;
    static constexpr uint32_t kTodayColour = 0xFF9731;
    static constexpr uint32_t kDayColour = 0x62C0F7;
    static constexpr int kRowsPerDay = 4;
    static constexpr const char* kNoDay = "0000-00-00 00:00:00";

    explicit CookbookViewController(ScreenServices env);
    ~CookbookViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The days from 30 days before today up to today.
    void refresh() override;
    // The week before the oldest day shown; false while one is loading.
    bool loadMoreScrollTotop() override;
    std::optional<bool> shouldLoadMoreMessagesScrollToBottom() override { return true; }
    // Rebuilds the day list from the days kept and ends paging when the oldest day is
    // the one paged from before.
    void fillSortMoments();
    void activeBabyChanged();
    void loadCookDetail(const model::CookbookInfo& dish) override;

    // The query arguments of the client kind: {baby index, school index}.
    std::pair<std::string, std::string> queryOwner() const;

    // Table.
    int numberOfSections(ui::TableView&) override { return static_cast<int>(m_dateKeys.size()); }
    int numberOfRows(ui::TableView&, int) override { return kRowsPerDay; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override;
    double heightForHeader(ui::TableView&, int) override { return kHeaderHeight; }
    ui::View* viewForHeader(ui::TableView&, int section) override;
    void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<std::string>& dateKeys() const { return m_dateKeys; }
    const CookbookDic& localCookbooks() const { return m_localCookbooks; }
    const std::optional<std::string>& lastRecordDate() const { return m_lastRecordDate; }
    void setLastRecordDate(std::optional<std::string> day) { m_lastRecordDate = std::move(day); }
    // The header text of a day ("MM-dd" and the short weekday) and whether it is today.
    static QString headerText(const std::string& day);
    static bool isToday(const std::string& day);
    // Queries sent and not yet applied (tests wait for none).
    int pendingQueries() const { return m_pending; }

private:
    MyCameraUser& user() const;
    const std::vector<model::CookbookInfo>* dishesFor(const ui::IndexPath& ip) const;
    // Runs one query on the screen's queue and applies its result on the main queue.
    void query(const std::string& from, const std::string& to, bool merge);

    ScreenServices m_env;
    QPointer<ui::TableView> m_table;
    CookbookDic m_localCookbooks;
    std::vector<std::string> m_dateKeys;
    std::optional<std::string> m_lastRecordDate;
    bool m_observing = false;
    int m_pending = 0;
    // Refreshes and load-mores run one after the other here, so two queries never
    // change the session's cookbook cache at once.
    std::unique_ptr<platform::SerialQueue> m_queue;
};

} // namespace kv::school
