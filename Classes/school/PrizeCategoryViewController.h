// Giving a baby a reward ("发奖励"): the reward kinds the web service offers, the first
// chosen in advance; "发放" gives the chosen kind (it stays disabled until a kind is
// chosen) and the screen closes after every attempt, a failure told with its code.
// Opened by class name from the baby detail with the baby.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/views/ScreenReceivers.h"

#include <QPointer>
#include <optional>
#include <vector>

namespace ui {
class ProgressHUD;
}

namespace kv::school {

class PrizeCategoryViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public BabyInfoReceiver {
public:
    static constexpr const char* kTitle = "发奖励";
    static constexpr const char* kIssueButton = "发放";
    static constexpr const char* kExpiry = "1";

    explicit PrizeCategoryViewController(ScreenServices env);
    ~PrizeCategoryViewController() override;

    void setBabyInfo(const model::BabyInfo& baby) override { m_babyInfo = baby; }
    const model::BabyInfo& babyInfo() const { return m_babyInfo; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void issuePrize();
    // The toast of a refused reward.
    static QString failureText(int64_t code);

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_sourceArray.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::PrizeCategory>& sourceArray() const { return m_sourceArray; }
    // The row of the chosen kind, none before the kinds are in.
    std::optional<size_t> selectPrize() const { return m_selectPrize; }
    bool isBusy() const { return m_busy; }

private:
    void updateIssueButton();

    ScreenServices m_env;
    model::BabyInfo m_babyInfo;
    QPointer<ui::TableView> m_table;
    std::vector<model::PrizeCategory> m_sourceArray;
    std::optional<size_t> m_selectPrize;
    bool m_busy = false;
    // The overlay shown while a reward is given, which sits on the container's view: it
    // goes with this screen.
    QPointer<ui::ProgressHUD> m_issueOverlay;
};

} // namespace kv::school
