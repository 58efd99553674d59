// Rows of the platform's resource tree, shared by the tree list and the search plan: a
// node's name, icon, online state and, for a domain or a logic-group node, how many of
// its stations or video inputs there are and how many are online.
#pragma once

#include "Classes/video/NSResObect.h"
#include "KWYLib/Classes/PUResourceInfo.h"

#include <QString>

namespace kv::video {

// `countDomain`: whether a domain's row counts its encoder stations ("WENC", "ENC").
NSResObect MakeResRow(omtx2_sdk::TPUResourceInfo* node, int64_t row, bool countDomain);

// Whether `name` contains `text` at any position, ignoring case and diacritics.
bool NameContains(const QString& name, const QString& text);

} // namespace kv::video
