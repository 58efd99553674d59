#include "Classes/Storage/PictureDisplayController.h"

#include "Classes/Storage/BackButton.h"
#include "Classes/Storage/LocalMedia.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/views/StringAdditions.h"
#include "Classes/views/Toast.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <QBuffer>

#include <chrono>
#include <cmath>
#include <filesystem>

namespace kv::storage {

namespace fs = std::filesystem;

PictureDisplayController::PictureDisplayController()
{
    platform::NotificationCenter::defaultCenter().addObserver(
        "PreviewSnapshot", this, [this](const platform::Notification& n) {
            if (const auto* entry = std::any_cast<std::shared_ptr<FileMetaData>>(&n.object))
                displaySnapshot(*entry);
        });
}

PictureDisplayController::~PictureDisplayController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

unsigned PictureDisplayController::supportedInterfaceOrientations()
{
    if (ui::Application::shared().device().idiom == 1)
        return ui::kOrientationMaskLandscape;
    return ui::kOrientationMaskPortrait | ui::kOrientationMaskLandscape;
}

void PictureDisplayController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    m_scrollView = new ui::ScrollView(root->bounds());
    m_scrollView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_scrollView->setBackgroundColor(Qt::black);
    m_scrollView->setDelegate(this);
    root->addSubview(m_scrollView);
    m_imageView = new ui::ImageView(m_scrollView->bounds());
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_imageView->setImage(m_image);
    m_scrollView->addSubview(m_imageView);
    setTitle(ui::localizedString(QStringLiteral("Preview_image")));

    m_saveButton = new ui::Button(QRectF(0, 0, 50, 44));
    m_saveButton->setImage(ui::Image::named("save.png"));
    m_saveButton->setImage(ui::Image::named("save-sel.png"), ui::StateHighlighted);
    m_saveButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { savePhoto(); });
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(m_saveButton);
    if (ui::Application::shared().device().idiom != 1) {
        m_backButton = makeBackButton([this] { goBack(); });
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(m_backButton);
    }
}

void PictureDisplayController::viewWillAppear(bool)
{
    const QRectF V = view()->bounds();
    m_scrollView->setContentSize(QSizeF(V.width(), V.height() - 44));
}

void PictureDisplayController::displaySnapshot(const std::shared_ptr<FileMetaData>& entry)
{
    if (!entry)
        return;
    const ui::Image picture = entry->normalImage;
    const bool hasPicture = !picture.isNull() && picture.size().width() > 0;
    // A local snapshot comes with its row's small picture, or none: its whole picture is
    // read on the picture queue and takes the small one's place when it comes.
    const bool localSnapshot =
        !entry->path.isEmpty() &&
        liesInside(entry->path, QString::fromStdString(kv::creatSnapshotDir().value_or(std::string())));
    // No picture, or one without width, and none to read: nothing to fit, the display
    // stays as it is.
    if (!hasPicture && !localSnapshot)
        return;
    const uint64_t shown = ++m_shownGeneration;
    // The earlier entry's whole picture is read no further.
    m_wholeWanted.renew();
    m_lastCopy.reset();
    m_wholePicture = std::make_shared<ui::Image>();
    m_wholePath = localSnapshot ? entry->path : QString();
    m_imageName = entry->name;
    m_imagePath = entry->path;
    m_video = entry->inputVideo;
    showPicture(hasPicture ? picture : ui::Image());
    entry->normalImage = ui::Image();
    if (!localSnapshot)
        return;
    const QRectF V = view()->bounds();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    readWholePictureLater(
        entry->path, m_wholeWanted.token(), [V](const QSizeF& p) { return fittedSize(p, V); },
        m_imageView->devicePixelRatioF(),
        [weak, shown](const ui::Image& picture) {
            auto self = std::static_pointer_cast<PictureDisplayController>(weak.lock());
            // A display that went, or that shows another entry by now, is left alone.
            if (!self || picture.isNull() || shown != self->m_shownGeneration)
                return;
            self->showPicture(picture);
        },
        [whole = m_wholePicture](const ui::Image& picture) { *whole = picture; });
}

QSizeF PictureDisplayController::fittedSize(const QSizeF& picture, const QRectF& V)
{
    const float h = static_cast<float>(picture.height() / picture.width() * V.width());
    return QSizeF(V.width(), h);
}

void PictureDisplayController::showPicture(const ui::Image& picture)
{
    const QRectF V = view()->bounds(); // loads the view when it has not been yet
    m_image = picture;
    m_imageView->setImage(picture);
    if (picture.isNull() || picture.size().width() <= 0)
        return;
    const float h = static_cast<float>(fittedSize(picture.size(), V).height());
    const float y = static_cast<float>((V.height() - h - 20) / 2);
    // Placed for this picture: later resizes of the screen leave the frame as it is.
    m_imageView->setAutoresizingMask(0);
    m_imageView->setFrame(QRectF(V.x(), y, V.width(), h));
    m_srcRect = m_imageView->frame();
}

QString PictureDisplayController::thumbnailPath(int64_t n)
{
    const QString folder = QString::fromStdString(kv::creatSnapshotDir().value_or(std::string()));
    return folder + QStringLiteral("/%1Thumb.png").arg(n);
}

QString PictureDisplayController::originPath(int64_t n)
{
    const QString folder = QString::fromStdString(kv::creatSnapshotDir().value_or(std::string()));
    return folder + QStringLiteral("/%1.png").arg(n);
}

