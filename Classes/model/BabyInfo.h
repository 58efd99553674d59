#pragma once

#include "Classes/model/Image.h"
#include "Classes/model/Text.h"

namespace kv::model {

// One baby of the account, as the baby store keeps it and the class queries make it.
// A plain record; copies are independent (the avatar picture itself is shared).
struct BabyInfo {
  Text index;  // the baby's identifier on the server (decimal text)
  Text name;
  Text className;
  Text schoolName;  // not stored in the baby file
  Text classIndex;
  Text schoolIndex;
  Text birthday;  // as the server sends it
  Text duty;
  Text award;
  ImageRef avatar;  // stored beside the baby file as a PNG
  Text avatarUrl;   // not stored in the baby file
  Text sexuality;
  Text aliaName;  // read back from the stored name
  Text old;
  Text hobby;
  bool active = true;  // a new baby starts active
};

}  // namespace kv::model
