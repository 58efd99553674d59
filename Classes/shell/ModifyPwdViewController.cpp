/*
 * The password-change screen: three secure fields placed in the rows of a grouped list, and a Save
 * button that checks the old password against the session's stored one and that the new one was
 * typed twice, then runs the change on the progress overlay's task. That task asks the session to
 * change the password and posts the code to the main thread, where the overlay shows a success or
 * failure icon and text. The task then pauses so the answer stays readable; the shared Pause lets
 * the destructor end that pause at once. When the overlay finishes with code 0 the screen
 * dismisses itself.
 */
#include "Classes/shell/ModifyPwdViewController.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/shell/RowTextFields.h"
#include "Classes/shell/ScreenLifetime.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextField.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv::shell {

namespace {
const QString kModifyPwdCellIdentifier = QStringLiteral("modifyCell");
constexpr double kFieldX = 120;

struct RowText {
    const char* label;
    const char* placeholder;
};
// Row texts indexed 0..2 (old, new, confirm), matching the three fields made in viewDidLoad.
constexpr RowText kModifyPwdRows[] = {
    {"原密码", "请输入密码"}, {"新密码", "请输入新密码"}, {"确认新密码", "请再次输入密码"}};

// Whether the screen's outermost container was presented by another screen.
bool isPresented(const ui::ViewController& screen)
{
    // Only the outermost container's presenter counts, so a screen pushed inside a presented
    // navigation container still gets the Cancel button.
    const ui::ViewController* root = &screen;
    while (root->parentViewController())
        root = root->parentViewController();
    return root->presentingViewController() != nullptr;
}
} // namespace

// Shared with the overlay's task: the screen going ends the answer's pause at once (so
// the overlay's thread is joined without waiting), and the answer is then not shown.
struct ModifyPwdViewController::Pause {
    std::mutex mutex; // guards ended
    std::condition_variable_any cv;
    bool ended = false;
    bool screenGone = false; // main thread only
};

ModifyPwdViewController::ModifyPwdViewController() : ModifyPwdViewController(ScreenServices{}) {}

ModifyPwdViewController::ModifyPwdViewController(ScreenServices services) : m_services(std::move(services)) {}

ModifyPwdViewController::~ModifyPwdViewController()
{
    // Setting ended under the lock and notifying wakes the overlay task's wait at once instead of
    // after kAnswerSeconds; screenGone keeps the posted answer from reaching this screen.
    if (m_pause) {
        m_pause->screenGone = true;
        std::lock_guard<std::mutex> lock(m_pause->mutex);
        m_pause->ended = true;
        m_pause->cv.notify_all();
    }
    // The table is detached so that no data-source or delegate call reaches this screen while it
    // is being destroyed.
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
}

kv::MyCameraUser& ModifyPwdViewController::user() const
{
    return m_services.session();
}

ui::TextField* ModifyPwdViewController::field(int row) const
{
    // Null until viewDidLoad makes the fields.
    return m_fields ? m_fields->field(row) : nullptr;
}

void ModifyPwdViewController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(QColor(0xEF, 0xEF, 0xF4));
    // The fields are made before the table, because cellForRow places them into its cells.
    m_fields = std::make_unique<RowTextFields>(root, 3, kFieldTag);
    for (int row = 0; row < 3; ++row) {
        ui::TextField* f = m_fields->field(row);
        f->setKeyboardType(1);
        f->setSecureTextEntry(true);
        f->setPlaceholder(QString::fromUtf8(kModifyPwdRows[row].placeholder));
    }

    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Grouped, root);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);

    setTitle(QStringLiteral("修改密码"));
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("保存"), ui::BarButtonItem::Style::Bordered, [this] { savePassword(); });
    if (isPresented(*this)) {
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("取消"), ui::BarButtonItem::Style::Bordered, [this] { cancelByPresent(); });
    }
    m_tableView->reloadData();
}

