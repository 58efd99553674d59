/*
 * Runs the compose screen as a grouped table: a text row in section 0 and, outside notice mode, a
 * photo row whose add button opens a camera-or-album sheet. Album photos are scaled on the main
 * thread. Each camera photo is counted in m_photosBeingScaled, scaled on the picture queue and
 * returned through photoScaled. sendMomoent either publishes at once or, while camera photos are
 * pending, sets m_sendOnceScaled and shows an overlay until photoScaled brings the count to zero.
 * Moments go to the session synchronously; notices run under a progress HUD and are judged by the
 * code that HUD's task stores. m_publishing blocks a second send in either wait.
 */
#include "Classes/social/ComposeMsgController.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/social/MomentActions.h"
#include "Classes/social/ScreenSize.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/Toast.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

#include <cmath>
#include <mutex>

namespace kv::social {
namespace {

constexpr int kTextTag = 1001;
const QString kTextCell = QStringLiteral("ComposeMoment");

// Tests set the observer from any thread and the picture queue reads it, so both go through this
// mutex.
std::mutex g_scalingObserverMutex; // guards g_scalingObserver
std::function<void()> g_scalingObserver;

} // namespace

ComposeMsgController::ComposeMsgController(ScreenServices env) : m_env(std::move(env)) {}

ComposeMsgController::~ComposeMsgController()
{
    // The camera controller is shared and may outlive the composer, so it must stop calling back
    // into it.
    if (m_videoPicker)
        m_videoPicker->setDelegate(nullptr);
    // The overlay lies on the navigation controller's view, which outlives the composer (a
    // sign-out while the photo is scaled): it goes with it.
    if (m_waitingHud)
        m_waitingHud->hide(false);
}

void ComposeMsgController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    setTitle(m_composeNoice ? QStringLiteral("通知") : QStringLiteral("发布精彩瞬间"));
    setupBackItem(*this);
    // The bar lets the list show through while the composer is on top.
    setNavigationBarTranslucent(true);
    ui::View* v = view();
    v->setBackgroundColor(colorFromHex(0xEDEDED));
    m_tableView = new ui::TableView(v->bounds(), ui::TableView::Style::Grouped, v);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setSeparatorColor(colorFromHex(0xE6E6E6));
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    // Every load of the view starts with no photos.
    m_imageArray.clear();
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("发表"), ui::BarButtonItem::Style::Plain, [this] { sendMomoent(); });
}

void ComposeMsgController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Each appearance rebuilds the rows, which writes m_content back into the text view and
    // refreshes the photo row.
    if (m_tableView)
        m_tableView->reloadData();
}

void ComposeMsgController::goBack()
{
    // Closes the keyboard before the pop.
    if (m_txtView)
        m_txtView->resignFirstResponder();
    if (navigationController())
        navigationController()->popViewController(true);
}

double ComposeMsgController::photoSide()
{
    const double side = screenClassSide();
    // Screen sides are matched exactly; any side other than 736 or 667 gets 230.
    if (side == 736)
        return 298;
    if (side == 667)
        return 270;
    return 230;
}

ui::Image ComposeMsgController::scaledPhoto(const ui::Image& photo)
{
    return scaledPhoto(photo, photoSide());
}

ui::Image ComposeMsgController::scaledPhoto(const ui::Image& photo, double side)
{
    const QSizeF size = photo.size();
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    const double s = side;
    // Fit scaling keeps the aspect ratio. Example: 3000x2000 at side 270 gives min(0.09, 0.135) =
    // 0.09, so 270x180; ceil rounds fractions up. A zero or negative size gives an empty image.
    const double factor = std::min(s / size.width(), s / size.height());
    return imageByScaleToFitForSize(photo, QSizeF(std::ceil(size.width() * factor), std::ceil(size.height() * factor)));
}

QString ComposeMsgController::titleForFooter(ui::TableView&, int section)
{
    return section == 1 ? QStringLiteral("最多可同时上传9张图片") : QString();
}

