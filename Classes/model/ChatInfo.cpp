/*
 * Inserts a chat row and numbers it with the entity's row count as its localIndex.
 */
#include "Classes/model/ChatInfo.h"

#include <limits>

namespace kv::model {

std::optional<ChatInfo> ChatInfo::insertNumbered(platform::ObjectContext& ctx) {
  auto row = ctx.insert(kEntity);
  if (!row) return std::nullopt;
  // Counted after the insert, so the first row ever gets 1.
  const auto count = ctx.count(kEntity);
  if (!count) return std::nullopt;
  if (*count > std::numeric_limits<int32_t>::max()) {
    ctx.deleteObject(row);  // no number left for it
    return std::nullopt;
  }
  ChatInfo info(row);
  info.setLocalIndex(static_cast<int32_t>(*count));
  return info;
}

}  // namespace kv::model
