/*
 * Runs a four-section settings table backed by a property-list file. Each time the screen appears
 * it reads three integer choices from the file, and the table puts a checkmark on the chosen row
 * of the first three sections. A tap records the tapped row as the new choice. When the screen
 * goes away, all three choices are written back as text and the file's other keys are kept. The
 * fourth section opens the tab editor by class name or shows the device identifier. Section texts
 * come from one four-entry table indexed by section number.
 */
#include "Classes/shell/SystemParameterSettingViewController.h"

#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kv::shell {

namespace {
constexpr const char* kSystemParameterSettingTag = "SystemParameterSettingViewController";

// Besides the cell's look, the style chooses the reuse identifier in cellForRow.
struct SectionText {
    const char* header;
    const char* row0;
    const char* row1; // a key, except the plain "UDID"
    ui::TableViewCell::Style style;
};
constexpr SectionText kSections[] = {
    {"PTZ_Control_Mode", "Gesture_Control", "Button_Control", ui::TableViewCell::Style::Default},
    {"Video_Full_Screen_Mode", "Automatic_Mode", "Manual_Mode", ui::TableViewCell::Style::Subtitle},
    {"map_type", "aMap", "appleMap", ui::TableViewCell::Style::Subtitle},
    {"other", "Interface_Manage", nullptr, ui::TableViewCell::Style::Default},
};

QString tr(const char* key)
{
    return ui::localizedString(QString::fromUtf8(key));
}

// A stored value as the integer it begins with: a number as it is, a text by its leading
// digits; 0 when absent or of another kind.
int64_t storedInteger(const platform::PlistValue* v)
{
    if (!v) return 0;
    // Text is parsed because writeParameters stores each value as a decimal string; for example,
    // "2" reads back as 2.
    if (const std::string* s = v->string()) return platform::integerFromText(*s);
    // A value that is neither text nor an integer gives 0, which selects the first row.
    return v->integer().value_or(0);
}

int32_t toInt32(int64_t v)
{
    // Clamping keeps a large stored number from wrapping. For example, 5000000000 becomes
    // 2147483647, which matches no row, so no checkmark shows.
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
} // namespace

SystemParameterSettingViewController::~SystemParameterSettingViewController()
{
    // Detaching the data source and delegate stops a table that outlives this controller from
    // calling back into it.
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

std::filesystem::path SystemParameterSettingViewController::filePath()
{
    // The path is built anew on every call; reads and writes both go through it.
    return platform::Paths::documentsDir() / kFileName;
}

unsigned SystemParameterSettingViewController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait;
}

void SystemParameterSettingViewController::viewDidLoad()
{
    ui::View* root = view();
    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped, root);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
    setTitle(tr("System_Setting"));
    navigationItem().leftBarButtonItem =
        std::make_shared<ui::BarButtonItem>(tr("Back"), ui::BarButtonItem::Style::Bordered, [this] { goBack(); });
}

void SystemParameterSettingViewController::viewWillAppear(bool)
{
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
    // Reading before reloadData makes the checkmarks follow the file each time the screen appears.
    readParameters();
    m_tableView->reloadData();
}

void SystemParameterSettingViewController::viewWillDisappear(bool)
{
    // Choices are saved only here, when the screen goes away, and not when a row is tapped.
    writeParameters();
}

