/*
 * Implements photo picking. A replaceable PhotoSource asks the user for files, the controller
 * reads and decodes them on a serial queue, and the results reach the delegate on the main queue.
 * Control runs viewDidAppear, ask, the source's done callback, answered, the reading job, a
 * main-queue post, then picked, which may loop back to ask while the picker is still presented.
 * Two guards span the asynchronous steps: m_alive, a shared flag the source callback checks, and
 * m_wanted, whose token the reading job checks before reading, before decoding and before
 * delivering.
 */
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/Colors.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>

namespace ui {

namespace {

// Far beyond any photo's file: one larger is not read into memory.
constexpr qint64 kMaxChosenFileBytes = 256ll * 1024 * 1024;

PhotoPickerController::SourceFactory& sourceFactory()
{
    // Process-wide factory, read only when a picker is constructed; an empty one means the file
    // dialog.
    static PhotoPickerController::SourceFactory f;
    return f;
}
} // namespace

void PhotoPickerDelegate::photoPickerDidCancel(PhotoPickerController& picker)
{
    // The default answer to a cancel dismisses the picker.
    picker.dismissViewController(true);
}

FileDialogPhotoSource::~FileDialogPhotoSource()
{
    // The picker may go from inside the dialog's own signal.
    if (m_dialog) {
        // Disconnecting first means no signal of the dialog can reach the done callback once this
        // source is gone.
        m_dialog->disconnect();
        m_dialog->hide();
        m_dialog->deleteLater();
    }
}

QFileDialog* FileDialogPhotoSource::openDialog()
{
    // Returns any visible file dialog among the top-level widgets, not only this source's dialog.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

void FileDialogPhotoSource::choose(bool multiple, Done done)
{
    // The dialog takes the desktop's focus: the editing under it ends first.
    Keyboard::shared().dismiss();
    // A dialog from an earlier choose is cut off from its done callback and deleted later, so only
    // the new request can answer.
    if (m_dialog) {
        m_dialog->disconnect();
        m_dialog->deleteLater();
    }
    auto* dialog = new QFileDialog(nullptr, multiple ? QStringLiteral("选择照片") : QStringLiteral("选择一张照片"));
    // Our own dialog, so it looks the same everywhere and tests can drive it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("照片 (*.png *.jpg *.jpeg *.bmp *.gif)"));
    // The dialog frees itself on close, and m_dialog, a QPointer, then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // Shared by both handlers: accepting emits filesSelected and then finished, and done must run
    // only once.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [done, answered](const QStringList& files) {
        *answered = true;
        done(files);
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
        if (!*answered) {
            *answered = true;
            done(std::nullopt);
        }
    });
    // open() returns at once; done is called later, from the dialog's signals.
    dialog->open();
}

void PhotoPickerController::setSourceFactory(SourceFactory factory)
{
    sourceFactory() = std::move(factory);
}

PhotoPickerController::PhotoPickerController(bool allowsMultipleSelection) : m_multiple(allowsMultipleSelection)
{
    // A factory that returns null also falls back to the file dialog.
    m_source = sourceFactory() ? sourceFactory()() : nullptr;
    if (!m_source)
        m_source = std::make_unique<FileDialogPhotoSource>();
    setTitle(QStringLiteral("照片"));
}

PhotoPickerController::~PhotoPickerController()
{
    *m_alive = false;
    m_wanted.clear();
    m_source.reset();
}

void PhotoPickerController::viewDidLoad()
{
    auto* hint = new Label(QRectF(0, 0, view()->bounds().width(), 60), view());
    hint->setText(QStringLiteral("请选择照片"));
    hint->setTextAlignment(Qt::AlignCenter);
    hint->setTextColor(grayColor());
    hint->setCenter(view()->bounds().center());
}

void PhotoPickerController::viewDidAppear(bool)
{
    // Only the first appearance asks. Later appearances do not reopen the dialog; asking again
    // after a refused choice goes through picked.
    if (m_requests == 0)
        ask();
}

void PhotoPickerController::ask()
{
    // One open request at a time; a second ask while one is pending is dropped.
    if (m_asking)
        return;
    m_asking = true;
    ++m_requests;
    std::weak_ptr<bool> alive = m_alive;
    // The callback may arrive after the picker is destroyed. The weak flag, expired or false,
    // means it is gone, and this is not touched.
    m_source->choose(m_multiple, [this, alive](std::optional<QStringList> files) {
        if (auto a = alive.lock(); a && *a)
            answered(std::move(files));
    });
}

