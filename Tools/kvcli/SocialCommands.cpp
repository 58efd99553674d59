// kvcli's chat, moments and upload subcommands. Each signs in with the number and
// password `kvcli login` saved and signs out at the end; the object store is
// "Kinderview.sqlite" in the documents folder under --home.
//
//   chat send RECEIVER_INDEX TEXT [--group GROUP_INDEX]
//                      "queued", then "sent" once the worker sent it (exit 1: dropped,
//                      refused or not sent in 30 s)
//   chat poll SECONDS  stays signed in; "chat {…}" per row the poll stores (localIndex
//                      included), "acknowledged: 5,6" per acknowledgement
//   moments [--refresh] [--count N]   reads the feed; "topic {…}" per stored topic,
//                      highest index first, comments sorted by time
//   moments publish TEXT [PICTURE…]   "pending", then "published {…}" once the service took
//                      it and the store has it, or "failed" (exit 1) once it is known not
//                      taken (refused, or not answered and let go); waits at most 30 s
//   moments like TOPIC | comment TOPIC TEXT [RECEIVER] | delete TOPIC   "queued", "sent"
//   upload FILE        "size: N", "chunks: K", "fileurl: URL"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/FetchedResultsController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Tools/kvcli/Cli.h"
#include "Tools/kvcli/RecordLines.h"

namespace kvcli {

const char* const kSocialUsage =
    "       kvcli [...] chat send RECEIVER_INDEX TEXT [--group GROUP_INDEX] | chat poll SECONDS\n"
    "       kvcli [...] moments [--refresh] [--count N] | moments publish TEXT [PICTURE...]\n"
    "       kvcli [...] moments like TOPIC | moments comment TOPIC TEXT [RECEIVER] | moments delete TOPIC\n"
    "       kvcli [...] upload FILE\n";

namespace {

using Args = std::vector<std::string>;
using Fields = nlohmann::ordered_json;
using namespace std::chrono_literals;

// How long a queued request may wait for the worker.
constexpr auto kSendLimit = 30s;
// How long a moment may take to be published (or known not taken).
constexpr auto kPublishLimit = 30s;

void put(Fields& f, const char* key, const kv::model::Text& value) {
  if (value) f[key] = *value;
}

Fields userFields(const kv::model::UserInfo& u) {
  Fields f;
  if (!u) return f;
  f["index"] = u.index();
  put(f, "name", u.name());
  put(f, "avatarUrl", u.avatarUrl());
  return f;
}

Fields topicFields(const kv::model::TopicInfo& t) {
  Fields f;
  f["index"] = t.index();
  put(f, "title", t.title());
  put(f, "creatTime", t.creatTime());
  f["photoArray"] = t.photoArray();
  f["supportArray"] = t.supportArray();
  f["selfSupport"] = t.selfSupport();
  f["available"] = t.available();
  f["sender"] = userFields(t.sender());
  Fields comments = Fields::array();
  for (const auto& c : t.sortedComments()) {
    Fields cf;
    cf["index"] = c.index();
    put(cf, "content", c.content());
    put(cf, "recvName", c.recvName());
    put(cf, "sendTime", c.sendTime());
    cf["sender"] = userFields(c.sender());
    comments.push_back(std::move(cf));
  }
  f["comments"] = std::move(comments);
  return f;
}

Fields chatFields(const kv::model::ChatInfo& c) {
  Fields f;
  f["localIndex"] = c.localIndex();
  put(f, "remoteIndex", c.remoteIndex());
  put(f, "type", c.type());
  put(f, "content", c.content());
  put(f, "attach", c.attach());
  put(f, "senderIndex", c.senderIndex());
  put(f, "receiverIndex", c.receiverIndex());
  put(f, "status", c.status());
  put(f, "groupIndex", c.groupIndex());
  put(f, "sendTime", c.sendTime());
  return f;
}

class SocialCommandSet {
 public:
  SocialCommandSet(kv::MyCameraUser& user, ExchangeWatcher& watcher) : user_(user), watcher_(watcher) {}
  ~SocialCommandSet() { watcher_.setListener(nullptr); }

  std::optional<int> run(const std::string& command, const Args& a) {
    if (command == "chat") {
      if (a.size() >= 3 && a[0] == "send") return chatSend(a);
      if (a.size() == 2 && a[0] == "poll") return chatPoll(a[1]);
      return kUsage;
    }
    if (command == "moments") {
      if (!a.empty() && a[0] == "publish" && a.size() >= 2) return publish(a);
      if (a.size() == 2 && a[0] == "like") {
        return queuedAndSent("user_support_topic", [&] { return user_.sendSupport(a[1]); });
      }
      if ((a.size() == 3 || a.size() == 4) && a[0] == "comment") {
        return queuedAndSent("user_discuss_topic", [&] {
          return user_.sendComment(a[1], a[2], a.size() == 4 ? std::optional<std::string>(a[3]) : std::nullopt);
        });
      }
      if (a.size() == 2 && a[0] == "delete") {
        return queuedAndSent("del_topic", [&] { return user_.deleteNiceMoment(a[1]); });
      }
      return read(a);
    }
    if (command == "upload") return a.size() == 1 ? upload(a[0]) : kUsage;
    return std::nullopt;
  }

