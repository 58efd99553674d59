// A step of account set-up: the school and the class, each row opening the school
// chooser, and "提交", which returns to the start of the navigation stack. The step keeps
// no choice of its own: its rows always read "未选择".
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include "Platform/UI/Button.h"

namespace kv {
class MyCameraUser;
}

namespace kv::shell {

class RegistStudyInfoViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate {
public:
    RegistStudyInfoViewController();
    explicit RegistStudyInfoViewController(ScreenServices services);
    ~RegistStudyInfoViewController() override;

    void viewDidLoad() override;

    void fetchSchoolInfo();
    void showSchoolInfoView(bool showSchoolName);
    void commit();

    ui::TableView* aTableView() const { return m_tableView; }

    int numberOfSections(ui::TableView&) override { return 2; }
    int numberOfRows(ui::TableView&, int) override { return 1; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForFooter(ui::TableView&, int section) override { return section == 1 ? 80 : 20; }
    ui::View* viewForFooter(ui::TableView& table, int section) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    kv::MyCameraUser& user() const;

    ScreenServices m_services;
    QPointer<ui::TableView> m_tableView;
    QPointer<ui::View> m_footer;
    QPointer<ui::Button> m_commitButton;
};

} // namespace kv::shell
