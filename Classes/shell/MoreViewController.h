// The settings menu the main screen's menu button pushes: switch the active baby, change
// the password, choose which moments are shown, the about page and sign-out. The baby
// switch and the moments filter are for parents only.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/views/EditorReceivers.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QStringList>

#include <vector>

namespace platform {
class UserDefaults;
}

namespace kv::model {
class BabyInfoManager;
}

namespace kv::shell {

inline constexpr int kOneBabyAlertTag = 1000;
inline constexpr int kSignOutAlertTag = 1001;

class MoreViewController : public ui::ViewController,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public ui::AlertViewDelegate,
                           public kv::ChangedTextReceiver {
public:
    MoreViewController();
    explicit MoreViewController(ScreenServices services);
    ~MoreViewController() override;

    void viewDidLoad() override;

    // The row actions.
    void switchBabyInfo();
    void modifyPwdViewController();
    void filterSetting();
    void aboutView();
    void loginOut();
    // Not reached from any row: the active baby's details and family, each presented in
    // its own navigation container.
    void showBabyDetail();
    void showFamilyMembers();

    void setChangedText(const QString& text) override;
    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

    ui::TableView* aTableView() const { return m_tableView; }
    const std::vector<QStringList>& textArray() const { return m_textArray; }
    const QStringList& filterArray() const { return m_filterArray; }

    int numberOfSections(ui::TableView&) override { return 3; }
    int numberOfRows(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    platform::UserDefaults& defaults() const;
    kv::model::BabyInfoManager& babyStore() const;
    void presentInNewContainer(const char* className, const std::function<void(ui::ViewController&)>& configure);

    ScreenServices m_services;
    QPointer<ui::TableView> m_tableView;
    std::vector<QStringList> m_textArray;
    QStringList m_filterArray;
};

} // namespace kv::shell
