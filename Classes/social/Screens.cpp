#include "Classes/social/Screens.h"

#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/social/ComposeMsgController.h"
#include "Classes/social/ContactsViewController.h"
#include "Classes/social/MessageRecordViewController.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/social/MovementDetailViewController.h"

namespace kv::social {

void registerScreens(const ScreenServices& /*services*/)
{
    ui::ViewControllerRegistry::registerClass(CSChatMessageViewController::kClassName,
                                              [] { return std::make_shared<CSChatMessageViewController>(); });
    ui::ViewControllerRegistry::registerClass(ContactsViewController::kClassName,
                                              [] { return std::make_shared<ContactsViewController>(); });
    ui::ViewControllerRegistry::registerClass(MessageRecordViewController::kClassName,
                                              [] { return std::make_shared<MessageRecordViewController>(); });
    ui::ViewControllerRegistry::registerClass(ComposeMsgController::kClassName,
                                              [] { return std::make_shared<ComposeMsgController>(); });
    ui::ViewControllerRegistry::registerClass(MomentsViewController::kClassName,
                                              [] { return std::make_shared<MomentsViewController>(); });
    ui::ViewControllerRegistry::registerClass(MovementDetailViewController::kClassName,
                                              [] { return std::make_shared<MovementDetailViewController>(); });
}

} // namespace kv::social
