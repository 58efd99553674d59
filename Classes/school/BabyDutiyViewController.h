// The weekly attendance of one baby: a week at a time (the current week up to today, or
// an earlier week in full), one section per day with its punches, who punched, when and
// in which direction. The baby detail presents it; the baby safety screen shows it as
// its "安全接送" page.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/DutyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::school {

class BabyDutiyViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public kv::BabyInfoReceiver {
public:
    static constexpr const char* kClassName = "BabyDutiyViewController";
    static constexpr const char* kNoPunchText = "没有打卡信息";
    static constexpr int kPunchLabelTag = 1010;

    explicit BabyDutiyViewController(ScreenServices env);
    ~BabyDutiyViewController() override;

    void setBabyInfo(const model::BabyInfo& baby) override { m_babyInfo = baby; }
    const std::optional<model::BabyInfo>& babyInfo() const { return m_babyInfo; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The days of the week `weeksBack` weeks before this one ("yyyy-MM-dd", oldest
    // first): Monday to today with `thisWeek`, else Monday to Sunday. `todayNumber` is
    // today's place in its week (Monday 1 ... Sunday 7). Days are calendar days in the
    // phone's zone, so a week across a change of daylight saving time still has seven.
    static std::vector<std::string> getWeekDateDetail(int64_t weeksBack, int64_t todayNumber, bool thisWeek);
    // Today's place in its week in the phone's zone, Monday 1 ... Sunday 7.
    static int64_t weekdayNumberToday();
    // "yyyy-MM-dd EEE" with the short weekday of the phone's language.
    static QStringList changeTimeDateModel(const std::vector<std::string>& days);
    // The punches of the day of `section`, in the list's order.
    std::vector<model::DutyInfo> getSectionDutiy(int section) const;

    void lastWeekButtouAction();
    void thisWeekButtonAction();
    void nextWeekButtonAction();
    void cancel();
    void activeBabyChanged();
    void refreshAndHUD(int64_t weeksBack, bool thisWeek);

    int numberOfSections(ui::TableView&) override { return static_cast<int>(m_weekDateTime.size()); }
    int numberOfRows(ui::TableView&, int section) override;
    ui::View* viewForHeader(ui::TableView& table, int section) override;
    double heightForHeader(ui::TableView&, int) override { return 22; }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return 60; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    ui::Button* lastWeekButton() const { return m_lastWeek; }
    ui::Button* thisWeekButton() const { return m_thisWeekButton; }
    ui::Button* nextWeekButton() const { return m_nextWeek; }
    int weekNumber() const { return m_weekNumber; }
    bool thisWeek() const { return m_thisWeek; }
    int64_t todayNumber() const { return m_todayNumber; }
    const std::vector<std::string>& weekDateTime() const { return m_weekDateTime; }
    const std::optional<std::vector<model::DutyInfo>>& dutyArray() const { return m_dutyArray; }
    const std::map<std::string, model::PersonInfo>& familyDic() const { return m_familyDic; }

private:
    // What a load brings back from the overlay's thread.
    struct Loaded {
        std::vector<std::string> days;
        std::vector<model::DutyInfo> duty;
        std::optional<std::vector<model::PersonInfo>> family;
    };
    // Loads the week the buttons describe (and the family with `family`) under the
    // overlay labelled `label`, then shows it.
    void load(const QString& label, int64_t weeksBack, bool thisWeek, bool family);
    void apply(Loaded& loaded);

    ScreenServices m_env;
    std::optional<model::BabyInfo> m_babyInfo;
    QPointer<ui::TableView> m_table;
    QPointer<ui::Button> m_lastWeek;
    QPointer<ui::Button> m_thisWeekButton;
    QPointer<ui::Button> m_nextWeek;
    int m_weekNumber = 0;
    bool m_thisWeek = false;
    int64_t m_todayNumber = 0;
    std::vector<std::string> m_weekDateTime;
    std::optional<std::vector<model::DutyInfo>> m_dutyArray;
    std::map<std::string, model::PersonInfo> m_familyDic;
};

} // namespace kv::school
