// The order and visibility of the four tab items, kept in "TabBarInfo.plist" of the
// documents folder. Rows are moved by their reorder controls; at least one item stays
// visible. The file is written whenever the screen goes away.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace platform {
class PlistValue;
}

namespace ui {
class Switch;
}

namespace kv::shell {

struct TabItem {
    std::string name; // "PUList", "Logicgroup", "Map" or "Storage"
    bool visible = true;
};

class TabItemEditController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr const char* kFileName = "TabBarInfo.plist";
    static constexpr double kRowHeight = 45;

    ~TabItemEditController() override;

    static std::filesystem::path filePath();
    // The four items in the default order, each visible.
    static std::vector<TabItem> defaultItems();
    // The items a file holds, sorted by their stored "Index" values as those compare
    // (numbers by value before texts, texts as text); then exactly the four known items:
    // an unknown or repeated name is dropped, a missing item is added at the end from the
    // default list. A missing or unreadable file gives the default list.
    static std::vector<TabItem> itemsFromFile(const std::filesystem::path& file);
    // The item's title key and picture.
    static QString titleKey(const std::string& name);
    static QString imageName(const std::string& name);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override;

    void goback();
    void saveIndex();
    // A switch changed: the last visible item cannot be hidden.
    void switchAction(ui::Switch& sender);

    ui::TableView* aTable() const { return m_table; }
    const std::vector<TabItem>& tabBarInfoArray() const { return m_items; }
    // The switch of a row's cell (null when the row has no cell).
    ui::Switch* switchForRow(int row) const;

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_items.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    bool canMoveRow(ui::TableView&, const ui::IndexPath&) override { return true; }
    void moveRow(ui::TableView&, const ui::IndexPath& from, const ui::IndexPath& to) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    ui::EditingStyle editingStyleForRow(ui::TableView&, const ui::IndexPath&) override
    {
        return ui::EditingStyle::None;
    }
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override { table.deselectRow(ip, true); }

private:
    QPointer<ui::TableView> m_table;
    std::vector<TabItem> m_items;
};

} // namespace kv::shell
