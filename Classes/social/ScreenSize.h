// The phone's screen in points, which the chat bubbles, the moment cells and the
// composer's photo grid size themselves by.
#pragma once

#include "Platform/UI/Application.h"

#include <algorithm>

namespace kv::social {

// The longer side of the phone's screen in points (736, 667 or another).
inline double screenClassSide()
{
    const QSizeF s = ui::Application::shared().device().screenSize;
    return std::max(s.width(), s.height());
}

// The phone's screen width in points.
inline double screenWidth()
{
    return ui::Application::shared().device().screenSize.width();
}

} // namespace kv::social