double ComposeMsgController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    // The text row is 100 high; the photo row's height depends on how many photos there are.
    return ip.section == 0 ? 100 : AddGroupImageCell::height(m_imageArray);
}

ui::TableViewCell* ComposeMsgController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (ip.section == 0) {
        // m_txtView is set only when the text cell is built; each later reload writes the kept
        // text back into that view.
        ui::TableViewCell* cell = table.dequeueReusableCell(kTextCell);
        if (!cell) {
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, kTextCell);
            cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
            cell->setFrame(QRectF(0, 0, table.bounds().width(), 100));
            const QRectF b = cell->contentView()->bounds();
            auto* text = new ui::TextView(b.adjusted(15, 2, -15, -2), cell->contentView());
            text->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
            text->setFont(ui::Label::systemFont(16));
            text->setPlaceholder(QStringLiteral("说点什么吧"));
            text->setBackgroundColor(Qt::transparent);
            text->setDelegate(this);
            text->setTag(kTextTag);
            m_txtView = text;
        }
        if (m_txtView)
            m_txtView->setText(m_content);
        return cell;
    }
    auto* cell = dynamic_cast<AddGroupImageCell*>(table.dequeueReusableCell(AddGroupImageCell::kReuseIdentifier));
    if (!cell) {
        cell = new AddGroupImageCell();
        // The add action is wired once per photo cell built, not on every reload.
        cell->addButton()->addTarget(ui::ControlEvent::TouchUpInside, [this] { addGroupImage(); });
    }
    cell->setImages(m_imageArray);
    // The cell is also given how many camera photos are still being scaled.
    cell->setPhotosComing(m_photosBeingScaled);
    return cell;
}

void ComposeMsgController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&)
{
    cell.setBackgroundColor(Qt::white);
}

void ComposeMsgController::textViewDidEndEditing(ui::TextView& textView)
{
    m_content = textView.text();
}

void ComposeMsgController::textViewDidChange(ui::TextView& textView)
{
    m_content = textView.text();
}

bool ComposeMsgController::shouldChangeTextInRange(ui::TextView& textView, ui::TextRange, const QString& text)
{
    // A typed return ends editing instead of adding a line. Only text exactly equal to "\n" is
    // refused; longer pastes containing newlines go in.
    if (text == QStringLiteral("\n")) {
        textView.resignFirstResponder();
        return false;
    }
    return true;
}

void ComposeMsgController::sendMomoent()
{
    // Refuses a second tap while a notice waits for the service or a moment waits for its camera
    // photo.
    if (m_publishing)
        return;
    if (m_txtView) {
        m_txtView->resignFirstResponder();
        m_content = m_txtView->text();
    }
    if (m_photosBeingScaled > 0) {
        // The moment goes once the camera's photo has come. Until then "发布中..." says so
        // and covers the composer: leaving it, its back button too, would drop the moment.
        m_sendOnceScaled = true;
        m_publishing = true;
        // The overlay is placed on the navigation controller's view so it also covers the bar and
        // its back button. photoScaled does the publishing later.
        ui::View* host = navigationController() ? navigationController()->view() : view();
        m_waitingHud = new ui::ProgressHUD(host);
        m_waitingHud->setLabelText(QStringLiteral("发布中..."));
        m_waitingHud->setRemoveFromSuperViewOnHide(true);
        m_waitingHud->show(true);
        return;
    }
    publishMoment();
}

