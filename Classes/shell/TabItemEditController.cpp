/*
 * Loads, edits and saves the order and visibility of the tab items listed in kKnownItems.
 * viewDidLoad fills m_items from the property list file through itemsFromFile and shows one row
 * per item in a table that is always in editing mode. moveRow mirrors each drag into m_items, and
 * switchAction mirrors each switch while refusing to hide the last visible item. saveIndex writes
 * m_items back in their current order, from goback and from viewWillDisappear. kKnownItems alone
 * decides which names are accepted, their title keys and images, and the default order.
 */
#include "Classes/shell/TabItemEditController.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>

namespace kv::shell {

namespace {
// Tag passed with every warning this controller logs.
constexpr const char* kTabItemEditTag = "TabItemEditController";
// The same identifier is used to create cells and to dequeue them, so reused cells come back as
// TabItemCell.
const QString kTabItemEditCellIdentifier = QStringLiteral("UserLoginIdentifier");

struct KnownItem {
    const char* name;
    const char* titleKey;
    const char* image;
};
// Array order is the default tab order that defaultItems copies and that fills in items missing
// from the file.
constexpr KnownItem kKnownItems[] = {
    {"PUList", "video_preview", "Item_Preview.png"},
    {"Logicgroup", "logic_group", "Item_Logicgroup.png"},
    {"Map", "emap", "Item_Emap.png"},
    {"Storage", "storage", "Item_Storage.png"},
};

// Linear search by exact name; a name not in the table gives null, which titleKey and imageName
// turn into an empty QString and itemsFromFile uses to drop the entry.
const KnownItem* known(const std::string& name)
{
    for (const KnownItem& k : kKnownItems) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

// A row of the editor: the item's switch lives in the cell.
class TabItemCell : public ui::TableViewCell {
public:
    TabItemCell() : ui::TableViewCell(Style::Subtitle, kTabItemEditCellIdentifier)
    {
        m_switch = new ui::Switch(QRectF(200, 8, 80, 25), contentView());
    }
    ui::Switch* itemSwitch() const { return m_switch; }

private:
    ui::Switch* m_switch;
};

// An "Index" as stored: a number, a text, or nothing.
using StoredIndex = std::variant<std::monostate, int64_t, std::string>;

// Tries text first, so a stored "3" stays text and compares as text; a real is truncated toward
// zero (2.9 gives 2, -1.5 gives -1); any other value counts as no index.
StoredIndex storedIndex(const platform::PlistValue* v)
{
    if (!v) return {};
    if (const std::string* s = v->string()) return *s;
    if (auto i = v->integer()) return *i;
    if (auto r = v->real()) return static_cast<int64_t>(*r);
    return {};
}

// Numbers by value, then texts as text, then items without an index.
bool indexBefore(const StoredIndex& a, const StoredIndex& b)
{
    // Different kinds are ranked number 0, text 1, none 2, so indices {"10", 2, none} sort as 2,
    // "10", none.
    if (a.index() != b.index()) {
        auto rank = [](const StoredIndex& x) { return x.index() == 1 ? 0 : x.index() == 2 ? 1 : 2; };
        return rank(a) < rank(b);
    }
    // Both sides hold the same alternative here; texts compare character by character, so "10"
    // sorts before "2".
    if (const auto* i = std::get_if<int64_t>(&a)) return *i < std::get<int64_t>(b);
    if (const auto* s = std::get_if<std::string>(&a)) return *s < std::get<std::string>(b);
    // Two missing indices are equal, so stable_sort keeps their dictionary order.
    return false;
}

// A missing value counts as hidden; text goes through boolFromText, a boolean is taken as is, and
// anything else is visible only when it has a nonzero integer value.
bool visibleValue(const platform::PlistValue* v)
{
    if (!v) return false;
    if (const std::string* s = v->string()) return platform::boolFromText(*s);
    if (auto b = v->boolean()) return *b;
    return v->integer().value_or(0) != 0;
}
} // namespace

TabItemEditController::~TabItemEditController()
{
    // Detaches the table so it cannot call back into this controller; QPointer is null if the
    // table is already destroyed.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

std::filesystem::path TabItemEditController::filePath()
{
    return platform::Paths::documentsDir() / kFileName;
}

std::vector<TabItem> TabItemEditController::defaultItems()
{
    std::vector<TabItem> items;
    for (const KnownItem& k : kKnownItems)
        items.push_back({k.name, true});
    return items;
}

QString TabItemEditController::titleKey(const std::string& name)
{
    const KnownItem* k = known(name);
    return k ? QString::fromUtf8(k->titleKey) : QString();
}

QString TabItemEditController::imageName(const std::string& name)
{
    const KnownItem* k = known(name);
    return k ? QString::fromUtf8(k->image) : QString();
}

std::vector<TabItem> TabItemEditController::itemsFromFile(const std::filesystem::path& file)
{
    // Only an unreadable file is logged; a file that is simply absent gives the defaults silently.
    const platform::PlistFileResult read = platform::readPropertyListFile(file);
    if (read.status == platform::PlistFileStatus::Unreadable)
        platform::logWarning(kTabItemEditTag, std::string(kFileName) + " is unreadable: " + read.error);
    const platform::PlistDictionary* dict = read.value.dictionary();
    // Any status other than Loaded, or a root that is not a dictionary, falls back to the default
    // list.
    if (read.status != platform::PlistFileStatus::Loaded || !dict) return defaultItems();

    struct Stored {
        StoredIndex index;
        TabItem item;
    };
    std::vector<Stored> stored;
    // One entry per dictionary key; the name comes from the entry's "Item" text, else the key
    // itself.
    for (const auto& [key, value] : *dict) {
        const platform::PlistValue* nameValue = value.get("Item");
        const std::string* name = nameValue ? nameValue->string() : nullptr;
        stored.push_back({storedIndex(value.get("Index")), {name ? *name : key, visibleValue(value.get("Visibel"))}});
    }
    // stable_sort keeps dictionary order among entries whose indices compare equal.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const Stored& a, const Stored& b) { return indexBefore(a.index, b.index); });

    // Exactly the four known items, each once.
    std::vector<TabItem> items;
    std::set<std::string> seen;
    for (const Stored& s : stored) {
        // Unknown names are skipped, and only the first copy of a name in sorted order is kept:
        // "Map" stored at Index 1 and again at Index 3 keeps the Index-1 entry.
        if (!known(s.item.name) || !seen.insert(s.item.name).second) continue;
        items.push_back(s.item);
    }
    // Names never seen are appended visible, in default order, so the result always holds the four
    // known items.
    for (const TabItem& d : defaultItems()) {
        if (seen.insert(d.name).second) items.push_back(d);
    }
    return items;
}

unsigned TabItemEditController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait | ui::kOrientationMaskPortraitUpsideDown;
}

void TabItemEditController::viewDidLoad()
{
    // Shown without animation here; viewWillAppear shows it again with animation on later
    // appearances.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
    setTitle(ui::localizedString(QStringLiteral("Interface_Manage")));
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
        ui::localizedString(QStringLiteral("Back")), ui::BarButtonItem::Style::Bordered, [this] { goback(); });
    ui::View* root = view();
    m_table = new ui::TableView(root->bounds(), ui::TableView::Style::Plain, root);
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    // Editing mode shows the reorder controls; editingStyleForRow returns None, so rows get no
    // delete control.
    m_table->setEditing(true);
    // Items are loaded after data source and delegate are set, then reloadData builds the rows
    // from them.
    m_items = itemsFromFile(filePath());
    m_table->reloadData();
}

void TabItemEditController::viewWillAppear(bool)
{
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
}

void TabItemEditController::viewWillDisappear(bool)
{
    // Saves whenever the screen leaves, by the Back button or any other route.
    saveIndex();
}

void TabItemEditController::goback()
{
    saveIndex();
    if (auto* nav = navigationController()) nav->popViewController(true);
}

ui::TableViewCell* TabItemEditController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // A dequeued cell of another type, or none, leads to a new TabItemCell.
    auto* cell = dynamic_cast<TabItemCell*>(table.dequeueReusableCell(kTabItemEditCellIdentifier));
    if (!cell) {
        cell = new TabItemCell();
        ui::Switch* sw = cell->itemSwitch();
        // The target is added once per new cell; switchAction finds the row by the switch's
        // identity, so a reused cell reports for whatever row it now shows.
        sw->addTarget(ui::ControlEvent::ValueChanged, [this, sw] { switchAction(*sw); });
    }
    cell->setShowsReorderControl(true);
    // Rows outside m_items get the cell without new title, image or switch state.
    if (ip.row < 0 || ip.row >= static_cast<int>(m_items.size())) return cell;
    const TabItem& item = m_items[ip.row];
    cell->textLabel()->setText(ui::localizedString(titleKey(item.name)));
    cell->imageView()->setImage(ui::Image::named(imageName(item.name)));
    cell->itemSwitch()->setOn(item.visible);
    return cell;
}