Image PhotoPickerController::screenSizedRendition(const QImage& original, const QSizeF& screenSize, double scale)
{
    // Fit in pixels. 375x667 points at scale 2 give 750x1334: a 4000x3000 photo is scaled, keeping
    // its aspect, to 750x562, while a 600x400 photo is kept as it is.
    const QSize fit = (screenSize * scale).toSize();
    // A null image or a zero-sized screen gives an empty Image.
    if (original.isNull() || fit.isEmpty())
        return {};
    if (original.width() <= fit.width() && original.height() <= fit.height())
        return Image(original, scale);
    return Image(original.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation), scale);
}

platform::SerialQueue& PhotoPickerController::readingQueue()
{
    return platform::SerialQueue::shared("pictureFiles");
}

void PhotoPickerController::answered(std::optional<QStringList> files)
{
    // The source has answered, so a new ask is allowed again, even while this choice is still
    // being read.
    m_asking = false;
    if (!files) {
        if (m_delegate)
            m_delegate->photoPickerDidCancel(*this);
        else
            dismissViewController(true);
        return;
    }
    // Stays true until picked runs; if the picker goes first, the job delivers nothing.
    m_reading = true;
    const DeviceInfo& device = Application::shared().device();
    // The job holds only values: the names, the screen's measure, a weak hold of the
    // picker and its flag. The flag is asked before each file is read and again before it
    // is decoded: a picker gone meanwhile (or the application's end) leaves the rest of
    // its files unread, and what is queued behind them waits for none of it.
    std::weak_ptr<ViewController> self = weak_from_this();
    // If the controller is not owned by a shared_ptr, weak_from_this is empty, lock() fails, and
    // the result is never delivered.
    readingQueue().async([self, wanted = m_wanted.token(), files = *std::move(files), screenSize = device.screenSize,
                          scale = device.scale] {
        std::vector<PickedPhoto> photos;
        for (const QString& path : files) {
            if (!wanted.wanted())
                return;
            QFile file(path);
            // A file that cannot be opened or exceeds the cap is logged and skipped; the other
            // files still go through.
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxChosenFileBytes) {
                platform::logWarning("ui", "a chosen photo could not be read: " +
                                               (file.isOpen() ? std::string("larger than any photo")
                                                              : file.errorString().toStdString()));
                continue;
            }
            QByteArray bytes = file.readAll();
            file.close();
            // Checked again after the read, which can be slow, so a picker gone meanwhile costs no
            // decode.
            if (!wanted.wanted())
                return;
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            // Applies the orientation stored in the image's metadata, so rotated camera photos
            // come out upright.
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (image.isNull()) {
                platform::logWarning("ui", "a chosen photo could not be read: " + reader.errorString().toStdString());
                continue;
            }
            photos.push_back({Image(image), screenSizedRendition(image, screenSize, scale), path});
        }
        // A choice where every file was skipped still delivers an empty list to the delegate.
        if (!wanted.wanted())
            return;
        platform::MainQueue::post([self, wanted, photos = std::move(photos)] {
            // Checked again on the main thread, because the picker can go between the post and its
            // run.
            if (auto picker = self.lock(); picker && wanted.wanted())
                static_cast<PhotoPickerController&>(*picker).picked(photos);
        });
    });
}

void PhotoPickerController::picked(const std::vector<PickedPhoto>& photos)
{
    m_reading = false;
    std::weak_ptr<bool> alive = m_alive;
    // The delegate may dismiss or destroy the picker inside this call.
    if (m_delegate)
        m_delegate->photoPickerDidFinishPicking(*this, photos);
    // Still shown: the caller refused the choice; the user chooses again once the
    // caller's message has had its turn.
    auto shown = [this] {
        return presentingViewController() ||
               (parentViewController() && parentViewController()->presentingViewController());
    };
    // alive is checked after the delegate returns, since the delegate may have destroyed the
    // picker. The new ask is posted so that whatever the delegate showed gets its turn first.
    if (auto a = alive.lock(); a && *a && shown()) {
        platform::MainQueue::post([this, alive, shown] {
            // Re-checked when the post runs, because the picker may be gone or dismissed by then.
            if (auto a2 = alive.lock(); a2 && *a2 && shown())
                ask();
        });
    }
}

} // namespace ui
