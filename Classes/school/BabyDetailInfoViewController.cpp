/*
 * Shows one baby's avatar and four fields, filled from the baby given by setBabyInfo and copied in
 * viewDidLoad into an ordered key/value edit list. When m_env.parent() holds, the table has three
 * sections: five rows for the avatar and fields, then rewards and family. Field rows push editors
 * that answer through setChangedText into the remembered row, the avatar row runs AvatarChooser,
 * and "保存" sends the edit list through the session under an overlay, then updates the baby store,
 * posts kReloadPersonInfo and closes. Otherwise one section of seven rows shows the fields, links
 * to family and attendance, and adds the "发红花" footer; BirthdayEditViewController answers with a
 * "yyyy-MM-dd" day.
 */
#include "Classes/school/BabyDetailInfoViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/school/Overlay.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/session/ImageCodec.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/OneParaViewController.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/SourceViewController.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoViewer.h"

#include <QDateTime>

namespace kv::school {

namespace {

// The square a picked photo is fitted into before it becomes the avatar: 100 × 100.
constexpr double kFittedSide = 100;
// The avatar button's side in the 80-high first row, so it sits (80 − 70) / 2 = 5 from the row's
// top.
constexpr double kAvatarSide = 70;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// An absent text reads as empty, so absent and empty fields are handled alike everywhere below.
std::string str(const model::Text& t)
{
    return t.value_or(std::string());
}

// The keys of the field rows 1 to 4.
const char* const kBabyKeys[] = {"name", "sex", "birthdate", "hobby"};

} // namespace

// Linear search of the ordered pairs; the first match wins, and an absent key gives the same empty
// string as a key stored with an empty value.
std::string fieldOf(const kv::ProfileFields& fields, const std::string& key)
{
    for (const auto& [k, v] : fields) {
        if (k == key)
            return v;
    }
    return {};
}

// Replaces the first pair with `key` in place, otherwise appends: {name:A} with sex=M gives
// {name:A, sex:M}, and then name=B gives {name:B, sex:M}.
void setField(kv::ProfileFields& fields, const std::string& key, const std::string& value)
{
    for (auto& [k, v] : fields) {
        if (k == key) {
            v = value;
            return;
        }
    }
    fields.emplace_back(key, value);
}

void removeField(kv::ProfileFields& fields, const std::string& key)
{
    // Drops every pair carrying `key`, not just the first.
    std::erase_if(fields, [&](const auto& kv) { return kv.first == key; });
}

std::string jpegBase64(const ui::Image& image)
{
    // An image that cannot become model pixels gives an empty string rather than an empty JPEG.
    std::shared_ptr<const model::Image> pixels = kv::toModelImage(image);
    if (!pixels)
        return {};
    std::optional<std::string> jpeg = kv::encodeJpeg(*pixels, 0.5);
    return jpeg ? platform::base64Encode(*jpeg) : std::string();
}

// --- Choosing an avatar -------------------------------------------------------------------

AvatarChooser::AvatarChooser(ui::ViewController& screen, std::function<void(const ui::Image&)> picked)
    : m_screen(screen), m_picked(std::make_shared<std::function<void(const ui::Image&)>>(std::move(picked)))
{}

// Cancel is the sheet's own button; the two others get indices 0 and 1 in this list's order, which
// actionSheetClickedButtonAtIndex relies on.
void AvatarChooser::changeAvatar()
{
    auto* sheet = new ui::ActionSheet(QString(), this, QStringLiteral("取消"), QString(),
                                      {QStringLiteral("拍照"), QStringLiteral("从相册中选择")});
    sheet->showInView(m_screen.view());
}

void AvatarChooser::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex)
{
    // Checked first so the cancel button can never be taken for the camera or the album.
    if (buttonIndex == sheet.cancelButtonIndex())
        return;
    // Presents from the navigation container when there is one, else from the screen itself.
    ui::ViewController* from = m_screen.navigationController();
    if (!from)
        from = &m_screen;
    if (buttonIndex == 0) {
        auto capture = std::make_shared<ui::CameraCaptureController>();
        capture->setDelegate(this);
        from->presentViewController(capture, true);
    } else if (buttonIndex == 1) {
        auto picker = std::make_shared<ui::PhotoPickerController>(false);
        picker->setDelegate(this);
        from->presentViewController(picker, true);
    }
}

