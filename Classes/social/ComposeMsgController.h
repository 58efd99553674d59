// The composer of a moment (text and up to nine photos, published to the user's class or
// school) and, in notice mode, of a text-only notice. A moment is handed to the session
// and the composer closes at once (one sent while a camera photo is still being scaled
// waits for it under "发布中..."); a notice waits for the service's answer under
// "发布中...", and a refused one keeps the composer open with its text.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/social/AddGroupImageCell.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TextView.h"
#include "Platform/Core/Wanted.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace kv::social {

class ComposeMsgController : public ui::ViewController,
                             public kv::ComposeNoiceReceiver,
                             public kv::GoBackHandler,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate,
                             public ui::TextViewDelegate,
                             public ui::ActionSheetDelegate,
                             public ui::PhotoPickerDelegate,
                             public ui::CameraCaptureDelegate {
public:
    static constexpr const char* kClassName = "ComposeMsgController";
    static constexpr int kMaxPhotos = 9;

    explicit ComposeMsgController(ScreenServices env);
    ~ComposeMsgController() override;

    void setComposeNoice(bool notice) override { m_composeNoice = notice; }
    bool composeNoice() const { return m_composeNoice; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void goBack() override;
    void sendMomoent();
    void addGroupImage();
    // The side a picked photo is scaled to fit: 298, 270 or 230 points by screen class.
    static double photoSide();
    static ui::Image scaledPhoto(const ui::Image& photo);
    // `photo` scaled to fit `side` points. Any thread.
    static ui::Image scaledPhoto(const ui::Image& photo, double side);
    // Called on the picture queue as a camera's photo begins its scaling: tests count the
    // scalings done. Empty: nothing is called. Any thread.
    static void setCameraScalingObserverForTesting(std::function<void()> observer);
    // The camera's photos still being scaled on the picture queue.
    int photosBeingScaled() const { return m_photosBeingScaled; }

    const std::vector<ui::Image>& imageArray() const { return m_imageArray; }
    const QString& content() const { return m_content; }
    ui::TextView* txtView() const { return m_txtView; }
    ui::TableView* aTableView() const { return m_tableView; }
    ui::ActionSheet* actionSheet() const { return m_sheet; }
    // A notice waiting for the service, or a moment for its camera photo.
    bool isPublishing() const { return m_publishing; }

    int numberOfSections(ui::TableView&) override { return m_composeNoice ? 1 : 2; }
    int numberOfRows(ui::TableView&, int) override { return 1; }
    QString titleForFooter(ui::TableView&, int section) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) override;

    void textViewDidEndEditing(ui::TextView& textView) override;
    // What is typed is the composer's at once: a reload of the list (a photo coming, the
    // composer shown again) puts back the text the view shows.
    void textViewDidChange(ui::TextView& textView) override;
    bool shouldChangeTextInRange(ui::TextView& textView, ui::TextRange range, const QString& text) override;

    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex) override;
    void photoPickerDidFinishPicking(ui::PhotoPickerController& picker,
                                     const std::vector<ui::PickedPhoto>& photos) override;
    void cameraCaptureDidFinish(ui::CameraCaptureController& capture, const ui::Image& photo) override;

private:
    void publishNotice();
    // The moment of the text and photos now: handed to the session, and the composer closes.
    void publishMoment();
    void hideWaitingOverlay();
    void close();
    // A camera's photo, scaled on the picture queue: to the list. Main thread.
    void photoScaled(const ui::Image& scaled);

    ScreenServices m_env;
    // Whether the composer still wants the camera's photos handed to the picture queue:
    // no once it has gone (or the application has ended).
    platform::Wanted m_photoWanted;
    bool m_composeNoice = false;
    bool m_publishing = false;
    std::vector<ui::Image> m_imageArray;
    int m_photosBeingScaled = 0;
    // "发表" was tapped while a photo was being scaled: it is sent once that has come.
    bool m_sendOnceScaled = false;
    // "发布中..." over the navigation controller while the moment waits for that photo.
    QPointer<ui::ProgressHUD> m_waitingHud;
    QString m_content;
    QPointer<ui::TableView> m_tableView;
    QPointer<ui::TextView> m_txtView;
    QPointer<ui::ActionSheet> m_sheet;
    std::shared_ptr<ui::CameraCaptureController> m_videoPicker;
};

} // namespace kv::social
