/*
 * Registers the six chat and moment screens with the view controller registry, each under its own
 * class name, so that the registry can later build one from that name. Each factory keeps a copy
 * of `services`, so every screen made later gets the same services even after the caller's object
 * is gone.
 */
#include "Classes/social/Screens.h"

#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/social/ComposeMsgController.h"
#include "Classes/social/ContactsViewController.h"
#include "Classes/social/MessageRecordViewController.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/social/MovementDetailViewController.h"

namespace kv::social {

namespace {

template <typename T>
void add(const char* name, const ScreenServices& services)
{
    // The lambda captures `services` by value, so the copy lives as long as the registered factory
    // does.
    ui::ViewControllerRegistry::registerClass(name, [services] { return std::make_shared<T>(services); });
}

} // namespace

void registerScreens(const ScreenServices& services)
{
    add<CSChatMessageViewController>(CSChatMessageViewController::kClassName, services);
    add<ContactsViewController>(ContactsViewController::kClassName, services);
    add<MessageRecordViewController>(MessageRecordViewController::kClassName, services);
    add<ComposeMsgController>(ComposeMsgController::kClassName, services);
    add<MomentsViewController>(MomentsViewController::kClassName, services);
    add<MovementDetailViewController>(MovementDetailViewController::kClassName, services);
}

} // namespace kv::social