void AvatarChooser::take(const ui::Image& original)
{
    // A null photo, such as an empty album pick, ends here and the editor is never called.
    if (original.isNull())
        return;
    // A camera's or an album's photo is 12 megapixels: scaled on the picture queue. The
    // job holds the picture and a weak hold of the editor's answer, nothing of the screen;
    // an editor gone by its turn, or the application's end, leaves it unscaled.
    std::weak_ptr<std::function<void(const ui::Image&)>> picked = m_picked;
    kv::pictureQueue().async([original, picked] {
        if (picked.expired() || platform::MainQueue::applicationEnded())
            return;
        ui::Image fitted = kv::imageByBestFitForSize(original, QSizeF(kFittedSide, kFittedSide));
        // Back on the main queue; the weak hold is tried again at that turn, so a chooser
        // destroyed between the fit and the post gets nothing.
        platform::MainQueue::post([picked, fitted = std::move(fitted)] {
            if (auto answer = picked.lock())
                (*answer)(fitted);
        });
    });
}

void AvatarChooser::photoPickerDidFinishPicking(ui::PhotoPickerController& picker,
                                                const std::vector<ui::PickedPhoto>& photos)
{
    // An empty selection becomes a null image, which take ignores; the picker is dismissed either
    // way.
    const ui::Image original = photos.empty() ? ui::Image() : photos.front().original;
    picker.dismissViewController(true);
    take(original);
}

void AvatarChooser::photoPickerDidCancel(ui::PhotoPickerController& picker)
{
    picker.dismissViewController(true);
}

void AvatarChooser::cameraCaptureDidFinish(ui::CameraCaptureController& capture, const ui::Image& photo)
{
    // The capture screen goes before the fitting starts; the fitted photo arrives later through
    // the editor's answer.
    capture.dismissViewController(true);
    take(photo);
}

void AvatarChooser::cameraCaptureDidCancel(ui::CameraCaptureController& capture)
{
    capture.dismissViewController(true);
}

// --- The baby detail ----------------------------------------------------------------------

BabyDetailInfoViewController::BabyDetailInfoViewController(ScreenServices env)
    : m_env(std::move(env)), m_chooser(*this, [this](const ui::Image& fitted) { takeAvatar(fitted); })
{
    setClassName(kClassName);
}

BabyDetailInfoViewController::~BabyDetailInfoViewController()
{
    // The table is a QPointer, so it is null once gone; otherwise its data source and delegate are
    // cleared so it no longer calls back into this screen.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

// True when the outer container (the navigation controller if any, else this screen) was presented
// modally rather than pushed.
bool BabyDetailInfoViewController::presented() const
{
    const ui::ViewController* outer = navigationController();
    if (!outer)
        outer = this;
    return outer->presentingViewController() != nullptr;
}

void BabyDetailInfoViewController::viewDidLoad()
{
    kv::setupBackItem(*this);
    // A fresh load starts with no avatar change, so a save without a new photo sends no "photo"
    // field.
    m_avatarChanged = false;
    setTitle(QStringLiteral("孩子信息"));
    // A modally presented screen needs its own way out, hence "取消"; a pushed one keeps the back
    // item.
    if (presented()) {
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("取消"), ui::BarButtonItem::Style::Bordered, [this] { cancelByPresent(); });
    }
    // Only a parent gets "保存"; other users have no way to send edits.
    if (m_env.parent()) {
        navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("保存"), ui::BarButtonItem::Style::Bordered, [this] { saveBabyInfo(); });
    }
    m_textArray = {QStringLiteral("姓名"), QStringLiteral("性别"), QStringLiteral("出生日期"), QStringLiteral("爱好")};
    if (m_babyInfo.avatar)
        m_avatarImage = kv::toUiImage(*m_babyInfo.avatar);
    // Read in the order of kBabyKeys, so values[i] belongs to kBabyKeys[i].
    const std::string values[] = {str(m_babyInfo.name), str(m_babyInfo.sexuality), str(m_babyInfo.birthday),
                                  str(m_babyInfo.hobby)};
    // Empty values are left out, so an unknown field stays absent from the edit list rather than
    // being saved as an empty string.
    for (int i = 0; i < 4; ++i) {
        if (!values[i].empty())
            setField(m_editDic, kBabyKeys[i], values[i]);
    }
    ui::View* root = view();
    root->setBackgroundColor(colorFromHex(0xEDEDED));
    // The screen is both data source and delegate of the list.
    m_table = addList(*this, this, this);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setSeparatorColor(colorFromHex(0xE6E6E6));
    m_table->reloadData();
}

