// The system settings menu: four rows leading to the file manager, the parameter
// settings, the help page and the about page, each screen opened by its class name.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

namespace kv::shell {

class SystemSettingViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    // The class each row opens; this system has no file manager, so row 0 opens nothing.
    static constexpr const char* kRowClasses[] = {"MediaFileManageController", "SystemParameterSettingViewController",
                                                  "SystemHelpController", "AboutController"};

    SystemSettingViewController();
    ~SystemSettingViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotate() override { return false; }
    unsigned supportedInterfaceOrientations() override;

    void goBack();
    // Opens the row's screen; a row out of range or a class not in this build opens nothing.
    void didSelectRow(int row);

    ui::TableView* aTableView() const { return m_tableView; }
    void setATableView(ui::TableView* table) { m_tableView = table; }

    int numberOfSections(ui::TableView&) override { return 1; }
    int numberOfRows(ui::TableView&, int) override { return 4; }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    QPointer<ui::TableView> m_tableView;
};

} // namespace kv::shell
