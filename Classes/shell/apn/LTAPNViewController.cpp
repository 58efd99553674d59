/*
 * Edits one access-point entry as a grouped table. Section 0 holds the six form rows, section 1
 * installs and section 2 deletes. Each row's text field is made once in viewDidLoad and moved into
 * whichever cell shows that row. The entry is tracked by UUID and looked up afresh in the
 * manager's list, with a weak pointer as fallback. Save, install and delete all change a copy of
 * the list and hand it to saveAPNs, so the shown list changes only once written. Change targets
 * and keyboard observers are added in viewWillAppear and removed in viewWillDisappear, so the two
 * calls must pair.
 */
#include "Classes/shell/apn/LTAPNViewController.h"

#include "Classes/shell/KeyboardInsets.h"
#include "Classes/shell/apn/LTAPNManager.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Services.h"
#include "Platform/UI/Strings.h"

#include <algorithm>

namespace kv::shell {

namespace {

constexpr const char* kLTAPNTag = "LTAPNViewController";
const QString kLTAPNCellIdentifier = QStringLiteral("Regist");

// The form's rows: field name, title, required, kind of input.
struct Row {
    const char* name;
    const char* title;
    bool required;
    // Kind of input: 3 makes the field masked in viewDidLoad. Every value is also copied into
    // LTAPNField::fieldType.
    unsigned type;
};
constexpr Row kRows[] = {
    {"code", "接入点", true, 0},    {"summary", "描述", false, 0},  {"username", "用户名", false, 0},
    {"password", "密码", false, 3}, {"host", "代理主机", false, 0}, {"port", "代理端口", false, 4},
};
// Must equal the length of kRows; kPortRow is the index of the "port" row.
constexpr int kRowCount = 6;
constexpr int kPortRow = 5;

} // namespace

LTAPNViewController::LTAPNViewController() : LTAPNViewController(ScreenServices{}) {}

LTAPNViewController::LTAPNViewController(ScreenServices services) : m_services(std::move(services)) {}

LTAPNViewController::~LTAPNViewController()
{
    // Drops any keyboard observers still registered for this screen, since their callbacks capture
    // this.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    ui::Animation::cancel(m_insetAnimation);
    // A field that no cell shows has no owner but this screen.
    for (QPointer<ui::TextField>& field : m_textFields) {
        if (field && !field->parentWidget()) delete field.data();
    }
}

LTAPNManager& LTAPNViewController::manager() const
{
    return m_services.apnManager ? *m_services.apnManager : LTAPNManager::shared();
}

std::shared_ptr<LTAPN> LTAPNViewController::APN()
{
    // The current list is searched by UUID, so an entry that a save replaced with a new object is
    // found again and the weak pointer is refreshed to it. The weak pointer answers only when the
    // UUID is missing, and it answers null once that entry is gone.
    if (m_apnUUID) {
        for (const std::shared_ptr<LTAPN>& apn : manager().APNs()) {
            if (apn->UUID() == *m_apnUUID) {
                m_apn = apn;
                return apn;
            }
        }
    }
    return m_apn.lock();
}

const std::vector<LTAPNField>& LTAPNViewController::fields()
{
    // Built once from the entry as it was on first call; later saves do not rebuild it.
    if (m_fields.empty()) {
        std::shared_ptr<LTAPN> apn = APN();
        for (const Row& row : kRows) {
            std::string value;
            // A key the entry lacks reads as an empty value.
            if (apn) value = apn->objectForKeyedSubscript(row.name).value_or("");
            LTAPNField field = LTAPNField::fieldWithName(row.name, row.title, value, row.required);
            field.fieldType = row.type;
            m_fields.push_back(std::move(field));
        }
    }
    return m_fields;
}

void LTAPNViewController::viewDidLoad()
{
    view()->setBackgroundColor(QColor(0xEF, 0xEF, 0xF4));
    m_tableView = new ui::TableView(view()->bounds(), ui::TableView::Style::Grouped);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    view()->addSubview(m_tableView);

    std::shared_ptr<LTAPN> apn = APN();
    const std::vector<LTAPNField>& rows = fields();
    for (int i = 0; i < kRowCount; ++i) {
        auto* field = new ui::TextField(QRectF());
        field->setBackgroundColor(Qt::transparent);
        field->setTag(kAPNTextFieldTag);
        field->shouldReturn = [this](ui::TextField& f) { return textFieldShouldReturn(f); };
        // Only required rows, here just "code", get a placeholder.
        if (rows[std::size_t(i)].isRequired())
            field->setPlaceholder(QString::fromStdString(rows[std::size_t(i)].placeholder));
        // The password is typed masked, as every other password of the application.
        if (rows[std::size_t(i)].fieldType == 3) field->setSecureTextEntry(true);
        QString text;
        // An existing entry fills each field from its stored value. A new entry leaves every field
        // empty except the port, which starts at "0".
        if (apn)
            text = QString::fromStdString(apn->objectForKeyedSubscript(kRows[i].name).value_or(""));
        else if (i == kPortRow)
            text = QStringLiteral("0");
        field->setText(text);
        m_textFields.emplace_back(field);
    }

    m_saveButton = new ui::Button(QRectF(0, 0, 50, 30));
    m_saveButton->setTitle(QStringLiteral("保存"));
    m_saveButton->setTitleColor(ui::NavigationBar::appearance().tintColor);
    m_saveButton->setTitleColor(ui::NavigationBar::disabledTintColor(), ui::StateDisabled);
    m_saveButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { saveAndBack(); });
    // The item owns the button; a disabled button ignores taps.
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(m_saveButton);
}