// Dismisses the outer container, which takes this screen with it.
void BabyDetailInfoViewController::cancelByPresent()
{
    ui::ViewController* outer =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    outer->dismissViewController(true);
}

void BabyDetailInfoViewController::close()
{
    // Only the screen on top goes: another pushed over it meanwhile stays.
    if (auto* nav = navigationController(); nav && nav->topViewController() != this)
        return;
    // A presented screen is dismissed, a pushed one popped.
    if (presented()) {
        cancelByPresent();
    } else {
        popIfOnTop(*this);
    }
}

// A null screen from m_env.screen is ignored; with no navigation controller nothing is pushed.
void BabyDetailInfoViewController::push(std::shared_ptr<ui::ViewController> screen)
{
    if (!screen)
        return;
    if (auto* nav = navigationController())
        nav->pushViewController(std::move(screen), true);
}

int BabyDetailInfoViewController::numberOfSections(ui::TableView&)
{
    return m_env.parent() ? 3 : 1;
}

int BabyDetailInfoViewController::numberOfRows(ui::TableView&, int section)
{
    // One section of seven rows: 0 avatar, 1–4 fields, 5 family, 6 attendance; for a parent
    // section 0 holds avatar and fields and sections 1 and 2 one row each.
    if (!m_env.parent())
        return 7;
    return section == 0 ? 5 : 1;
}

double BabyDetailInfoViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    return ip.section == 0 && ip.row == 0 ? 80 : 44;
}

ui::TableViewCell* BabyDetailInfoViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // A new cell on each call, no reuse: cells carry added subviews that differ by row.
    auto* cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, QStringLiteral("babyIdentifier"));
    cell->setFrame(QRectF(0, 0, table.bounds().width(), heightForRow(table, ip)));
    const bool parent = m_env.parent();
    if (ip.section == 0 && ip.row == 0) {
        auto* button = new ui::Button(QRectF(20, (80 - kAvatarSide) / 2, kAvatarSide, kAvatarSide));
        button->setTag(kAvatarButtonTag);
        button->setCornerRadius(10);
        button->setMasksToBounds(true);
        const ui::Image shown =
            m_avatarImage.isNull() ? ui::Image::named(QStringLiteral("no_pic_contact")) : m_avatarImage;
        button->setImage(kv::imageByBestFitForSize(shown, QSizeF(kAvatarSide, kAvatarSide)));
        // Taps pass to the row, so didSelectRow handles the avatar like any other row.
        button->setUserInteractionEnabled(false);
        cell->contentView()->addSubview(button);
        return cell;
    }
    // Field rows 1–4 map to index row − 1 of m_textArray and kBabyKeys: row 2 is "性别" with key
    // "sex".
    if (ip.section == 0 && ip.row <= 4) {
        cell->textLabel()->setText(m_textArray.value(ip.row - 1));
        auto* value = new ui::Label(QRectF(cell->bounds().width() - 100, 0, 85, 44));
        value->setAutoresizingMask(ui::FlexibleLeftMargin);
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFont(ui::Label::systemFont(16));
        value->setTextColor(ui::grayColor());
        value->setText(qs(fieldOf(m_editDic, kBabyKeys[ip.row - 1])));
        cell->contentView()->addSubview(value);
        if (parent)
            cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
        return cell;
    }
    // The remaining rows: for a parent section 1 is rewards and section 2 family; otherwise row 5
    // is family and row 6 attendance.
    QString title;
    if (parent)
        title = ip.section == 1 ? QStringLiteral("宝宝奖励") : QStringLiteral("家人信息");
    else
        title = ip.row == 5 ? QStringLiteral("家人信息") : QStringLiteral("打卡信息");
    cell->textLabel()->setText(title);
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

