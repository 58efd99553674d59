// The storage menu: platform recordings, local recordings, local snapshots. A choice
// writes the storage category on the application delegate and opens the camera list
// (platform recordings, without live preview) or the result list of that category.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <optional>

namespace kv {
class ApplicationState;
}

namespace kv::storage {

class StorageController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    StorageController();
    explicit StorageController(ScreenServices services);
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
    kv::ApplicationState* app() const;

    ScreenServices m_services;
    ui::TableView* m_table = nullptr;
    std::optional<ui::IndexPath> m_selectedPath;
};

} // namespace kv::storage
