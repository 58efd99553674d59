#pragma once

#include <optional>
#include <string>

namespace kv::model {

// A text field of a record. "No value" (a key the reply left out, or a field nobody
// set) is kept apart from the empty text: the stores and screens treat the two
// differently (a cookbook entry's empty "url" stays unset, an empty "photourl" is
// kept as the empty text).
using Text = std::optional<std::string>;

}  // namespace kv::model
