// A pop-up panel showing the picture "server_login.png"; a tap beside it does not close it.
#pragma once

#include "Classes/views/PopoverView.h"

namespace kv::shell {

class SplashView : public kv::PopoverView {
public:
    // The size passed in is not used: the panel takes the picture's size.
    SplashView(const QSizeF& size, ui::View* parentView);
};

} // namespace kv::shell
