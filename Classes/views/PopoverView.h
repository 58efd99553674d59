// Base of the pop-up panels: a view of a given size centred over a parent view, with
// a dimming layer behind it that closes the panel when tapped, and a zoom-and-fade on
// opening and closing.
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>

namespace kv {

class PopoverView : public ui::View {
public:
    // Made already in the parent at full alpha (no animation); show() animates.
    PopoverView(const QSizeF& size, ui::View* parentView);
    ~PopoverView() override;

    ui::View* parentView() const { return m_parentView; }
    void setParentView(ui::View* v) { m_parentView = v; }
    // The dimming layer, made on first use.
    ui::Control* dismissButton();

    void updateFrameSize(const QSizeF& size);
    void showInView(ui::View* view);
    void show();
    void dismiss();
    void bringViewsToFront();
    // Closing frees the panel once its animation has ended: nothing holds a panel that
    // has left its parent. A screen that keeps a panel to show it again sets this; the
    // panel is then the screen's to delete.
    void setKeptWhenClosed(bool keep) { m_keptWhenClosed = keep; }
    bool keptWhenClosed() const { return m_keptWhenClosed; }
    // Prepares the views (centre, dimming layer, both in the parent); spelled so.
    void intSubView();

    static constexpr double kAnimationSeconds = 0.35;
    static constexpr double kZoom = 1.3;

private:
    void centre();
    void cancelAnimation();

    QPointer<ui::View> m_parentView;
    QPointer<ui::Control> m_dismissButton;
    int m_dismissTarget = 0;
    int m_animation = 0;
    bool m_keptWhenClosed = false;
};

} // namespace kv
