/*
 * Shared base of two form screens that ask for a verification code and then submit it. viewDidLoad
 * builds the three text fields, the header label, the footer submit button and the grouped table,
 * in that order, before the first reloadData asks for them; subclasses supply the labels, titles,
 * header style and the getCheck and nextStep actions. cellForRow moves the screen-owned field of
 * each row into whatever cell shows it, and the phone field takes the focus once, deferred to
 * viewDidAppear if the screen is not yet visible. Keyboard notifications are observed only between
 * viewWillAppear and viewWillDisappear and adjust the table's insets, while a 500 ms timer that
 * subclasses start and stop enables the submit button whenever the code field holds text.
 */
#include "Classes/shell/VerifyCodeFormController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/shell/KeyboardInsets.h"
#include "Classes/shell/RowTextFields.h"
#include "Classes/shell/ScreenLifetime.h"
#include "Classes/shell/ShellViews.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Timer.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TextField.h"

#include <algorithm>
#include <chrono>

namespace kv::shell {

namespace {
// Used both to dequeue and to create cells; the same reusable cell serves all three rows.
const QString kVerifyCodeFormCellIdentifier = QStringLiteral("Regist");
// Horizontal offset of each field inside its cell.
constexpr double kVerifyCodeFormFieldX = 100;
// Compared with the QString length only, so any 11 characters pass.
constexpr int kPhoneDigits = 11;
} // namespace

VerifyCodeFormController::VerifyCodeFormController(ScreenServices services) : m_services(std::move(services)) {}

VerifyCodeFormController::~VerifyCodeFormController()
{
    // Undoes everything set up elsewhere: notification observing, a running inset animation and
    // the table's callbacks into this object.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    ui::Animation::cancel(m_insetAnimation);
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

kv::MyCameraUser& VerifyCodeFormController::user() const
{
    return m_services.session();
}

void VerifyCodeFormController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(QColor(0xEF, 0xEF, 0xF4));

    // Three fields, one per Row, are created before the table so the first cellForRow can place
    // them.
    m_fields = std::make_unique<RowTextFields>(root, 3, kFieldTag);
    m_fields->field(kPhoneRow)->setKeyboardType(4);
    // The password is typed unseen, as on the sign-in screen.
    m_fields->field(kPasswordRow)->setSecureTextEntry(true);

    // Zero lines lets the header text wrap over several lines.
    m_vCodeLabel = new ui::Label(QRectF(0, 0, root->bounds().width(), 150));
    m_vCodeLabel->setNumberOfLines(0);
    styleHeader(*m_vCodeLabel);

    const FooterButton footer = makeFooterButton(root->bounds().width(), submitTitle());
    m_footer = footer.footer;
    m_nextStepButton = footer.button;
    // The button starts disabled and stays so until checkStatus sees text in the code field.
    m_nextStepButton->setTitleColor(QColor(255, 255, 255, 128), ui::StateDisabled);
    m_nextStepButton->setEnabled(false);
    m_nextStepButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { nextStep(); });

    // Created last because reloadData asks for the header label and footer built above.
    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped, root);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_tableView->reloadData();

    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("取消"), ui::BarButtonItem::Style::Bordered, [this] { cancelAction(); });
    // The right button starts enabled with the subclass's request title and calls getCheck.
    setRightButton(codeRequestTitle(), true);
}

void VerifyCodeFormController::viewWillAppear(bool)
{
    // Captured before observing the keyboard so followKeyboard can return the table to this inset.
    m_originalInset = m_tableView->contentInset();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Removing first keeps repeated appearances from registering the handler twice.
    center.removeObserver(this);
    // Showing and hiding both go to the one handler, which tells them apart from the notification.
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification})
        center.addObserver(name, this, [this](const platform::Notification& n) { keyboardWillShowHide(n); });
}

void VerifyCodeFormController::viewDidAppear(bool)
{
    // The number's field took the focus when its row was made; the keyboard comes up
    // once the screen is there to move out of its way.
    if (m_phoneFocusPending && field(kPhoneRow)) {
        // Cleared first, so the deferred focus happens only once.
        m_phoneFocusPending = false;
        field(kPhoneRow)->becomeFirstResponder();
    }
}

void VerifyCodeFormController::viewWillDisappear(bool)
{
    // Keyboard changes are ignored while the screen is away, until the next viewWillAppear
    // registers again.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

ui::TableViewCell* VerifyCodeFormController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kVerifyCodeFormCellIdentifier);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kVerifyCodeFormCellIdentifier);
        // Only new cells get a frame, sized to the table's width and row height.
        cell->setFrame(QRectF(0, 0, table.bounds().width(), table.rowHeight()));
    }
    // Out-of-range rows are clamped: row 5 is treated as the password row, row -1 as the phone
    // row.
    const Row row = static_cast<Row>(std::clamp(ip.row, 0, 2));
    // A reused cell receives the field of its new row.
    moveFieldInto(*cell, row);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->textLabel()->setText(row == kPhoneRow  ? QStringLiteral("本机号码")
                               : row == kCodeRow ? QStringLiteral("验证码")
                                                 : passwordRowLabel());
    return cell;
}