void PictureDisplayController::savePhoto()
{
    if (!m_imageView || m_imageView->image().isNull() || !m_video)
        return;
    // Without the snapshot folder there is nowhere to save: the copy would otherwise go
    // to "/N.png" at the top of the file system.
    const std::optional<std::string> folder = kv::creatSnapshotDir();
    if (!folder) {
        platform::logWarning("storage", "cannot save the picture: no snapshot folder");
        kv::Toast::showText(ui::localizedString(QStringLiteral("Save_Photo_Failure")));
        return;
    }
    using namespace std::chrono;
    const int64_t n = duration_cast<seconds>(platform::Clock::current().wallNow().time_since_epoch()).count();
    // A copy is named by the second it is saved in. The same picture saved again within
    // that second replaces its own first copy (it would be the same bytes); a copy of
    // another picture, or a file already there, keeps its name and this copy gets "-2",
    // "-3"..., as the snapshots do. The name is chosen in the picture queue's turn, where
    // the copies asked before are already written.
    if (!m_lastCopy || m_lastCopySecond != n) {
        m_lastCopy = std::make_shared<std::string>();
        m_lastCopySecond = n;
    }
    // The platform's call gets a copy of the camera's node that points at nothing: the
    // node is the result list's.
    auto camera = std::make_shared<omtx2_sdk::TPUResourceInfo>(*m_video);
    camera->pParent = nullptr;
    camera->pResData = nullptr;
    camera->pPU = nullptr;
    // Encoded and written on the picture queue (the shown picture shared, not copied); the
    // outcome is told on this screen while it is there. A full disk or a failed encoding
    // says so: the user must not think it saved.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // A local snapshot's copy is of its whole picture, which the queue has read by the
    // copy's turn, also when the display shows the small one still; when that read was
    // dropped (the display went before its turn, or the application ended), the copy
    // reads the file itself, asking no one whether it is still wanted: the save was
    // asked, and is written whole, also at the application's end.
    kv::video::pictureFileQueue().async(
        [weak, picture = m_imageView->image(), whole = m_wholePicture, wholePath = m_wholePath, dir = fs::path(*folder),
         n, copy = m_lastCopy, camera] {
            ui::Image source = whole ? *whole : ui::Image();
            if (source.isNull() && !wholePath.isEmpty())
                source = wholePictureOf(wholePath);
            const bool saved = writeCopy(source.isNull() ? picture : source, dir, n, *copy, *camera);
            platform::MainQueue::post([weak, saved] {
                if (!weak.lock())
                    return;
                kv::Toast::showText(
                    ui::localizedString(saved ? QStringLiteral("Save_Photo") : QStringLiteral("Save_Photo_Failure")));
            });
        });
}

bool PictureDisplayController::writeCopy(const ui::Image& picture, const fs::path& folder, int64_t second,
                                         std::string& copy, omtx2_sdk::TPUResourceInfo& camera)
{
    std::string path = copy;
    if (path.empty()) {
        const std::optional<fs::path> unused = platform::unusedFileName(folder, std::to_string(second), ".png");
        if (!unused) {
            platform::logWarning("storage", "cannot save the picture: no free name for " + std::to_string(second));
            return false;
        }
        path = unused->string();
    }
    KWY_SnapShot(path.c_str(), &camera);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.pixels().save(&buffer, "PNG") ||
        !platform::writeFileAtomically(path, std::string_view(png.constData(), png.size()), 0600)) {
        platform::logWarning("storage", "cannot save the picture to " + path);
        return false;
    }
    // Only a copy that was saved is replaced by the next save of the same picture.
    copy = path;
    return true;
}

void PictureDisplayController::deleteAction()
{
    if (m_imageName.isEmpty())
        return;
    // Only a local file inside the snapshot folder is removed, at its own path: a name
    // or path from elsewhere never reaches another folder.
    const QString folder = QString::fromStdString(kv::creatSnapshotDir().value_or(std::string()));
    bool ok = false;
    QString reason = QStringLiteral("不是本地图片");
    if (liesInside(m_imagePath, folder)) {
        const fs::path p(m_imagePath.toStdString());
        const RemoveOutcome outcome = removeLocalMediaFile(QString::fromStdString(p.filename().string()),
                                                           QString::fromStdString(p.parent_path().string()));
        ok = outcome.ok;
        reason = outcome.error;
    }
    if (!ok) {
        platform::logWarning("storage", "cannot delete " + m_imagePath.toStdString() + ": " + reason.toStdString());
        kv::Toast::showText(ui::localizedString(QStringLiteral("delete_failure")));
        return;
    }
    platform::NotificationCenter::defaultCenter().post("RefreshLocalFileAfterDelete", {},
                                                       {{"path", m_imagePath.toStdString()}});
    kv::Toast::showText(ui::localizedString(QStringLiteral("delete_success")));
}

void PictureDisplayController::goBack()
{
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

void PictureDisplayController::willAnimateRotationToInterfaceOrientation(ui::Orientation orientation, double)
{
    const QRectF V = view()->bounds();
    if (orientation == ui::Orientation::Portrait || orientation == ui::Orientation::PortraitUpsideDown) {
        m_scrollView->setFrame(QRectF(0, 44, V.width(), V.height() - 44));
        const QRectF f = m_scrollView->frame();
        m_scrollView->setFrame(QRectF(0, f.y() + 20, f.width(), f.height() - 20));
        m_imageView->setFrame(m_srcRect);
        return;
    }
    m_scrollView->setFrame(V);
    m_imageView->setFrame(V);
}

} // namespace kv::storage