 private:
  int signedIn(const std::function<int()>& body) { return kvcli::signedIn(user_, body); }

  // Queues with `queue`, prints "queued", waits for the worker's exchange of `action`
  // and prints "sent" when it was answered with 0.
  int queuedAndSent(const std::string& action, const std::function<int64_t()>& queue) {
    std::atomic<bool> done{false};
    std::atomic<int64_t> code{-1};
    watcher_.setListener([&](const ExchangeWatcher::Exchange& e) {
      if (e.action != action || done.load()) return;
      code = e.code;
      done = true;
    });
    const int64_t login = offMain([&] { return user_.login(); });
    if (login != 0) return failure(login);
    int status = 0;
    if (queue() != 0) {
      status = failure("dropped: not signed in");
    } else {
      printLine("queued");
      platform::MainQueue::runUntil([&] { return done.load(); }, kSendLimit);
      if (!done.load()) {
        status = failure("not sent");
      } else if (code.load() != 0) {
        status = failure(code.load());
      } else {
        printLine("sent");
      }
    }
    offMain([&] { return user_.logout(); });
    return status;
  }

  int chatSend(const Args& a) {
    std::string group = "-1";
    if (a.size() == 5 && a[3] == "--group") {
      group = a[4];
    } else if (a.size() != 3) {
      return kUsage;
    }
    return queuedAndSent("user_send_chat", [&] { return user_.sendChat(a[2], a[1], user_.info().userIndex, group); });
  }

  int chatPoll(const std::string& secondsText) {
    char* end = nullptr;
    const long seconds = std::strtol(secondsText.c_str(), &end, 10);
    if (secondsText.empty() || *end != '\0' || seconds < 0 || seconds > 24 * 3600) return kUsage;
    auto store = kv::model::sharedStore();
    if (!store) return failure("no object store under --home");
    platform::FetchedResultsController rows(store, {kv::model::ChatInfo::kEntity, {}, {{"localIndex", true}}});
    rows.performFetch();
    rows.setChangeHandler([](const platform::FetchedResultsController::Change& change) {
      for (const auto& row : change.inserted) printLine(recordLine("chat", chatFields(kv::model::ChatInfo(row))));
    });
    watcher_.setListener([](const ExchangeWatcher::Exchange& e) {
      if (e.action == "report_chat_state" && e.code == 0)
        printLine("acknowledged: " + e.content.value("index", std::string()));
    });
    const int64_t login = offMain([&] { return user_.login(); });
    if (login != 0) return failure(login);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    platform::MainQueue::runUntil([&] { return std::chrono::steady_clock::now() >= until; },
                                  std::chrono::seconds(seconds) + 1s);
    // A poll under way at the sign-out still stores what it read (and acknowledges it):
    // its rows are printed once the worker has ended, from what it posted to the main
    // queue by then.
    offMain([&] {
      user_.logout();
      user_.waitForSignOut();
      return int64_t{0};
    });
    platform::MainQueue::runUntilIdle();
    return 0;
  }

  int read(const Args& a) {
    bool refresh = false;
    std::string count = "8";
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == "--refresh") {
        refresh = true;
      } else if (a[i] == "--count" && i + 1 < a.size()) {
        count = a[++i];
      } else {
        return kUsage;
      }
    }
    return signedIn([&] {
      int64_t error = -1;
      user_.getNiceMoment(user_.phoneNum(), "", "", count, refresh, error);
      if (error != 0) return failure(error);
      for (const auto& t : kv::model::TopicInfoManager::sharedManager().localTopics())
        printLine(recordLine("topic", topicFields(t)));
      return 0;
    });
  }

