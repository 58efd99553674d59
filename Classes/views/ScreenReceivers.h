// What a screen opened by class name takes from the screen that opens it, before it is
// shown. The opened screen answers by deriving from the interface; an opener sets only
// what the screen it got answers (a screen not in this build opens nothing anyway).
#pragma once

#include "Classes/model/BabyInfo.h"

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
