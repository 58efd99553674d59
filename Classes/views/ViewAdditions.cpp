/*
 * Label height fitting, named button pictures and the back button built on screen navigation; the
 * button's action and goBack share one rule: the screen's own GoBackHandler first, else a pop of
 * its navigation stack.
 */
#include "Classes/views/ViewAdditions.h"

#include "Platform/UI/NavigationController.h"

#include <QFontMetricsF>

namespace kv {

void autoAdjustHeight(ui::Label& label)
{
    QRectF f = label.frame();
    // Stays 0 when the label has neither attributed nor plain text, so an empty label collapses to
    // zero height.
    double h = 0;
    if (label.hasAttributedText()) {
        // Drawn in the text's own fonts (the label's where a run has none), every line.
        h = ui::TextFrame::suggestFrameSize(label.attributedText(), QSizeF(f.width(), 1e7), label.textDefaults(), 0)
                .height();
    } else if (!label.text().isEmpty()) {
        QFontMetricsF fm(label.font());
        // Word-wrapped at the frame's width, with 1e7 as an effectively unlimited height.
        h = fm.boundingRect(QRectF(0, 0, f.width(), 1e7), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label.text())
                .height();
    }
    label.setFrame(QRectF(f.topLeft(), QSizeF(f.width(), h)));
}

void setNormalHightlight(ui::Button& button, const QString& normal, const QString& highlight)
{
    if (!normal.isEmpty())
        button.setImage(ui::Image::named(normal), ui::StateNormal);
    if (!highlight.isEmpty())
        button.setImage(ui::Image::named(highlight), ui::StateHighlighted);
}

void setupBackItem(ui::ViewController& screen)
{
    auto* button = new ui::Button(QRectF(0, 0, 30, 30));
    ui::Image arrow = ui::Image::named(QStringLiteral("backArrow.png"));
    button->setImage(arrow, ui::StateNormal);
    button->setImage(arrow, ui::StateSelected);
    // The screen owns the item that owns the button, so the screen outlives the action.
    ui::ViewController* raw = &screen;
    button->addTarget(ui::ControlEvent::TouchUpInside, [raw] { goBack(*raw); });
    screen.navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(button);
    // Refreshes a bar already on screen; a screen not yet in a navigation stack picks the item up
    // when pushed.
    if (auto* nav = screen.navigationController())
        nav->updateBar();
}

void goBack(ui::ViewController& screen)
{
    if (auto* own = dynamic_cast<GoBackHandler*>(&screen)) {
        own->goBack();
        // Returning here keeps a handler's own behaviour from also popping the stack.
        return;
    }
    // A screen with neither a handler nor a navigation controller does nothing.
    if (auto* nav = screen.navigationController())
        nav->popViewController(true);
}

} // namespace kv
