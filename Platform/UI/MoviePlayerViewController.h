// A full-screen player of one local video file: the pictures only (no sound), shown at
// their times on the platform clock, over black. Its controls: a done button that
// closes the player, and a bar at the bottom with play and pause, the elapsed time, a
// position bar that seeks, and the total time. The pictures are decoded on a queue of
// the player's own, a few ahead of the one shown; the main thread only shows them. It
// counts what it showed, so a test can tell that a file was played.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

namespace media {
class MovieReader;
struct Picture;
} // namespace media

namespace platform {
class SerialQueue;
}

namespace ui {

class MoviePositionBar;

class MoviePlayerViewController : public ViewController {
public:
    enum class ControlStyle { None, Embedded, Fullscreen };
    // Pictures decoded ahead of the one shown.
    static constexpr std::size_t kDecodeAhead = 3;
    static constexpr double kControlBarHeight = 44;

    explicit MoviePlayerViewController(const QString& path);
    ~MoviePlayerViewController() override;

    QString contentPath() const { return m_path; }
    ControlStyle controlStyle() const { return m_style; }
    void setControlStyle(ControlStyle s) { m_style = s; }

    // Opens the file (done by play() when not yet done).
    void prepareToPlay();
    // Shows the pictures from the current position (from the first after the end), each
    // at its time; stops at the end.
    void play();
    // Holds the picture shown; play() goes on from it.
    void pause();
    // The play and pause button.
    void togglePlayPause();
    void stop();
    // Moves to `ms` from the start: the first picture at or after it shows at once, and
    // playing goes on from there when it was playing.
    void seekTo(int64_t ms);
    // The done button: stops and dismisses the player.
    void done();

    bool isPrepared() const { return m_reader != nullptr; }
    bool isPlaying() const { return m_playing; }
    // The file opened as a video.
    bool isPlayable() const;
    // Pictures shown since the player opened, and whether the end was reached.
    int picturesShown() const { return m_shown; }
    bool reachedEnd() const { return m_ended; }
    // The time of the picture shown last, and the file's length (ms).
    int64_t positionMs() const { return m_positionMs; }
    int64_t durationMs() const { return m_durationMs; }
    // Whether the decoding queue has nothing left to do for now: the pictures ahead are
    // decoded, or the file's end was reached (tests step their clock after it).
    bool decodingCaughtUp() const;

    ImageView* pictureView() const { return m_picture; }
    Button* doneButton() const { return m_done; }
    View* controlBar() const { return m_bar; }
    Button* playPauseButton() const { return m_playPause; }
    Label* elapsedLabel() const { return m_elapsed; }
    Label* totalLabel() const { return m_total; }
    MoviePositionBar* positionBar() const { return m_position; }

    // "mm:ss" (or "h:mm:ss" from an hour on) of a time in milliseconds.
    static QString timeText(int64_t ms);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    struct Decoder;
    void requestDecode();
    void pictureDecoded(uint64_t generation, std::shared_ptr<media::Picture> picture);
    void scheduleDisplay();
    void showPicture(const media::Picture& p);
    void finishIfDone();
    void updateControls();

    QString m_path;
    ControlStyle m_style = ControlStyle::Fullscreen;
    // Opened on the main thread; read on the decoding queue only afterwards.
    std::shared_ptr<Decoder> m_decoder;
    media::MovieReader* m_reader = nullptr; // the decoder's, for the questions above
    std::unique_ptr<platform::SerialQueue> m_queue;
    ImageView* m_picture = nullptr;
    Button* m_done = nullptr;
    View* m_bar = nullptr;
    Button* m_playPause = nullptr;
    Label* m_elapsed = nullptr;
    Label* m_total = nullptr;
    MoviePositionBar* m_position = nullptr;
    // Main thread: pictures decoded and not yet shown, for the current generation (a
    // seek or stop starts a new one; answers of an older one are dropped).
    std::deque<std::shared_ptr<media::Picture>> m_ready;
    uint64_t m_generation = 0;
    bool m_decoding = false;
    bool m_decodeEnded = false;
    bool m_timerPending = false;
    bool m_showOnArrival = false;
    bool m_playing = false;
    bool m_ended = false;
    int m_shown = 0;
    int64_t m_startMs = 0; // platform clock time at which the file's time 0 shows
    int64_t m_positionMs = 0;
    int64_t m_durationMs = 0;
};

// The position bar of the movie player: the part played, and a knob a finger drags;
// letting go seeks (value-changed).
class MoviePositionBar : public Control {
public:
    explicit MoviePositionBar(const QRectF& frame = {}, View* parent = nullptr);
    // 0 to 1.
    double value() const { return m_value; }
    void setValue(double v);
    bool isDragging() const { return m_dragging; }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void follow(double x);
    double m_value = 0;
    bool m_dragging = false;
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