  int publish(const Args& a) {
    std::vector<kv::model::Image> photos;
    for (size_t i = 2; i < a.size(); ++i) {
      const auto bytes = readFile(a[i]);
      auto image = bytes ? kv::model::decodeImage(*bytes) : std::nullopt;
      if (!image) {
        std::fprintf(stderr, "kvcli: %s is not a readable PNG or JPEG file\n", a[i].c_str());
        return kUsage;
      }
      photos.push_back(std::move(*image));
    }
    // Ends once the moment needs the writes' lane no more (taken, refused, set aside, or let
    // go by the sign-out). Outlives signedIn: the sign-out takes the moment out of its line
    // when the bound below has passed while it waits out the writes' pause.
    std::future<void> settled;
    // The service took the moment: its "send_topic" (a moment kept from an earlier run
    // has another title) answered with 0. Heard on the sending thread before the session
    // reads the answer.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    // Its "send_topic" answered with a code that refuses it (any but 0 and 72).
    auto refused = std::make_shared<std::atomic<bool>>(false);
    watcher_.setListener([taken, refused, theme = platform::base64Encode(a[1])](const ExchangeWatcher::Exchange& e) {
      if (e.action != "send_topic" || e.content.value("theme", std::string()) != theme) return;
      if (e.code == 0) *taken = true;
      if (e.code > 0 && e.code != kv::web::kWebErrorSessionExpired) *refused = true;
    });
    return signedIn([&] {
      const kv::SessionInfo me = user_.info();
      std::string klass = me.classIndex, school = me.schoolIndex;
      if (kv::Clientkind::kindClient() == kv::kClientKindHeadMaster) {
        klass = "0";
      } else if (kv::Clientkind::kindClient() == kv::kClientKindParent) {
        int64_t error = -1;
        user_.getBabys(me.phoneNum, error);
        const auto baby = kv::model::BabyInfoManager::sharedManager().getActiveBaby();
        klass = baby ? baby->classIndex.value_or("") : "";
        school = baby ? baby->schoolIndex.value_or("") : "";
      }
      auto& manager = kv::model::TopicInfoManager::sharedManager();
      user_.sendNiceMoment(a[1], "0", "", photos, klass, school);
      const auto shown = manager.memCacheArray();
      if (shown.empty()) return failure("not queued");
      const kv::model::TopicInfo pending = shown.front();
      printLine("pending");
      settled = std::async(std::launch::async, [this] { user_.waitForUploadQueue(); });
      const auto stillPending = [&] {
        const auto rows = manager.memCacheArray();
        return std::find(rows.begin(), rows.end(), pending) != rows.end();
      };
      // A moment taken leaves the pending list once the store has it (its finish runs on
      // the main queue, then the store's queue); one refused or not answered stays there.
      const auto until = std::chrono::steady_clock::now() + kPublishLimit;
      while (stillPending()) {
        const bool over = settled.wait_for(0s) == std::future_status::ready;
        if (over && !taken->load()) {
          // Not answered (the session expired, no reply) and still in the account's outbox:
          // its next sign-in sends it. Refused, or no longer kept: it failed.
          if (!refused->load() && keptMoment(me.phoneNum, a[1])) {
            return failure("not answered; kept for the next sign-in");
          }
          printLine("failed");
          return 1;
        }
        if (std::chrono::steady_clock::now() >= until) return failure("not answered in 30 s; kept for the next sign-in");
        std::this_thread::sleep_for(10ms);
      }
      const auto stored = manager.localTopics();
      printLine(recordLine("published", stored.empty() ? Fields::object() : topicFields(stored[0])));
      return 0;
    });
  }

  // Whether a moment titled `title` is kept for `phone`'s next sign-in: in its outbox or
  // among its writes set aside.
  static bool keptMoment(const std::string& phone, const std::string& title) {
    kv::outbox::queue().sync([] {});  // what the session handed to the outbox's queue
    for (const auto& path : {kv::outbox::fileFor(phone), kv::outbox::asideFileFor(phone)}) {
      const auto bytes = readFile(path.string());
      const auto writes = bytes ? kv::outbox::decode(*bytes, phone) : std::nullopt;
      if (!writes) continue;
      for (const auto& w : *writes) {
        if (w.moment && w.moment->title == title) return true;
      }
    }
    return false;
  }

  int upload(const std::string& path) {
    const auto bytes = readFile(path);
    if (!bytes) {
      std::fprintf(stderr, "kvcli: cannot read %s\n", path.c_str());
      return kUsage;
    }
    std::string type = "bin";
    if (const size_t dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos)
      type = path.substr(dot + 1);
    std::atomic<int> chunks{0};
    watcher_.setListener([&](const ExchangeWatcher::Exchange& e) {
      if (e.action == "uploadfile" && e.code == 0) ++chunks;
    });
    return signedIn([&] {
      int64_t error = -1;
      const auto token = user_.getUploadToken(bytes->size(), type, error);
      if (error != 0 || !token) return failure(error);
      printLine("size: " + std::to_string(bytes->size()));
      const auto url = user_.uploadData(*bytes, *token, error);
      if (error != 0) return failure(error);
      printLine("chunks: " + std::to_string(chunks.load()));
      printLine("fileurl: " + url.value_or(""));
      return 0;
    });
  }

  kv::MyCameraUser& user_;
  ExchangeWatcher& watcher_;
};

}  // namespace

std::optional<int> runSocialCommand(kv::MyCameraUser& user, ExchangeWatcher& watcher, const std::string& command,
                                    const Args& args) {
  return SocialCommandSet(user, watcher).run(command, args);
}

}  // namespace kvcli