std::optional<ui::IndexPath> BabyDetailInfoViewController::willSelectRow(ui::TableView&, const ui::IndexPath& ip)
{
    // A parent may select every row; others only the avatar, family and attendance rows, so field
    // rows 1–4 stay unselectable.
    if (m_env.parent() || ip.row == 0 || ip.row == 5 || ip.row == 6)
        return ip;
    return std::nullopt;
}

void BabyDetailInfoViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (!m_env.parent()) {
        if (ip.row == 0) {
            if (ui::TableViewCell* cell = table.cellForRow(ip))
                viewAvcatar(*cell);
        } else if (ip.row == 5) {
            showFamilyMembers();
        } else if (ip.row == 6) {
            showBabyDutiyInfo();
        }
        return;
    }
    if (ip.section == 1) {
        showBabyPrizes();
        return;
    }
    if (ip.section == 2) {
        showFamilyMembers();
        return;
    }
    // Remembered before the editor opens; setChangedText uses it to know which key the answer
    // belongs to.
    m_readyEditIndexPath = ip;
    // Passed as the editor's opener so its answer comes back to setChangedText.
    const std::shared_ptr<ui::ViewController> self = shared_from_this();
    switch (ip.row) {
    case 0:
        if (ui::TableViewCell* cell = table.cellForRow(ip))
            viewAvcatar(*cell);
        break;
    case 1:
    case 4: {
        auto editor = std::make_shared<kv::OneParaViewController>();
        // Rows 1 and 4 share the one-line text editor; row 1 edits the name, row 4 the hobby.
        editor->setText(qs(fieldOf(m_editDic, ip.row == 1 ? "name" : "hobby")));
        editor->setPushController(self);
        push(editor);
        break;
    }
    case 2: {
        auto list = std::make_shared<kv::SourceViewController>();
        list->setSourceArray({QStringLiteral("男"), QStringLiteral("女")});
        list->setShowText(qs(fieldOf(m_editDic, "sex")));
        list->setPushController(self);
        push(list);
        break;
    }
    case 3: {
        auto birthday = std::make_shared<BirthdayEditViewController>();
        birthday->setPushController(self);
        push(birthday);
        break;
    }
    default: break;
    }
}

void BabyDetailInfoViewController::setChangedText(const QString& changed)
{
    // Answers for rows other than section 0, rows 1–4 are dropped, so the avatar row can never
    // write a field.
    if (!m_readyEditIndexPath || m_readyEditIndexPath->section != 0)
        return;
    const int row = m_readyEditIndexPath->row;
    if (row < 1 || row > 4)
        return;
    // Row 3 writes kBabyKeys[2], "birthdate"; the list reloads to show the new value.
    setField(m_editDic, kBabyKeys[row - 1], changed.toStdString());
    if (m_table)
        m_table->reloadData();
}

void BabyDetailInfoViewController::viewAvcatar(ui::TableViewCell& cell)
{
    // Every kind other than teacher gets the photo chooser instead of the viewer.
    if (m_env.kind() != kv::kClientKindTeacher) {
        changeAvatar();
        return;
    }
    // Only an avatar downloaded whole opens (a look at its file); the viewer grows at once
    // from the avatar the button shows and takes the whole one when it has been read.
    const std::string url = str(m_babyInfo.avatarUrl);
    // No whole picture in the image cache: the tap does nothing.
    if (!kv::hasOriginalPicture(m_env.images(), url))
        return;
    ui::View* from = cell.contentView()->viewWithTag(kAvatarButtonTag);
    const auto* button = dynamic_cast<ui::Button*>(from);
    // The button found by its tag supplies the picture the viewer grows from; a missing button
    // gives an empty one.
    const ui::Image shown = button ? button->imageForState(ui::StateNormal) : ui::Image();
    kv::showWholePhotosLater(ui::PhotoViewer::show({shown}, {from}, 0), {{0, url}}, m_env.images());
}

