// The punch screen: records one arrival or departure of the active baby, punched by one
// of the baby's family members or, with none chosen, by the signed-in user. The main
// screen opens it by class name; after a recorded punch it posts kPunchSuccess and
// closes.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

namespace kv::school {

class PunchViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kClassName = "PunchViewController";
    static constexpr const char* kPunchingText = "正在打卡，请稍后...";
    static constexpr const char* kPunchedText = "打卡成功";
    static constexpr const char* kNoBabyText = "没有宝宝信息，无法打卡";
    // How long the success stays on the overlay.
    static constexpr double kSuccessSeconds = 2.0;

    explicit PunchViewController(ScreenServices env);
    ~PunchViewController() override;

    void viewDidLoad() override;
    void loadContacts();
    // The "确定" button.
    void commitPunchInfo();

    int numberOfSections(ui::TableView&) override { return 2; }
    int numberOfRows(ui::TableView&, int section) override;
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override;
    QString titleForHeader(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::PersonInfo>& contactrs() const { return m_contactrs; }
    int64_t direct() const { return m_direct; }
    int64_t selectIndex() const { return m_selectIndex; }

private:
    struct Pause;

    ScreenServices m_env;
    QPointer<ui::TableView> m_table;
    std::vector<model::PersonInfo> m_contactrs;
    int64_t m_direct = 0;
    int64_t m_selectIndex = -1;
    // Ends the success pause early when the screen goes.
    std::shared_ptr<Pause> m_pause;
};

} // namespace kv::school
