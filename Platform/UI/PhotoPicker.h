// Picking photos: one, or several in the order the user chooses them. Each pick gives
// the original picture and a rendition that fits the screen. The picker is a screen that
// the caller presents; it stays open until the caller dismisses it, so a caller that
// refuses a choice (too many photos) leaves it open and the user chooses again.
//
// A phone's photo is 12 megapixels, a tenth of a second to decode and more to scale: the
// chosen files are read, decoded and fitted on the picture queue, never on the main
// thread, and the delegate gets them on the main queue once all are ready. A picker gone
// by then gets nothing, and the files not yet read are not read.
//
// Where the photos come from is replaceable: by default a file dialog (opened again after
// a refused choice); tests install a source of their own.
#pragma once

#include "Platform/Core/Wanted.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QFileDialog>

namespace platform {
class SerialQueue;
}

namespace ui {

struct PickedPhoto {
    Image original;
    Image screenSized;
    QString path;
};

class PhotoPickerController;

class PhotoPickerDelegate {
public:
    virtual ~PhotoPickerDelegate() = default;
    virtual void photoPickerDidFinishPicking(PhotoPickerController&, const std::vector<PickedPhoto>& photos) = 0;
    // Without an answer the picker dismisses itself.
    virtual void photoPickerDidCancel(PhotoPickerController& picker);
};

// Asks the user for photo files.
class PhotoSource {
public:
    using Done = std::function<void(std::optional<QStringList> files)>;
    virtual ~PhotoSource() = default;
    // `done` gets the files in the user's order, or nothing when the user cancelled; it
    // may be called later, on the main thread.
    virtual void choose(bool multiple, Done done) = 0;
};

// The desktop's file dialog, limited to pictures.
class FileDialogPhotoSource : public PhotoSource {
public:
    ~FileDialogPhotoSource() override;
    void choose(bool multiple, Done done) override;
    // The dialog while it is open (tests drive it).
    QFileDialog* dialog() const { return m_dialog; }
    static QFileDialog* openDialog();

private:
    QPointer<QFileDialog> m_dialog;
};

class PhotoPickerController : public ViewController {
public:
    using SourceFactory = std::function<std::unique_ptr<PhotoSource>()>;
    // The source of pickers made from now on; empty goes back to the file dialog.
    static void setSourceFactory(SourceFactory factory);

    explicit PhotoPickerController(bool allowsMultipleSelection = true);
    ~PhotoPickerController() override;

    bool allowsMultipleSelection() const { return m_multiple; }
    // Not owned.
    void setDelegate(PhotoPickerDelegate* d) { m_delegate = d; }
    PhotoSource* source() const { return m_source.get(); }
    // How many times the user was asked.
    int requests() const { return m_requests; }

    // The rendition of a picture that fits a screen of `screenSize` points at `scale`
    // pixels a point (never enlarged). Any thread.
    static Image screenSizedRendition(const QImage& original, const QSizeF& screenSize, double scale);
    // Where the chosen files are read and decoded: the process's queue for picture files.
    static platform::SerialQueue& readingQueue();
    // Whether a choice is being read (the delegate has not had it yet).
    bool isReading() const { return m_reading; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    void ask();
    void answered(std::optional<QStringList> files);
    // The chosen files, read: to the delegate. Main thread.
    void picked(const std::vector<PickedPhoto>& photos);

    bool m_multiple;
    PhotoPickerDelegate* m_delegate = nullptr;
    std::unique_ptr<PhotoSource> m_source;
    int m_requests = 0;
    bool m_asking = false;
    bool m_reading = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Cleared when the picker goes: the reading queue neither reads nor decodes the files
    // it has not yet, and hands nothing over.
    platform::Wanted m_wanted;
};

} // namespace ui