void BabyDetailInfoViewController::changeAvatar()
{
    m_chooser.changeAvatar();
}

void BabyDetailInfoViewController::takeAvatar(const ui::Image& fitted)
{
    m_avatarImage = fitted;
    // Marks the avatar so the next save encodes it into the "photo" field.
    m_avatarChanged = true;
    if (m_table)
        m_table->reloadData();
}

void BabyDetailInfoViewController::saveBabyInfo()
{
    // The photo goes in only after a change; a picture that cannot be encoded is sent as an empty
    // "photo" value, and the key stays in the edit list afterwards.
    if (m_avatarChanged)
        setField(m_editDic, "photo", jpegBase64(m_avatarImage));
    // The work step captures copies of the fields and the baby's index, not the screen's members.
    kv::MyCameraUser* session = &m_env.session();
    const kv::ProfileFields fields = m_editDic;
    const std::string babyIndex = str(m_babyInfo.index);
    // What a saved change makes of the baby, fixed at the tap: the baby store and the
    // other screens get it even when the parent left meanwhile, so the next save of any
    // field never sends the old values back.
    model::BabyInfo saved = m_babyInfo;
    saved.name = fieldOf(m_editDic, "name");
    saved.sexuality = fieldOf(m_editDic, "sex");
    saved.birthday = fieldOf(m_editDic, "birthdate");
    saved.hobby = fieldOf(m_editDic, "hobby");
    // With no picture held, the saved baby keeps its old avatar.
    if (!m_avatarImage.isNull())
        saved.avatar = kv::toModelImage(m_avatarImage);
    // Starts at −1 rather than 0, so only a 0 returned by modifyBabyInfo counts as success.
    auto code = std::make_shared<int64_t>(-1);
    // Over the container, bar included: neither back nor a second "保存" while it runs.
    commitOverContainer<BabyDetailInfoViewController>(
        *this, QString::fromUtf8(kLoadingText),
        [session, fields, babyIndex, code] { *code = session->modifyBabyInfo(fields, babyIndex); },
        [code, saved, env = m_env, account = session->currentAccount()] {
            // Skipped on failure or when the account changed since the tap, so another account's
            // store is never updated.
            if (*code != 0 || env.session().accountChanged(account))
                return;
            // The store's record is what the main screen's person row shows; its file
            // keeps what the baby query wrote.
            env.babyStore().updateInMemory(saved);
            env.notifications().post(kv::kReloadPersonInfo);
        },
        [code, saved](BabyDetailInfoViewController& s) {
            if (*code != 0) {
                // The edits stay for another try; the baby keeps its values.
                kv::Toast::showText(qs(kv::web::WebErrorCodeParser::errorDescription(*code)));
                return;
            }
            // On success the screen's baby becomes the saved one before the list reloads.
            s.m_babyInfo = saved;
            if (s.m_table)
                s.m_table->reloadData();
            // Holds the screen alive through close, whose pop or dismiss may drop the last other
            // hold on it.
            auto keep = s.shared_from_this();
            s.close();
        });
}

ui::View* BabyDetailInfoViewController::viewForFooter(ui::TableView& table, int section)
{
    // Only the single section of a non-parent gets the "发红花" footer.
    if (m_env.parent() || section != 0)
        return nullptr;
    const double w = table.bounds().width();
    auto* footer = new ui::View(QRectF(0, 0, w, 80));
    // A 293-wide button centred across the table's width.
    auto* button = new ui::Button(QRectF((w - 293) / 2, 21.5, 293, 44));
    // A small rounded picture: its rounded ends stay as drawn, only the middle stretches.
    button->setBackgroundImage(ui::Image::named(QStringLiteral("loginBnt.png")).stretchable(10, 22));
    button->setTitle(QStringLiteral("发红花"));
    button->setTitleColor(Qt::white);
    button->setTitleFont(ui::Label::systemFont(19, true));
    button->addTarget(ui::ControlEvent::TouchUpInside, [this] { issuePrize(); });
    footer->addSubview(button);
    return footer;
}

