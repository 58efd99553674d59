// What the main screen needs of screens it opens or looks at by class name. The screens
// live in other folders and are made through the screen registry; each implements the
// interface of its row (the baby detail screen's is in ScreenReceivers.h), and the main
// screen calls it before pushing the screen.
//
// | class name                          | interface                |
// |-------------------------------------|--------------------------|
// | MessageViewController               | MessageTypeReceiver      |
// | BabyDetailInfoViewController        | BabyInfoReceiver         |
// | FamilyMemberDetailViewController    | ShowPersonalInfoReceiver |
// | MovementDetailViewController        | NiceTopicReceiver        |
// | CSChatMessageViewController         | ChatLinkManSource        |
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/model/TopicInfo.h"
#include "Classes/views/ScreenReceivers.h"

#include <cstdint>
#include <optional>

namespace kv {

// The news and notice list: 2 news, 0 school notices.
class MessageTypeReceiver {
public:
    virtual ~MessageTypeReceiver() = default;
    virtual void setMsgType(int64_t msgType) = 0;
};

// The person editor: true shows and saves the signed-in user's own details.
class ShowPersonalInfoReceiver {
public:
    virtual ~ShowPersonalInfoReceiver() = default;
    virtual void setShowPersonalInfo(bool own) = 0;
};

// The moment detail screen: the moment shown.
class NiceTopicReceiver {
public:
    virtual ~NiceTopicReceiver() = default;
    virtual void setNiceTopic(const model::TopicInfo& topic) = 0;
};

// The chat screen: the partner of a one-to-one chat, none for the class-group chat.
class ChatLinkManSource {
public:
    virtual ~ChatLinkManSource() = default;
    virtual std::optional<model::PersonInfo> linkMan() const = 0;
};

} // namespace kv