void ComposeMsgController::publishMoment()
{
    // Only fully empty text counts as empty; whitespace alone passes.
    if (m_content.isEmpty() && m_imageArray.empty()) {
        Toast::showText(QStringLiteral("没有内容，请说些什么吧！"));
        return;
    }
    if (m_composeNoice) {
        publishNotice();
        return;
    }
    std::string classIndex;
    std::string schoolIndex;
    const kv::SessionInfo info = m_env.session().info();
    // Head masters send to class "0" of their school, and teachers to the session's class and
    // school. Anyone else uses the active baby's class and school, with empty strings if there is
    // no baby or a field is missing.
    switch (m_env.kind()) {
    case kv::kClientKindHeadMaster:
        classIndex = "0";
        schoolIndex = info.schoolIndex;
        break;
    case kv::kClientKindTeacher:
        classIndex = info.classIndex;
        schoolIndex = info.schoolIndex;
        break;
    default:
        if (const std::optional<model::BabyInfo> baby = m_env.activeBaby()) {
            classIndex = baby->classIndex.value_or("");
            schoolIndex = baby->schoolIndex.value_or("");
        }
        break;
    }
    std::vector<model::Image> photos;
    // Photos that toModelImage cannot convert are left out without a message.
    for (const ui::Image& image : m_imageArray)
        if (std::shared_ptr<model::Image> pixels = toModelImage(image))
            photos.push_back(*pixels);
    // Nothing is shown or kept for a moment the session did not take in (no account to send
    // it for): the composer stays with what was written.
    if (m_env.session().sendNiceMoment(m_content.toStdString(), "0", "", photos, classIndex, schoolIndex) != 0) {
        Toast::showText(kNotSentText);
        return;
    }
    // Pops the screen and asks the moments list to reload.
    close();
}

// A notice waits for the service: accepted, the notices refresh and the composer closes;
// refused, the reason shows and the text stays for another try.
void ComposeMsgController::publishNotice()
{
    ui::View* host = navigationController() ? navigationController()->view() : view();
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(QStringLiteral("发布中..."));
    hud->setRemoveFromSuperViewOnHide(true);
    // The task writes the result here and the completion reads it, so both hold the same shared
    // value.
    auto code = std::make_shared<int64_t>(0);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    m_publishing = true;
    // The task captures a copy of the services and the text, and never touches the composer.
    auto task = [env = m_env, text = m_content.toStdString(), code] { *code = env.session().sendNotice(text, "", nullptr); };
    auto done = [weak, this, code, center = &m_env.notifications()] {
        // The refresh is posted before the weak check, so an accepted notice refreshes the list
        // even if the composer is gone. `this` is used only after that check.
        if (*code == 0)
            center->post(kSendNoticeRefresh);
        if (weak.expired())
            return;
        m_publishing = false;
        if (*code != 0) {
            Toast::showText(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(*code)));
            return;
        }
        close();
    };
    // On a false return the flag and HUD are undone, so another tap can send again.
    if (!hud->showWhileExecuting(task, done, true)) {
        m_publishing = false;
        hud->deleteLater();
    }
}

void ComposeMsgController::close()
{
    if (navigationController())
        navigationController()->popViewController(true);
    m_env.notifications().post(kv::kReloadNiceMoment);
}

void ComposeMsgController::addGroupImage()
{
    auto* sheet = new ui::ActionSheet(QString(), this, QStringLiteral("取消"), QString(),
                                      {QStringLiteral("拍照"), QStringLiteral("从相册中选择")});
    m_sheet = sheet;
    sheet->showInView(view());
}

void ComposeMsgController::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex)
{
    // A click from any sheet other than the latest one is ignored; m_sheet reads null once its
    // sheet is deleted.
    if (&sheet != m_sheet.data())
        return;
    // Button 1 is the album and button 0 is the camera; cancel matches neither.
    if (buttonIndex == 1) {
        auto picker = std::make_shared<ui::PhotoPickerController>(true);
        picker->setDelegate(this);
        presentViewController(picker, true);
    } else if (buttonIndex == 0) {
        // The camera controller is made once and kept, but its device is checked on every choice.
        if (!m_videoPicker) {
            m_videoPicker = std::make_shared<ui::CameraCaptureController>();
            m_videoPicker->setDelegate(this);
        }
        if (!m_videoPicker->device() || !m_videoPicker->device()->isAvailable()) {
            Toast::showText(QStringLiteral("没有可用的摄像头"));
            return;
        }
        if (navigationController())
            navigationController()->presentViewController(m_videoPicker, true);
    }
}