void LTAPNViewController::viewWillAppear(bool)
{
    // A UUID means an existing entry, so the editing title is shown; otherwise the new-entry
    // title.
    setTitle(m_apnUUID ? QStringLiteral("修改APN配置") : QStringLiteral("配置APN"));
    for (QPointer<ui::TextField>& field : m_textFields) {
        ui::TextField* f = field.data();
        if (f)
            m_changeTargets.push_back(
                f->addTarget(ui::ControlEvent::EditingChanged, [this, f] { textFieldDidChange(*f); }));
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification})
        center.addObserver(name, this, [this](const platform::Notification& n) { keyboardWillShowHide(n); });
    // Save starts enabled only for an existing entry. A new one waits until the code field holds
    // text (textFieldDidChange).
    m_saveButton->setEnabled(m_apnUUID.has_value());
    m_contentInset = m_tableView->contentInset();
    // The inset before any keyboard is kept, to return to when the keyboard hides.
    m_originalTableViewContentInset = m_contentInset;
    m_tableView->reloadData();
}

void LTAPNViewController::viewWillDisappear(bool)
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Handles and fields pair by index, up to the shorter list; destroyed fields are skipped.
    for (std::size_t i = 0; i < m_textFields.size() && i < m_changeTargets.size(); ++i) {
        if (m_textFields[i]) m_textFields[i]->removeTarget(m_changeTargets[i]);
    }
    m_changeTargets.clear();
}

LTAPN LTAPNViewController::APNFromForm() const
{
    LTAPN apn;
    // Carrying the edited entry's UUID lets the built entry replace that entry in the list.
    if (m_apnUUID) apn.setUUID(*m_apnUUID);
    auto text = [this](int row) {
        const ui::TextField* f =
            m_textFields.size() > std::size_t(row) ? m_textFields[std::size_t(row)].data() : nullptr;
        // A missing or destroyed field stores an empty string.
        return f ? f->text().toStdString() : std::string();
    };
    for (int i = 0; i < kRowCount; ++i)
        apn.setObjectForKeyedSubscript(kRows[i].name, text(i));
    return apn;
}

void LTAPNViewController::showToast(const char* text)
{
    kv::Toast::showText(QString::fromUtf8(text));
}

