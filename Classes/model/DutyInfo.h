#pragma once

#include <cstdint>

#include "Classes/model/Text.h"

namespace kv::model {

// One attendance punch of a baby.
struct DutyInfo {
  Text index;             // the record's number on the server; the list is sorted by it as text
  int64_t direct = 0;     // 0 arrival ("入园"), 1 departure ("出园")
  Text punchedtime;       // as the server writes it; its first 10 characters are the day
  Text punchPersonIndex;  // who punched; never empty once read from a reply
};

}  // namespace kv::model
