// A full-screen player of one local video file: the pictures only (no sound), shown at
// their times on the platform clock, over black, with a done button that closes the
// player. It counts what it showed, so a test can tell that a file was played.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>

namespace media {
class MovieReader;
}

namespace ui {

class MoviePlayerViewController : public ViewController {
public:
    enum class ControlStyle { None, Embedded, Fullscreen };

    explicit MoviePlayerViewController(const QString& path);
    ~MoviePlayerViewController() override;

    QString contentPath() const { return m_path; }
    ControlStyle controlStyle() const { return m_style; }
    void setControlStyle(ControlStyle s) { m_style = s; }

    // Opens the file (done by play() when not yet done).
    void prepareToPlay();
    // Shows the pictures from the first, each at its time; stops at the end.
    void play();
    void stop();
    // The done button: stops and dismisses the player.
    void done();

    bool isPrepared() const { return m_reader != nullptr; }
    bool isPlaying() const { return m_playing; }
    // The file opened as a video.
    bool isPlayable() const;
    // Pictures shown since play(), and whether the end was reached.
    int picturesShown() const { return m_shown; }
    bool reachedEnd() const { return m_ended; }
    ImageView* pictureView() const { return m_picture; }
    Button* doneButton() const { return m_done; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void showNext();

    QString m_path;
    ControlStyle m_style = ControlStyle::Fullscreen;
    std::unique_ptr<media::MovieReader> m_reader;
    ImageView* m_picture = nullptr;
    Button* m_done = nullptr;
    bool m_playing = false;
    bool m_ended = false;
    int m_shown = 0;
    int64_t m_startMs = 0;
};

// The platform's popover: a content screen shown beside a rectangle of a view, with
// an arrow pointing at it, over a clear backdrop that closes it when tapped.
class PopoverController {
public:
    enum class Arrow { Up, Down, Left, Right };

    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController();
    PopoverController(const PopoverController&) = delete;
    PopoverController& operator=(const PopoverController&) = delete;

    ViewController* contentViewController() const { return m_content.get(); }
    QSizeF popoverContentSize() const { return m_size; }
    void setPopoverContentSize(const QSizeF& size, bool animated);
    // Shown in the window, beside `rect` (coordinates of `view`), the arrow pointing at it.
    void presentPopoverFromRect(const QRectF& rect, View* view, Arrow arrow, bool animated);
    void dismissPopover(bool animated);
    bool isPopoverVisible() const { return m_backdrop != nullptr; }
    // The panel holding the content (window coordinates), while visible.
    View* panel() const { return m_panel; }

private:
    std::shared_ptr<ViewController> m_content;
    QSizeF m_size{320, 240};
    QPointer<View> m_backdrop;
    QPointer<View> m_panel;
};

} // namespace ui