double BabyDetailInfoViewController::heightForFooter(ui::TableView&, int)
{
    // Matches viewForFooter: the 80-high button footer for non-parents, a 10-point gap for
    // parents.
    return m_env.parent() ? 10 : 80;
}

void BabyDetailInfoViewController::issuePrize()
{
    // The prize screen is looked up by name; a screen that is not a BabyInfoReceiver goes without
    // the baby, and a null one is not pushed.
    std::shared_ptr<ui::ViewController> screen = m_env.screen("PrizeCategoryViewController");
    if (auto* r = dynamic_cast<kv::BabyInfoReceiver*>(screen.get()))
        r->setBabyInfo(m_babyInfo);
    push(screen);
}

void BabyDetailInfoViewController::showBabyPrizes()
{
    std::shared_ptr<ui::ViewController> screen = m_env.screen("BabyPrzeListViewController");
    if (auto* r = dynamic_cast<kv::PrizeListReceiver*>(screen.get())) {
        // No prize list is handed over, only this baby as the sole member.
        r->setPrizes(std::nullopt);
        r->setMembers({m_babyInfo});
    }
    push(screen);
}

void BabyDetailInfoViewController::showFamilyMembers()
{
    std::shared_ptr<ui::ViewController> screen = m_env.screen("FamilyMemberViewController");
    if (!screen)
        return;
    if (auto* r = dynamic_cast<kv::BabyReceiver*>(screen.get()))
        r->setBaby(m_babyInfo);
    // Presented modally inside a new navigation container rather than pushed; a screen that could
    // not be made opens nothing.
    ui::ViewController* from = navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    from->presentViewController(std::make_shared<kv::shell::RootNavViewController>(screen), true);
}

void BabyDetailInfoViewController::showBabyDutiyInfo()
{
    std::shared_ptr<ui::ViewController> screen = m_env.screen("BabyDutiyViewController");
    if (!screen)
        return;
    if (auto* r = dynamic_cast<kv::BabyInfoReceiver*>(screen.get()))
        r->setBabyInfo(m_babyInfo);
    // Same as the family screen: presented in its own navigation container over the outer
    // container.
    ui::ViewController* from = navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    from->presentViewController(std::make_shared<kv::shell::RootNavViewController>(screen), true);
}

// --- The birthday -------------------------------------------------------------------------

void BirthdayEditViewController::viewDidLoad()
{
    kv::setupBackItem(*this);
    view()->setBackgroundColor(Qt::white);
    // A full-width 216-high picker in date mode; the button "确定" reads it.
    m_picker = new ui::DatePicker(QRectF(0, 0, view()->bounds().width(), 216));
    m_picker->setAutoresizingMask(ui::FlexibleWidth);
    m_picker->setMode(ui::DatePicker::Mode::Date);
    view()->addSubview(m_picker);
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("确定"), ui::BarButtonItem::Style::Bordered, [this] { saveDate(); });
}

void BirthdayEditViewController::saveDate()
{
    // Without a picker the date is an empty QDateTime.
    const QDateTime picked = m_picker ? m_picker->date() : QDateTime();
    const kv::Date when{std::chrono::milliseconds(picked.toMSecsSinceEpoch())};
    // The picked moment is cut to whole days and written as "yyyy-MM-dd", the form the birthdate
    // field holds.
    const std::string day =
        kv::stringFromDateFormat(std::chrono::time_point_cast<kv::Date::duration>(when), "yyyy-MM-dd");
    // An opener that has gone or is no ChangedTextReceiver gets nothing; the screen still pops.
    if (auto* r = dynamic_cast<kv::ChangedTextReceiver*>(m_pushController.lock().get()))
        r->setChangedText(qs(day));
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

} // namespace kv::school
