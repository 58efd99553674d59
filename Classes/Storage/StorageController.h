// The storage menu: platform recordings, local recordings, local snapshots. A choice
// writes the storage category on the application delegate and opens the camera list
// (platform recordings, without live preview) or the result list of that category.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <optional>

namespace kv::shell {
class AppDelegate;
}

namespace kv::storage {

class StorageController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    struct Environment {
        kv::shell::AppDelegate* app = nullptr; // null: the application's delegate
    };

    StorageController();
    explicit StorageController(Environment env);
    ~StorageController() override;

    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() override;

    void enterNextPage(int row);
    void goBack();
    void outgoing() {}

    ui::TableView* tableView() const { return m_table; }
    std::optional<ui::IndexPath> selectedPath() const { return m_selectedPath; }

    int numberOfRows(ui::TableView&, int) override { return 3; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override;
    void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    kv::shell::AppDelegate* app() const;

    Environment m_env;
    ui::TableView* m_table = nullptr;
    std::optional<ui::IndexPath> m_selectedPath;
};

} // namespace kv::storage