void VerifyCodeFormController::moveFieldInto(ui::TableViewCell& cell, Row row)
{
    // When the field cannot be placed, the focus step is skipped too.
    if (!m_fields || !m_fields->place(cell, row, kVerifyCodeFormFieldX, 6, 10)) return;
    // The number's field takes the focus when its row is first made.
    ui::TextField* phone = m_fields->field(kPhoneRow);
    // m_phoneFocusTaken makes this happen for the first placed phone row only; an invisible screen
    // leaves the focus to viewDidAppear.
    if (row == kPhoneRow && !m_phoneFocusTaken) {
        m_phoneFocusTaken = true;
        if (isVisible())
            phone->becomeFirstResponder();
        else
            m_phoneFocusPending = true;
    }
}

ui::View* VerifyCodeFormController::viewForHeader(ui::TableView&, int section)
{
    // Only section 0 has a header, and numberOfSections reports one section.
    return section == 0 ? m_vCodeLabel.data() : nullptr;
}

ui::View* VerifyCodeFormController::viewForFooter(ui::TableView& table, int section)
{
    if (section != 0 || !m_footer) return nullptr;
    // The frame is reset on every call to the table's current width and the 80-point footer
    // height.
    m_footer->setFrame(QRectF(0, 0, table.bounds().width(), 80));
    return m_footer;
}

void VerifyCodeFormController::cancelAction()
{
    closeScreen();
}

void VerifyCodeFormController::closeScreen()
{
    keepContainerUntilIdle(*this);
    dismissViewController(true);
}

// Before viewDidLoad there are no fields, so this gives null and fieldText gives an empty text.
ui::TextField* VerifyCodeFormController::field(Row row) const
{
    return m_fields ? m_fields->field(row) : nullptr;
}

QString VerifyCodeFormController::fieldText(Row row) const
{
    return m_fields ? m_fields->text(row) : QString();
}

void VerifyCodeFormController::takePhoneNumber()
{
    m_phoneNum = fieldText(kPhoneRow);
}

bool VerifyCodeFormController::takeValidPhoneNumber()
{
    takePhoneNumber();
    if (m_phoneNum.size() != kPhoneDigits) {
        kv::Toast::showText(QString::fromUtf8(kInvalidPhone));
        return false;
    }
    return true;
}

QString VerifyCodeFormController::takeSubmission()
{
    // The password is kept; the code is only returned.
    m_password = fieldText(kPasswordRow);
    return fieldText(kCodeRow);
}

void VerifyCodeFormController::showCodeSent()
{
    // The header names the sequence number the session holds in vCodeNo.
    m_vCodeLabel->setText(QStringLiteral("请输入序号为%1的验证码。").arg(QString::fromStdString(user().vCodeNo())));
    if (ui::TextField* code = field(kCodeRow)) code->becomeFirstResponder();
}

void VerifyCodeFormController::checkStatus()
{
    // Counted on every run, whatever the button's state.
    ++m_fieldChecks;
    // Only the code field decides; the phone and password fields are not checked.
    if (m_nextStepButton) m_nextStepButton->setEnabled(!fieldText(kCodeRow).isEmpty());
}

void VerifyCodeFormController::startFieldCheck()
{
    if (m_timer) return;
    // A repeating timer, owned here, calling checkStatus every 500 ms; stopFieldCheck destroys it.
    m_timer = std::make_unique<platform::Timer>(std::chrono::milliseconds(500), true, [this] { checkStatus(); });
}

void VerifyCodeFormController::stopFieldCheck()
{
    m_timer.reset();
}

void VerifyCodeFormController::setRightButton(const QString& title, bool enabled)
{
    // Each call makes a new item replacing the current one, then asks the navigation controller to
    // refresh its bar.
    auto item = std::make_shared<ui::BarButtonItem>(title, ui::BarButtonItem::Style::Bordered, [this] { getCheck(); });
    item->setEnabled(enabled);
    navigationItem().rightBarButtonItem = item;
    if (auto* nav = navigationController()) nav->updateBar();
}

void VerifyCodeFormController::keyboardWillShowHide(const platform::Notification& n)
{
    // Notifications before the view or table exist are ignored.
    if (!isViewLoaded() || !m_tableView) return;
    followKeyboard(n, *view(), m_originalInset, m_tableView->contentInset(), m_insetAnimation,
                   [this](const ui::EdgeInsets& inset) { applyInset(inset); });
}

void VerifyCodeFormController::applyInset(const ui::EdgeInsets& inset)
{
    if (!m_tableView) return;
    // Content and scroll indicators get the same inset so the indicators follow the moved content.
    m_tableView->setContentInset(inset);
    m_tableView->setScrollIndicatorInsets(inset);
}

} // namespace kv::shell
