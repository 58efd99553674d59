#include "Classes/app/AppScreens.h"

#include "Classes/shell/Screens.h"

namespace kv::app {

void registerAllScreens()
{
    // One call per screen library of KV_APP_SCREEN_LIBS.
    kv::shell::registerScreens();
}

} // namespace kv::app
