// One baby: avatar, name, sex, birthday and hobby, with links to the baby's rewards,
// family members and attendance. For a parent it edits the child and saves the changes
// to the web service; for the school's staff it is read-only and offers "发红花". The
// birthday is picked on BirthdayEditViewController.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/EditorReceivers.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::school {

// The photo an avatar editor takes: from the camera (index 0 of its sheet) or the album
// (1), fitted to 100 × 100. With no camera at hand the capture screen says so. The whole
// photo is fitted on the picture queue, never on the main thread; the editor gets it on
// the main queue, and nothing once the chooser has gone.
class AvatarChooser : public ui::ActionSheetDelegate, public ui::PhotoPickerDelegate, public ui::CameraCaptureDelegate {
public:
    explicit AvatarChooser(ui::ViewController& screen, std::function<void(const ui::Image&)> picked);
    // The sheet "拍照" / "从相册中选择" / "取消" over the screen's view.
    void changeAvatar();
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex) override;
    void photoPickerDidFinishPicking(ui::PhotoPickerController& picker,
                                     const std::vector<ui::PickedPhoto>& photos) override;
    void photoPickerDidCancel(ui::PhotoPickerController& picker) override;
    void cameraCaptureDidFinish(ui::CameraCaptureController& capture, const ui::Image& photo) override;
    void cameraCaptureDidCancel(ui::CameraCaptureController& capture) override;

private:
    void take(const ui::Image& original);
    ui::ViewController& m_screen;
    // Shared so the fitting queue's answer holds it weakly: gone with the chooser.
    std::shared_ptr<std::function<void(const ui::Image&)>> m_picked;
};

// The edit dictionary's value of `key`, empty when absent.
std::string fieldOf(const kv::ProfileFields& fields, const std::string& key);
// Sets `key` to `value`, keeping its place (a new key goes last).
void setField(kv::ProfileFields& fields, const std::string& key, const std::string& value);
void removeField(kv::ProfileFields& fields, const std::string& key);
// The picture as JPEG of quality 0.5 in standard Base64; empty when it cannot be encoded.
std::string jpegBase64(const ui::Image& image);

class BabyDetailInfoViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public kv::BabyInfoReceiver,
                                     public kv::ChangedTextReceiver {
public:
    static constexpr const char* kClassName = "BabyDetailInfoViewController";
    static constexpr int kAvatarButtonTag = 1002;

    explicit BabyDetailInfoViewController(ScreenServices env);
    ~BabyDetailInfoViewController() override;

    void setBabyInfo(const model::BabyInfo& baby) override { m_babyInfo = baby; }
    const model::BabyInfo& babyInfo() const { return m_babyInfo; }
    void setChangedText(const QString& text) override;

    void viewDidLoad() override;
    void cancelByPresent();
    void viewAvcatar(ui::TableViewCell& cell);
    void changeAvatar();
    void saveBabyInfo();
    void issuePrize();
    void showBabyPrizes();
    void showFamilyMembers();
    void showBabyDutiyInfo();

    int numberOfSections(ui::TableView&) override;
    int numberOfRows(ui::TableView&, int section) override;
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    ui::View* viewForFooter(ui::TableView& table, int section) override;
    double heightForFooter(ui::TableView&, int section) override;

    ui::TableView* aTableView() const { return m_table; }
    const kv::ProfileFields& editDic() const { return m_editDic; }
    const QStringList& textArray() const { return m_textArray; }
    const ui::Image& avatarImage() const { return m_avatarImage; }
    bool avatarChanged() const { return m_avatarChanged; }
    // A picked photo, as the picker hands it over.
    void takeAvatar(const ui::Image& fitted);

private:
    bool presented() const;
    void close();
    void push(std::shared_ptr<ui::ViewController> screen);

    ScreenServices m_env;
    model::BabyInfo m_babyInfo;
    QPointer<ui::TableView> m_table;
    QStringList m_textArray;
    kv::ProfileFields m_editDic;
    ui::Image m_avatarImage;
    bool m_avatarChanged = false;
    std::optional<ui::IndexPath> m_readyEditIndexPath;
    AvatarChooser m_chooser;
};

class BirthdayEditViewController : public ui::ViewController {
public:
    static constexpr const char* kClassName = "BirthdayEditViewController";
    void viewDidLoad() override;
    // Held weakly: an opener that has gone gets nothing.
    void setPushController(const std::shared_ptr<ui::ViewController>& opener) { m_pushController = opener; }
    // The "确定" button: the day as "yyyy-MM-dd" to the opener, then back.
    void saveDate();
    ui::DatePicker* datePciker() const { return m_picker; }

private:
    std::weak_ptr<ui::ViewController> m_pushController;
    QPointer<ui::DatePicker> m_picker;
};

} // namespace kv::school
