// The rewards given within a period counted back from today ("宝宝奖励"): all babies'
// (from the roster's "红花统计") or one baby's (from the baby detail), grouped by baby
// name, reward time or reward kind. The right bar button names the period and opens the
// period picker; a query runs at the first appearance and after every pick.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/views/EditorReceivers.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/Controls.h"

#include <QPointer>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::school {

// Rewards by a group key, the groups in the order their first reward came.
struct PrizeGroups {
    std::vector<std::string> keys;
    std::map<std::string, std::vector<model::Prize>> rewards;
    void add(const std::string& key, const model::Prize& prize);
    void clear();
};

class BabyPrzeListViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public ChangedDateReceiver,
                                   public PrizeListReceiver {
public:
    static constexpr const char* kTitle = "宝宝奖励";
    static constexpr double kHeaderHeight = 25;
    static constexpr double kRowHeight = 55;

    explicit BabyPrzeListViewController(ScreenServices env);
    ~BabyPrzeListViewController() override;

    void setShowAllBabyPrizes(bool all) override { m_showAllBabyPrizes = all; }
    void setMembers(const std::vector<model::BabyInfo>& members) override { m_members = members; }
    void setPrizes(const std::optional<std::vector<model::Prize>>& prizes) override
    {
        m_prizes = prizes.value_or(std::vector<model::Prize>{});
    }
    void setChangedDate(const QString& value) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void queryPrize();
    void reCountPrize();
    std::optional<model::BabyInfo> babyForIndex(const model::Text& index) const;
    void staModeSetting();
    void selectDate();
    // The start date the query sends: queryDate days before now, "yyyy-MM-dd".
    std::string startDate() const;

    int numberOfSections(ui::TableView&) override;
    int numberOfRows(ui::TableView&, int section) override;
    double heightForHeader(ui::TableView&, int) override { return kHeaderHeight; }
    ui::View* viewForHeader(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    ui::SegmentedControl* segmentcontrol() const { return m_segment; }
    const std::shared_ptr<ui::BarButtonItem>& selectButton() const { return m_selectButton; }
    const std::vector<model::Prize>& prizes() const { return m_prizes; }
    bool showAllBabyPrizes() const { return m_showAllBabyPrizes; }
    const std::vector<model::BabyInfo>& members() const { return m_members; }
    const PrizeGroups* selectDic() const { return m_selectDic; }
    int queryDate() const { return m_queryDate; }
    bool needRefresh() const { return m_needRefresh; }
    bool isBusy() const { return m_busy; }
    int queryCount() const { return m_queries; }

private:
    ScreenServices m_env;
    bool m_showAllBabyPrizes = false;
    std::vector<model::BabyInfo> m_members;
    std::vector<model::Prize> m_prizes;
    QPointer<ui::TableView> m_table;
    ui::SegmentedControl* m_segment = nullptr;
    std::shared_ptr<ui::BarButtonItem> m_selectButton;
    PrizeGroups m_nameDic, m_dayDic, m_prizeTypeDic;
    const PrizeGroups* m_selectDic = nullptr;
    QStringList m_textArray;
    QStringList m_dayArray;
    int m_queryDate = 30;
    bool m_needRefresh = true;
    bool m_busy = false;
    int m_queries = 0;
};

} // namespace kv::school