ui::Switch* TabItemEditController::switchForRow(int row) const
{
    // Looks in section 0; null when the row currently has no cell.
    auto* cell = m_table ? dynamic_cast<TabItemCell*>(m_table->cellForRow({0, row})) : nullptr;
    return cell ? cell->itemSwitch() : nullptr;
}

// Erasing before inserting puts the item at index to.row of the final list: [A,B,C,D] moved from 0
// to 2 becomes [B,C,A,D].
void TabItemEditController::moveRow(ui::TableView&, const ui::IndexPath& from, const ui::IndexPath& to)
{
    const int n = static_cast<int>(m_items.size());
    if (from.row < 0 || from.row >= n || to.row < 0 || to.row >= n || from.row == to.row) return;
    TabItem moved = m_items[from.row];
    m_items.erase(m_items.begin() + from.row);
    m_items.insert(m_items.begin() + to.row, moved);
}

void TabItemEditController::switchAction(ui::Switch& sender)
{
    // Every row is checked and the last match wins; rows without a cell give null and never match.
    int row = -1;
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        if (switchForRow(i) == &sender) row = i;
    }
    // A switch that belongs to no current row is ignored.
    if (row < 0) return;
    m_items[row].visible = sender.isOn();
    // Turning an item on can never leave all items hidden, so only turning off is checked.
    if (sender.isOn()) return;
    const bool allOff = std::none_of(m_items.begin(), m_items.end(), [](const TabItem& i) { return i.visible; });
    if (allOff) {
        // Hiding the last visible item is undone on both the switch and m_items.
        sender.setOn(true, false);
        m_items[row].visible = true;
    }
}

void TabItemEditController::saveIndex()
{
    // The saved dictionary is keyed by item name, each entry holding "Item", "Index" and
    // "Visibel".
    platform::PlistValue dict;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TabItem& item = m_items[i];
        platform::PlistValue entry;
        entry.set("Item", item.name);
        // Index is written as text, "0" to "3"; itemsFromFile compares texts as text, which
        // matches numeric order for single digits.
        entry.set("Index", std::to_string(i));
        entry.set("Visibel", std::string(item.visible ? "YES" : "NO"));
        dict.set(item.name, entry);
    }
    // A failed write is only logged; m_items stays as it is.
    if (!platform::writePropertyListFile(filePath(), dict))
        platform::logWarning(kTabItemEditTag, std::string(kFileName) + " could not be written");
}

} // namespace kv::shell