void ComposeMsgController::photoPickerDidFinishPicking(ui::PhotoPickerController& picker,
                                                       const std::vector<ui::PickedPhoto>& photos)
{
    // Refused when picked + held + pending reaches 10. Example: 5 held and 1 pending allow 3 more;
    // picking 4 is refused.
    if (photos.size() + m_imageArray.size() + m_photosBeingScaled >= kMaxPhotos + 1) {
        Toast::showText(QStringLiteral("图片个数超过限制"));
        return; // the picker stays open for another choice
    }
    for (const ui::PickedPhoto& p : photos) {
        // The screen-sized version is preferred. A photo that scales to null is dropped, so fewer
        // may arrive than were picked.
        const ui::Image scaled = scaledPhoto(p.screenSized.isNull() ? p.original : p.screenSized);
        if (!scaled.isNull())
            m_imageArray.push_back(scaled);
    }
    picker.dismissViewController(true);
    if (m_tableView)
        m_tableView->reloadData();
}

void ComposeMsgController::cameraCaptureDidFinish(ui::CameraCaptureController& capture, const ui::Image& photo)
{
    // A photo still being scaled is one of the nine.
    if (m_imageArray.size() + static_cast<size_t>(m_photosBeingScaled) >= kMaxPhotos) {
        Toast::showText(QStringLiteral("图片个数超过限制"));
        return;
    }
    // Counted before the composer shows again, so its photo row leaves no add button for a
    // tenth.
    ++m_photosBeingScaled;
    capture.dismissViewController(true);
    if (m_tableView)
        m_tableView->reloadData();
    // The camera's whole photo is scaled on the picture queue. The job holds the photo, the
    // side, the composer's wanted flag and a weak hold of the composer; for a composer gone
    // by its turn, or at the application's end, the photo is not scaled at all.
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    // The side is read now and passed in; the job uses only what it captured.
    kv::pictureQueue().async([photo, side = photoSide(), self, wanted = m_photoWanted.token()] {
        if (!wanted.wanted())
            return;
        {
            std::lock_guard<std::mutex> lock(g_scalingObserverMutex);
            if (g_scalingObserver)
                g_scalingObserver();
        }
        ui::Image scaled = scaledPhoto(photo, side);
        // The result returns on the main queue and reaches photoScaled only while the composer is
        // still alive.
        platform::MainQueue::post([self, scaled = std::move(scaled)] {
            if (std::shared_ptr<ui::ViewController> screen = self.lock())
                static_cast<ComposeMsgController&>(*screen).photoScaled(scaled);
        });
    });
}

void ComposeMsgController::setCameraScalingObserverForTesting(std::function<void()> observer)
{
    std::lock_guard<std::mutex> lock(g_scalingObserverMutex);
    g_scalingObserver = std::move(observer);
}

void ComposeMsgController::photoScaled(const ui::Image& scaled)
{
    // A null result still counts as arrived; it just adds no photo.
    --m_photosBeingScaled;
    if (!scaled.isNull())
        m_imageArray.push_back(scaled);
    if (m_tableView)
        m_tableView->reloadData();
    // The flags are cleared before publishMoment, so a moment refused for lack of content or by
    // the session lets the user tap "发表" again.
    if (m_photosBeingScaled == 0 && m_sendOnceScaled) {
        m_sendOnceScaled = false;
        m_publishing = false;
        publishMoment();
        // Handed over (or refused for want of content): the overlay goes.
        hideWaitingOverlay();
    }
}

void ComposeMsgController::hideWaitingOverlay()
{
    if (m_waitingHud)
        m_waitingHud->hide(true);
    // The pointer is dropped so a later wait creates a new overlay.
    m_waitingHud = nullptr;
}

} // namespace kv::social