bool LTAPNViewController::save()
{
    // A port outside 0..65535 would be stored as another number.
    const std::string portText =
        m_textFields.size() > kPortRow && m_textFields[kPortRow] ? m_textFields[kPortRow]->text().toStdString() : "";
    const std::int64_t port = platform::integerFromText(portText);
    // Checked before anything is written. For example, 70000 shows kBadPortText and the list is
    // not touched.
    if (port < 0 || std::uint64_t(port) > kMaxAPNPort) {
        showToast(kBadPortText);
        return false;
    }

    // Changed on a copy, which becomes the list once it is written: a save that fails
    // leaves the list (and this form, still a new one) as they were.
    std::vector<std::shared_ptr<LTAPN>> list = manager().APNs();
    std::shared_ptr<LTAPN> saved;
    if (m_apnUUID) {
        auto it = std::find_if(list.begin(), list.end(),
                               [this](const std::shared_ptr<LTAPN>& a) { return a->UUID() == *m_apnUUID; });
        // If the edited UUID is no longer listed, nothing is replaced and saved stays null. The
        // unchanged list is still written.
        if (it != list.end()) {
            *it = std::make_shared<LTAPN>(APNFromForm());
            saved = *it;
        }
    } else {
        saved = std::make_shared<LTAPN>(APNFromForm());
        list.push_back(saved);
    }
    if (!manager().saveAPNs(std::move(list))) {
        platform::logWarning(kLTAPNTag, "the entry could not be saved");
        showToast(kSaveFailedText);
        return false;
    }
    // Only after a successful write does a new form take the entry's UUID, so a second save edits
    // that entry instead of adding another.
    if (saved) {
        m_apnUUID = saved->UUID();
        m_apn = saved;
    }
    return true;
}

void LTAPNViewController::saveAndBack()
{
    if (!save()) return;
    if (ui::NavigationController* nav = navigationController()) nav->popViewController(true);
}

void LTAPNViewController::install()
{
    if (!save()) return;
    // The server is started, unless already on, only after the entry and its profile were written.
    manager().startServer();
    std::shared_ptr<LTAPN> apn = APN();
    // For a new entry, save() has already set m_apnUUID, so the stored UUID covers an entry that
    // cannot be found.
    const std::string uuid = apn ? apn->UUID() : m_apnUUID.value_or("");
    ui::UrlOpener::openUrl(QString::fromStdString(manager().installAddress(uuid)));
}

void LTAPNViewController::remove()
{
    auto* alert = new ui::AlertView(ui::localizedString(QStringLiteral("Delete this APN?")), QString(), this,
                                    ui::localizedString(QStringLiteral("Delete")),
                                    {ui::localizedString(QStringLiteral("Cancel"))});
    alert->show();
}

void LTAPNViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex)
{
    // Only the alert's cancel-button index deletes. remove() passes "Delete" as the first button
    // title after the delegate and "Cancel" among the others.
    if (buttonIndex != alert.cancelButtonIndex()) return;
    if (m_apnUUID) {
        // On a copy, as a save: a deletion that cannot be written leaves the entry listed.
        std::vector<std::shared_ptr<LTAPN>> list = manager().APNs();
        auto it = std::find_if(list.begin(), list.end(),
                               [this](const std::shared_ptr<LTAPN>& a) { return a->UUID() == *m_apnUUID; });
        // An entry already gone from the list still leads to the list being written as it stands.
        if (it != list.end()) list.erase(it);
        if (!manager().saveAPNs(std::move(list))) {
            platform::logWarning(kLTAPNTag, "the deletion could not be saved");
            showToast(kSaveFailedText);
            return;
        }
    }
    // A new, never-saved form is simply closed, without a write.
    if (ui::NavigationController* nav = navigationController()) nav->popViewController(true);
}

