// What the kvcli commands share: printing a refusal, running session calls off the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Classes/session/MomentsCache.h"

namespace kv {
class MyCameraUser;
}

namespace kvcli {

// Prints "error: CODE" and the code's text; returns the exit status 1.
int failure(int64_t code);
// Prints "error: WHAT"; returns 1.
int failure(const std::string& what);
// Returns the exit status 2 for a usage error (the usage text is printed by main).
inline constexpr int kUsage = 2;

// Runs `work` on a thread of its own while this (the main) thread runs the main queue,
// as the screens run blocking session calls from background work.
int64_t offMain(const std::function<int64_t()>& work);

// Where the notice query hands its moments in kvcli: only their number is kept, for
// the "topics: N" line.
class TopicCounter : public kv::MomentsCache {
 public:
  void reload() override {}
  void deleteAllComments(const std::string&) override {}
  void reserveCount(int64_t) override {}
  void cacheTopic(const std::optional<nlohmann::json>& topics) override {
    last = topics && topics->is_array() ? topics->size() : 0;
  }
  size_t last = 0;
};

// The session subcommands over the sign-in `kvcli login` saved (see SchoolCommands.cpp).
// None when `command` is not one of them; otherwise the exit status.
std::optional<int> runSchoolCommand(kv::MyCameraUser& user, TopicCounter& topics, const std::string& command,
                                    const std::vector<std::string>& args);
// Their usage lines.
extern const char* const kSchoolUsage;

}  // namespace kvcli
