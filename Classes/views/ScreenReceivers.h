// What a screen opened by class name takes from the screen that opens it, before it is
// shown. The opened screen answers by deriving from the interface; an opener sets only
// what the screen it got answers (a screen not in this build opens nothing anyway).
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Records.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The baby a screen shows (the baby details).
class BabyInfoReceiver {
public:
    virtual ~BabyInfoReceiver() = default;
    virtual void setBabyInfo(const model::BabyInfo& baby) = 0;
};

// The baby whose people a screen lists (the family members).
class BabyReceiver {
public:
    virtual ~BabyReceiver() = default;
    virtual void setBaby(const model::BabyInfo& baby) = 0;
};

// Whether the school chooser shows the school names (YES) or goes on to the classes.
class ShowSchoolNameReceiver {
public:
    virtual ~ShowSchoolNameReceiver() = default;
    virtual void setShowSchoolName(bool show) = 0;
};

} // namespace kv

namespace kv {

// The chat screen: the partner of a private chat (none: the class-group chat), and for a
// group chat the group a head teacher opens and the members' names and pictures by user
// index.
class ChatPartnerReceiver {
public:
    virtual ~ChatPartnerReceiver() = default;
    virtual void setLinkMan(const std::optional<model::PersonInfo>& person) = 0;
    virtual void setGroupIndex(const std::string& groupIndex) = 0;
    virtual void setGroupMemberDic(const std::map<std::string, model::PersonInfo>& members) = 0;
};

// The composer: YES writes a notice instead of a moment.
class ComposeNoiceReceiver {
public:
    virtual ~ComposeNoiceReceiver() = default;
    virtual void setComposeNoice(bool notice) = 0;
};

} // namespace kv

namespace kv {

// The reward list: all babies' rewards (YES) or those of the first member; the babies
// the rewards are matched to; a list to start from (replaced by the screen's query).
class PrizeListReceiver {
public:
    virtual ~PrizeListReceiver() = default;
    virtual void setShowAllBabyPrizes(bool all) = 0;
    virtual void setMembers(const std::vector<model::BabyInfo>& members) = 0;
    virtual void setPrizes(const std::optional<std::vector<model::Prize>>& prizes) = 0;
};

} // namespace kv
