// The progress overlay: a dark rounded box with a spinner (or a custom view) and a
// label over a view; it can run a blocking task on a thread of its own and then a
// completion on the main queue.
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class SerialQueue;
}

namespace ui {

class Label;
class ActivityIndicatorView;
class ViewController;

class ProgressHUD : public View {
public:
    enum class Mode { Indeterminate = 0, Determinate = 1, AnnularDeterminate = 2, CustomView = 3, Text = 4 };

    // Covers `parent`'s bounds; hidden until show().
    explicit ProgressHUD(View* parent);
    ~ProgressHUD() override;

    static ProgressHUD* showHUDAddedTo(View* parent, bool animated);

    // The view a screen's blocking work shows over: its navigation container's view, bar
    // included, so that neither the bar's buttons nor back can be tapped meanwhile; the
    // screen's own view when it is in no container.
    static View* containerViewOf(ViewController& screen);
    // A new overlay over containerViewOf(screen), hidden until shown and removed once
    // hidden, that goes with the screen: when the screen's view is taken out of the
    // container (the screen left) or destroyed, the overlay goes at once with its
    // completion, its task handed off as when the overlay is deleted.
    static ProgressHUD* overScreen(ViewController& screen);

    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    QString labelText() const;
    void setLabelText(const QString& t);
    QString detailsLabelText() const;
    void setDetailsLabelText(const QString& t);
    void setCustomView(View* v); // the overlay takes ownership
    void setProgress(double p) { m_progress = p; update(); }
    void setRemoveFromSuperViewOnHide(bool on) { m_removeOnHide = on; }
    // The smallest box drawn (points); once set, the box is centred on the label.
    void setMinSize(const QSizeF& size) { m_minSize = size; update(); }
    QSizeF minSize() const { return m_minSize; }

    void show(bool animated);
    void hide(bool animated);
    void hide(bool animated, double afterSeconds);
    bool isShowing() const { return m_showing; }

    // Shows the overlay, runs `task` on a thread of its own, then hides it and runs
    // `completion` on the main queue. Only one task at a time; false when busy. When the
    // overlay goes first (its screen left), it does not wait for `task`: the thread is
    // handed off to end by itself and `completion` never runs, so `task` must keep alive
    // whatever it uses.
    bool showWhileExecuting(std::function<void()> task, std::function<void()> completion, bool animated);
    bool isExecuting() const;

protected:
    void layoutSubviews() override;
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    struct ScreenWatch;

    void finishTask();
    // Gone with its screen: hidden at once, the completion dropped, deleted soon after.
    void abandon();
    void dropCompletion();

    Mode m_mode = Mode::Indeterminate;
    Label* m_label;
    Label* m_details;
    ActivityIndicatorView* m_spinner;
    View* m_custom = nullptr;
    double m_progress = 0;
    bool m_removeOnHide = false;
    QSizeF m_minSize;
    bool m_showing = false;
    int m_animation = 0;
    std::unique_ptr<platform::SerialQueue> m_worker;
    struct TaskState;
    std::shared_ptr<TaskState> m_task;
    // The watch on the screen's view of an overlay made by overScreen() (a child of that
    // view), or null.
    QPointer<QObject> m_watch;
};

} // namespace ui
