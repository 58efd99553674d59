// A scroll view that always takes a drag over, even one that starts on a control
// inside it (a button, a text field): the view scrolls and the control's touch ends.
#pragma once

#include "Platform/UI/ScrollView.h"

namespace kv {

class CancelTouchScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
    bool touchesShouldCancelInContentView(ui::View*) override { return true; }
};

} // namespace kv