bool LTAPNViewController::textFieldShouldReturn(ui::TextField& field)
{
    auto it = std::find(m_textFields.begin(), m_textFields.end(), &field);
    // Return moves focus to the next row's field. On the last row, or when the next field is
    // destroyed, the keyboard is dismissed. Answering false leaves the field to do nothing
    // further.
    if (it != m_textFields.end() && it + 1 != m_textFields.end() && *(it + 1))
        (*(it + 1))->becomeFirstResponder();
    else
        field.resignFirstResponder();
    return false;
}

void LTAPNViewController::textFieldDidChange(ui::TextField& field)
{
    // Only the code field, the one required row, decides saving: empty text disables Save.
    if (!m_textFields.empty() && m_textFields[0] == &field) m_saveButton->setEnabled(!field.text().isEmpty());
}

ui::TableViewCell* LTAPNViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // All cells share one identifier, so a dequeued cell may come from any section and still hold
    // a row's field or an action title.
    ui::TableViewCell* cell = table.dequeueReusableCell(kLTAPNCellIdentifier);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kLTAPNCellIdentifier);
        auto* label = new ui::Label(cell->contentView()->bounds());
        label->setTextAlignment(Qt::AlignCenter);
        label->setBackgroundColor(Qt::transparent);
        label->setTag(kAPNCellLabelTag);
        label->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        cell->contentView()->addSubview(label);
    }
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    // The centred label shows the action titles of sections 1 and 2 and is cleared in section 0.
    auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kAPNCellLabelTag));

    ui::TextField* rowField = nullptr;
    if (ip.section == 0 && ip.row >= 0 && ip.row < static_cast<int>(m_textFields.size()))
        rowField = m_textFields[std::size_t(ip.row)].data();
    // The cell keeps only its own row's field: a reused cell may still hold another's.
    for (ui::View* v : cell->contentView()->subviews()) {
        if (v->tag() == kAPNTextFieldTag && v != rowField) v->removeFromSuperview();
    }

    if (ip.section == 0) {
        cell->textLabel()->setText(ip.row < kRowCount ? QString::fromUtf8(kRows[ip.row].title) : QString());
        // A field is moved only when it is not already in this cell; removeFromSuperview first
        // takes it out of the cell that showed it before. The frame sits 100 points in and 6 down,
        // so a 320 by 44 cell gives the field 220 by 34.
        if (rowField && rowField->superview() != cell->contentView()) {
            rowField->removeFromSuperview();
            const QRectF b = cell->contentView()->bounds();
            rowField->setFrame(QRectF(100, 6, b.width() - 100, b.height() - 10));
            rowField->setAutoresizingMask(ui::FlexibleWidth);
            cell->contentView()->addSubview(rowField);
            rowField->show();
        }
        if (label) label->setText(QString());
    } else {
        cell->textLabel()->setText(QString());
        if (label) label->setText(ip.section == 1 ? QStringLiteral("安装") : QStringLiteral("删除"));
    }
    return cell;
}

void LTAPNViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    // Section 1 saves, starts the server and opens the profile; section 2 asks before deleting.
    if (ip.section == 1)
        install();
    else if (ip.section == 2)
        remove();
}

void LTAPNViewController::keyboardWillShowHide(const platform::Notification& n)
{
    // Keyboard notifications that arrive before the view is loaded are ignored.
    if (!isViewLoaded()) return;
    followKeyboard(n, *view(), m_originalTableViewContentInset, m_contentInset, m_insetAnimation,
                   [this](const TableInsets& inset) { applyInset(inset); });
}

// The rows scroll clear of the keyboard: the table keeps its frame and takes the
// keyboard's height as its bottom content inset, and its scroll indicators the same, so
// they end above the keyboard too.
void LTAPNViewController::applyInset(const TableInsets& inset)
{
    // Kept so the next keyboard change starts from the inset now shown.
    m_contentInset = inset;
    m_tableView->setContentInset(inset);
    m_tableView->setScrollIndicatorInsets(inset);
}

} // namespace kv::shell
