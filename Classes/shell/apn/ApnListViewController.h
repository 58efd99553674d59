// The list of access-point entries, presented from the sign-in screen: a warning header,
// one row per entry (its name), an add button and a cancel button.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <optional>
#include <string>

namespace kv::shell {

class LTAPNManager;

class ApnListViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kNotice = "注意：一旦安装了APN配置文件，请务必在不需要的时候移除掉。步骤：点击已安装的"
                                           "配置文件，选择“安装”跳转到设置界面，删除。";

    ApnListViewController();
    explicit ApnListViewController(ScreenServices services);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Dismisses the presented list.
    void cancel();
    // Opens the form for a new entry.
    void addApnConfig();

    ui::TableView* aTableView() const { return m_tableView; }

    int numberOfRows(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForHeader(ui::TableView&, int section) override { return section == 0 ? 150 : 44; }
    ui::View* viewForHeader(ui::TableView&, int section) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    LTAPNManager& manager() const;
    void openForm(const std::optional<std::string>& uuid);

    ScreenServices m_services;
    ui::TableView* m_tableView = nullptr;
    QPointer<ui::Label> m_header;
};

} // namespace kv::shell