ui::TableViewCell* ModifyPwdViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = table.dequeueReusableCell(kModifyPwdCellIdentifier);
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kModifyPwdCellIdentifier);
        cell->setFrame(QRectF(0, 0, table.bounds().width(), table.rowHeight()));
    }
    // A row outside 0..2 is shown as the nearest end row, for example row 5 as the confirm row, so
    // the text table is never read out of range.
    const int row = std::clamp(ip.row, 0, 2);
    m_fields->place(*cell, row, kFieldX, 12, 20);
    // Focus goes to the old-password field only once, when its row is first built; later reloads
    // leave the focus where it is.
    if (row == 0 && !m_focusGiven) {
        m_focusGiven = true;
        m_fields->field(0)->becomeFirstResponder();
    }
    cell->textLabel()->setText(QString::fromUtf8(kModifyPwdRows[row].label));
    cell->textLabel()->setFont(ui::Label::systemFont(17));
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->setBackgroundColor(Qt::white);
    cell->setAccessoryType(ui::TableViewCell::Accessory::None);
    return cell;
}

void ModifyPwdViewController::cancelByPresent()
{
    keepContainerUntilIdle(*this);
    dismissViewController(true);
}

void ModifyPwdViewController::savePassword()
{
    // The overlay exists until the change's completion block runs, so a second tap does nothing in
    // that time.
    if (m_hud) return; // a change is under way
    for (int row = 0; row < 3; ++row) {
        if (ui::TextField* f = field(row)) f->resignFirstResponder();
    }
    const QString old = m_fields->text(0);
    const QString fresh = m_fields->text(1);
    const QString confirm = m_fields->text(2);
    // A wrong old password or a mismatched confirmation only shows a toast, and nothing is sent;
    // two matching empty new passwords pass both checks.
    if (old != QString::fromStdString(user().localPwd())) {
        kv::Toast::showText(QStringLiteral("原密码不正确"));
        return;
    }
    if (fresh != confirm) {
        kv::Toast::showText(QStringLiteral("两次输入的密码不一致"));
        return;
    }

    m_hud = new ui::ProgressHUD(view());
    m_hud->setLabelText(QStringLiteral("请稍后..."));
    m_hud->raise();
    // Each change gets a fresh Pause, shared by the overlay task and the destructor.
    m_pause = std::make_shared<Pause>();
    auto pause = m_pause;
    // The value stays -1 until the task stores the session's code, which the completion block
    // reads to decide whether to leave.
    auto answer = std::make_shared<int64_t>(-1);
    kv::MyCameraUser* session = &user();
    const std::string newPassword = fresh.toStdString();
    m_hud->showWhileExecuting(
        [this, pause, answer, session, newPassword] {
            const int64_t code = session->modifyPassword(newPassword);
            *answer = code;
            // The answer stays on the overlay for a while (the screen going ends it), from
            // the moment it is shown: the end is fixed before the main thread shows it.
            auto& clock = platform::Clock::current();
            const auto until = clock.monotonicNow() + std::chrono::duration_cast<platform::Clock::Duration>(
                                                          std::chrono::duration<double>(kAnswerSeconds));
            // The check runs on the main thread, which is the only thread that writes screenGone.
            platform::MainQueue::post([this, pause, code] {
                if (!pause->screenGone) changeAnswered(code);
            });
            std::unique_lock<std::mutex> lock(pause->mutex);
            // The wait returns at the deadline, or earlier once the destructor sets ended.
            clock.waitUntil(lock, pause->cv, until, [&] { return pause->ended; });
        },
        [this, answer] {
            // This reference keeps the screen alive until the block ends, so the dismissal below
            // cannot free it while the block still runs.
            auto keep = shared_from_this();
            if (m_hud) {
                m_hud->removeFromSuperview();
                m_hud->deleteLater();
            }
            m_hud = nullptr;
            // Only success leaves the screen; on failure the fields stay so the user can try
            // again.
            if (*answer == 0) cancelByPresent();
        },
        true);
}

void ModifyPwdViewController::changeAnswered(int64_t code)
{
    // When the overlay has already gone, nothing is shown.
    if (!m_hud) return;
    auto* icon = new ui::ImageView(QRectF(0, 0, 37, 37));
    icon->setImage(
        ui::Image::named(code == 0 ? QStringLiteral("toastSucceedIcon.png") : QStringLiteral("toastFailIcon.png")));
    m_hud->setCustomView(icon);
    m_hud->setMode(ui::ProgressHUD::Mode::CustomView);
    // On failure the text is the parser's description of the returned code.
    m_hud->setLabelText(code == 0 ? QStringLiteral("修改密码成功")
                                  : QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(code)));
}

} // namespace kv::shell
