/*
 * Builds the storage menu, a fixed table of three rows whose labels and images come from kRows.
 * Each reused cell carries one image view and one bold label, found again by tag on every reuse.
 * Selecting a row records its index path, then enterNextPage builds the next screen for that row.
 * Before pushing that screen, it writes the row's storage category into the application state.
 * Rows 1 and 2 open the same result list and differ only in that category.
 */
#include "Classes/Storage/StorageController.h"

#include "Classes/Storage/BackButton.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/video/ResourcesListController.h"
#include "Classes/views/ColorAdditions.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

namespace kv::storage {

namespace {

// The image view and label are created only when a cell is new, so these tags are how later calls
// find them again on a dequeued cell.
constexpr int kStorageImageTag = 1001;
constexpr int kStorageLabelTag = 1002;

struct Row {
    const char* key;
    const char* image;
};
// Index order is row order (0 platform recordings, 1 local recordings, 2 local snapshots), and it
// must match both the switch in enterNextPage and the count of 3 returned by numberOfRows.
constexpr Row kRows[] = {
    {"platform_record", "Platform-record.png"},
    {"Local_Record", "Local-record.png"},
    {"Local_snapshot", "Local-snap.png"},
};

} // namespace

StorageController::StorageController() : StorageController(ScreenServices{}) {}

StorageController::StorageController(ScreenServices services) : m_services(std::move(services))
{
    tabBarItem().imageName = QStringLiteral("storage");
    tabBarItem().selectedImageName = QStringLiteral("storage-1");
    tabBarItem().title = QStringLiteral("文件存储");
}

StorageController::~StorageController()
{
    // The table keeps plain pointers to this controller as its data source and delegate, so they
    // are cleared before the controller is gone.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

kv::ApplicationState* StorageController::app() const
{
    return m_services.app();
}

unsigned StorageController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait | ui::kOrientationMaskPortraitUpsideDown;
}

void StorageController::viewDidLoad()
{
    ui::View* root = view();
    setTitle(ui::localizedString(QStringLiteral("storage")));
    setNavigationBarTranslucent(false);
    m_table = new ui::TableView(root->bounds());
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // Every row is 80 high for idiom 1 and 65 otherwise, and heightForRow hands the same value
    // back for every row.
    m_table->setRowHeight(ui::Application::shared().device().idiom == 1 ? 80 : 65);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setBackgroundColor(kv::colorFromHex(0xEDEFF0));
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    root->setBackgroundColor(kv::colorFromHex(0xEDEFF0));
    m_table->reloadData();

    auto* back = makeBackButton([this] { goBack(); });
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(back);
}

double StorageController::heightForRow(ui::TableView& table, const ui::IndexPath&)
{
    return table.rowHeight();
}

ui::TableViewCell* StorageController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = table.dequeueReusableCell(QStringLiteral("Cell"));
    const double h = table.rowHeight();
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, QStringLiteral("Cell"));
        cell->setFrame(QRectF(0, 0, table.bounds().width(), h));
        // The 40-high image is centred vertically: with h = 65 its top is (65 - 40) / 2 = 12.5.
        auto* image = new ui::ImageView(QRectF(25, (h - 40) / 2, 50, 40));
        image->setTag(kStorageImageTag);
        image->setContentMode(ui::ContentMode::ScaleAspectFit);
        image->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
        cell->contentView()->addSubview(image);
        // The label starts at x = 95, which is 20 past the image's right edge (25 + 50 = 75), and
        // spans the rest of the width.
        auto* label = new ui::Label(QRectF(95, 0, table.bounds().width() - 95, h));
        label->setTag(kStorageLabelTag);
        label->setTextColor(kv::colorFromHex(0x2DA5DA));
        label->setBackgroundColor(Qt::transparent);
        QFont bold = label->font();
        bold.setPixelSize(20);
        bold.setBold(true);
        label->setFont(bold);
        label->setAutoresizingMask(ui::FlexibleHeight);
        cell->contentView()->addSubview(label);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Gray);
        cell->textLabel()->setTextColor(kv::colorFromHex(0x2DA5DA));
        cell->textLabel()->setBackgroundColor(Qt::transparent);
    }
    // Only rows 0 to 2 are filled; any other row would show whatever text and image the reused
    // cell last had.
    if (ip.row >= 0 && ip.row < 3) {
        const Row& row = kRows[ip.row];
        if (auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kStorageLabelTag)))
            label->setText(ui::localizedString(QString::fromUtf8(row.key)));
        if (auto* image = dynamic_cast<ui::ImageView*>(cell->contentView()->viewWithTag(kStorageImageTag)))
            image->setImage(ui::Image::named(QString::fromUtf8(row.image)));
    }
    return cell;
}

void StorageController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&)
{
    cell.setBackgroundColor(kv::colorFromHex(0xEDEFF0));
}

void StorageController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    m_selectedPath = ip;
    // The row is passed on as given, and enterNextPage does nothing for any row outside 0 to 2.
    enterNextPage(ip.row);
    table.deselectRow(ip, true);
}

void StorageController::enterNextPage(int row)
{
    std::shared_ptr<ui::ViewController> next;
    int32_t category = 0;
    switch (row) {
    case 0: {
        auto list = std::make_shared<kv::video::ResourcesListController>(m_services);
        list->setClassName("ResourcesListController");
        list->setRealPreview(false);
        next = list;
        category = kv::video::kStorageCategoryPlatformRecord;
        break;
    }
    case 1:
    case 2: {
        auto list = std::make_shared<SearchResultViewController>(m_services);
        list->setClassName("SearchResultViewController");
        next = list;
        // Row 1 gets the local-record category and row 2 the local-snapshot category; the screen
        // itself is the same class.
        category = row == 1 ? kv::video::kStorageCategoryLocalRecord : kv::video::kStorageCategoryLocalSnapshot;
        break;
    }
    // For an unknown row nothing is pushed and the stored category stays as it was.
    default: return;
    }
    // The category is written before the push, and the screen opens anyway when there is no
    // application state; then only a warning is logged.
    if (auto* a = app())
        a->setCategory(category);
    else
        platform::logWarning("storage", "no application delegate for the storage category");
    if (auto* nav = navigationController())
        nav->pushViewController(next, true);
}

void StorageController::goBack()
{
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

} // namespace kv::storage