void SystemParameterSettingViewController::goBack()
{
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void SystemParameterSettingViewController::readParameters()
{
    const platform::PlistFileResult file = platform::readPropertyListFile(filePath());
    // Only the Unreadable status is logged. The three values are still taken from whatever
    // file.value holds, and any absent key gives 0.
    if (file.status == platform::PlistFileStatus::Unreadable)
        platform::logWarning(kSystemParameterSettingTag, std::string(kFileName) + " is unreadable: " + file.error);
    m_PTZControlType = toInt32(storedInteger(file.value.get(kPTZControlModeKey)));
    m_videoFullScreenMode = toInt32(storedInteger(file.value.get(kVideoFullScreenModeKey)));
    // The map type keeps the full 64-bit value, while the other two are clamped to 32 bits.
    m_selectMapType = storedInteger(file.value.get(kMapTypeKey));
}

void SystemParameterSettingViewController::writeParameters() const
{
    // The keys of this screen change; any other key the file holds stays.
    platform::PlistValue dict = platform::readPropertyListFile(filePath()).value;
    // A root that is not a dictionary is replaced by a fresh value, and its old contents are
    // dropped.
    if (!dict.isDictionary()) dict = platform::PlistValue();
    dict.set(kMapTypeKey, std::to_string(m_selectMapType));
    dict.set(kPTZControlModeKey, std::to_string(m_PTZControlType));
    dict.set(kVideoFullScreenModeKey, std::to_string(m_videoFullScreenMode));
    // A failed write is only logged. The choices stay in memory and are written again the next
    // time the screen goes away.
    if (!platform::writePropertyListFile(filePath(), dict))
        platform::logWarning(kSystemParameterSettingTag, std::string(kFileName) + " could not be written");
}

QString SystemParameterSettingViewController::titleForHeader(ui::TableView&, int section)
{
    // Sections outside 0–3 get no header, so the lookup never reads past the section table.
    return section >= 0 && section < 4 ? tr(kSections[section].header) : QString();
}

QString SystemParameterSettingViewController::titleForFooter(ui::TableView&, int section)
{
    // Only the video section has an explanatory footer.
    return section == 1 ? tr("Video_Full_Screen_Mode_Detail") : QString();
}

ui::TableViewCell* SystemParameterSettingViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // An out-of-range section is clamped to the nearest entry so the lookup stays in bounds. Any
    // row other than 0 takes the second entry.
    const int section = std::clamp(ip.section, 0, 3);
    const SectionText& s = kSections[section];
    // Cells are reused by style (a choice reloads the list from inside the tapped cell,
    // which must not go away under its own touch); each is filled whole below.
    const QString identifier = QStringLiteral("Parameter%1").arg(static_cast<int>(s.style));
    ui::TableViewCell* cell = table.dequeueReusableCell(identifier);
    if (!cell) cell = new ui::TableViewCell(s.style, identifier);
    cell->textLabel()->setFont(ui::Label::systemFont(15, true));
    if (s.style == ui::TableViewCell::Style::Subtitle) cell->detailTextLabel()->setFont(ui::Label::systemFont(12));
    const char* key = ip.row == 0 ? s.row0 : s.row1;
    cell->textLabel()->setText(key ? tr(key) : QStringLiteral("UDID"));
    const int64_t chosen = section == 0 ? m_PTZControlType : section == 1 ? m_videoFullScreenMode : m_selectMapType;
    // For section 3 `chosen` holds the map type, but `checked` is false there, so the rows under
    // "other" never show a checkmark. For example, m_videoFullScreenMode = 1 checks Manual_Mode
    // and clears Automatic_Mode.
    const bool checked = section < 3 && chosen == ip.row;
    cell->setAccessoryType(checked ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None);
    return cell;
}

void SystemParameterSettingViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // In sections 0–2 the tapped row number becomes the new value. The reload after the switch
    // moves the checkmark, and the deselect clears the highlight.
    switch (ip.section) {
    case 0: m_PTZControlType = ip.row; break;
    case 1: m_videoFullScreenMode = ip.row; break;
    case 2: m_selectMapType = ip.row; break;
    case 3:
        // Rows in section 3 are actions, not choices: no value changes and the table is not
        // reloaded.
        table.deselectRow(ip, true);
        if (ip.row == 0) {
            // The editor is made by class name. If no TabItemEditController is registered, or
            // there is no navigation controller, the tap does nothing.
            auto editor = ui::ViewControllerRegistry::make("TabItemEditController");
            if (auto* nav = navigationController(); nav && editor) nav->pushViewController(editor, true);
        } else {
            auto* alert = new ui::AlertView(QStringLiteral("UDID"),
                                            QString::fromStdString(platform::deviceIdentifier()), nullptr, tr("ok"));
            alert->show();
        }
        return;
    default: return;
    }
    table.reloadData();
    table.deselectRow(ip, true);
}

} // namespace kv::shell
