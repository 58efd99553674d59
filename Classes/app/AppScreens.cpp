#include "Classes/app/AppScreens.h"

#include "Classes/Storage/Screens.h"
#include "Classes/school/Screens.h"
#include "Classes/shell/Screens.h"
#include "Classes/social/Screens.h"
#include "Classes/video/Screens.h"
#include "Classes/views/Screens.h"

namespace kv::app {

void registerAllScreens(const ScreenServices& services)
{
    // One call per screen library of KV_APP_SCREEN_LIBS.
    kv::shell::registerScreens(services);
    kv::video::registerScreens(services);
    kv::storage::registerScreens(services);
    kv::school::registerScreens(services);
    kv::social::registerScreens(services);
    // The view kit's editors, opened by name from the screens.
    kv::views::registerScreens();
}

} // namespace kv::app
