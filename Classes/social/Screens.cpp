#include "Classes/social/Screens.h"

#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/social/ContactsViewController.h"
#include "Classes/social/MessageRecordViewController.h"

namespace kv::social {

void registerScreens()
{
    ui::ViewControllerRegistry::registerClass(CSChatMessageViewController::kClassName,
                                              [] { return std::make_shared<CSChatMessageViewController>(); });
    ui::ViewControllerRegistry::registerClass(ContactsViewController::kClassName,
                                              [] { return std::make_shared<ContactsViewController>(); });
    ui::ViewControllerRegistry::registerClass(MessageRecordViewController::kClassName,
                                              [] { return std::make_shared<MessageRecordViewController>(); });
}

} // namespace kv::social
