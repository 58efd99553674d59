#include "Classes/session/Outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "Classes/Web/JsonAction.h"
#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using outbox::kMaxAddressBytes;
using outbox::kMaxFileBytes;
using outbox::kMaxPictureBytes;
using outbox::kMaxPictures;
using outbox::kMaxTextBytes;
using outbox::kMaxWrites;

constexpr const char* kOutboxTag = "Outbox";
constexpr const char* kOutboxUploadTag = "MyCameraUser";
constexpr const char* kFileKind = "kinderview-outbox";
constexpr int kFileVersion = 1;
constexpr const char* kMomentAction = "send_topic";
// "offset" and "datasize" go out as 32-bit decimals: larger data cannot be described.
constexpr uint64_t kMaxUploadLength = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

std::optional<std::string> replyContentText(const std::optional<nlohmann::json>& content, const char* key) {
  if (!content || !content->is_object() || !content->contains(key)) return std::nullopt;
  return replyText(*content, key);
}

// The Base64 length of `bytes` bytes: what a field may take in the file.
constexpr size_t base64Length(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// A Base64 field of `entry` no longer than `limit` bytes once decoded; none when it is
// missing, not text, longer, or not Base64.
std::optional<std::string> field(const nlohmann::json& entry, const char* key, size_t limit) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > base64Length(limit)) return std::nullopt;
  auto bytes = platform::base64Decode(text);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return bytes;
}

// A queued write's text is our own action text, which always begins with its action:
// a file changed by someone else cannot make it another action.
bool textIsOf(const std::string& text, const std::string& action) {
  return text.rfind("{\"action\":" + web::jsonQuoted(action), 0) == 0;
}

// An id or an owner: our own short texts; absent in a file written before they were.
constexpr size_t kMaxNameBytes = 128;

bool readName(const nlohmann::json& entry, const char* key, std::string& out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxNameBytes) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<KeptWrite> readWrite(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto action = entry.find("action");
  if (action == entry.end() || !action->is_string()) return std::nullopt;
  KeptWrite write;
  write.action = action->get<std::string>();
  if (!readName(entry, "id", write.id) || !readName(entry, "owner", write.owner)) return std::nullopt;
  // When it was written: absent in a file written before it was kept.
  if (const auto written = entry.find("written"); written != entry.end()) {
    if (!written->is_number_integer()) return std::nullopt;
    const int64_t value = written->get<int64_t>();
    if (value < 0) return std::nullopt;
    write.written = value;
  }
  // Its counted tries and when the first began: absent in a file written before they were
  // kept, and both or neither.
  const auto tries = entry.find("tries");
  const auto firstTry = entry.find("firstTry");
  if ((tries == entry.end()) != (firstTry == entry.end())) return std::nullopt;
  if (tries != entry.end()) {
    if (!tries->is_number_integer() || !firstTry->is_number_integer()) return std::nullopt;
    const int64_t counted = tries->get<int64_t>();
    const int64_t first = firstTry->get<int64_t>();
    if (counted < 0 || counted > WriteLine::kMaxCountedTries || first < 0) return std::nullopt;
    write.tries = {static_cast<int>(counted), first};
  }
  if (write.action == kMomentAction) {
    KeptWrite::Moment moment;
    const auto title = field(entry, "title", kMaxTextBytes);
    const auto range = field(entry, "range", kMaxTextBytes);
    const auto klass = field(entry, "class", kMaxTextBytes);
    const auto school = field(entry, "school", kMaxTextBytes);
    const auto pictures = entry.find("pictures");
    if (!title || !range || !klass || !school || pictures == entry.end() || !pictures->is_array() ||
        pictures->size() > kMaxPictures) {
      return std::nullopt;
    }
    moment.title = *title;
    moment.range = *range;
    moment.classIndex = *klass;
    moment.schoolIndex = *school;
    for (const auto& picture : *pictures) {
      if (!picture.is_string() || picture.get_ref<const std::string&>().size() > base64Length(kMaxPictureBytes)) {
        return std::nullopt;
      }
      auto jpeg = platform::base64Decode(picture.get_ref<const std::string&>());
      if (!jpeg || jpeg->empty() || jpeg->size() > kMaxPictureBytes) return std::nullopt;
      moment.jpegs.push_back(std::move(*jpeg));
    }
    // What the service said of the pictures so far: absent in a file written before it
    // was kept; at most one answer a picture, each none or a Base64 address.
    if (const auto uploaded = entry.find("uploaded"); uploaded != entry.end()) {
      if (!uploaded->is_array() || uploaded->size() > moment.jpegs.size()) return std::nullopt;
      for (const auto& answer : *uploaded) {
        if (answer.is_null()) {
          moment.uploaded.emplace_back();
          continue;
        }
        if (!answer.is_string() || answer.get_ref<const std::string&>().size() > base64Length(kMaxAddressBytes)) {
          return std::nullopt;
        }
        auto address = platform::base64Decode(answer.get_ref<const std::string&>());
        if (!address || address->size() > kMaxAddressBytes) return std::nullopt;
        moment.uploaded.emplace_back(std::move(*address));
      }
    }
    write.moment = std::move(moment);
    return write;
  }
  if (!isKeptAction(write.action)) return std::nullopt;
  auto text = field(entry, "text", kMaxTextBytes);
  if (!text || !textIsOf(*text, write.action)) return std::nullopt;
  write.text = std::move(*text);
  return write;
}

// What the bounds let in of `write`: a text too long is not kept; a moment keeps the
// pictures that fit.
std::optional<KeptWrite> bounded(KeptWrite write) {
  if (write.id.size() > kMaxNameBytes || write.owner.size() > kMaxNameBytes) {
    platform::logError(kOutboxTag, "a write's name is longer than a kept file holds; not kept");
    return std::nullopt;
  }
  if (write.tries.counted < 0 || write.tries.counted > WriteLine::kMaxCountedTries || write.tries.firstCounted < 0) {
    write.tries = {};
  }
  if (write.moment) {
    auto& m = *write.moment;
    if (m.title.size() > kMaxTextBytes || m.range.size() > kMaxTextBytes || m.classIndex.size() > kMaxTextBytes ||
        m.schoolIndex.size() > kMaxTextBytes) {
      platform::logError(kOutboxTag, "a moment's text is longer than a kept file holds; not kept");
      return std::nullopt;
    }
    const size_t before = m.jpegs.size();
    // A picture left out takes its answer with it; an address a file does not hold is
    // forgotten (the picture is uploaded again).
    m.uploaded.resize(m.jpegs.size());
    std::vector<std::string> jpegs;
    std::vector<std::optional<std::string>> uploaded;
    for (size_t i = 0; i < m.jpegs.size() && jpegs.size() < kMaxPictures; ++i) {
      if (m.jpegs[i].empty() || m.jpegs[i].size() > kMaxPictureBytes) continue;
      jpegs.push_back(std::move(m.jpegs[i]));
      uploaded.push_back(m.uploaded[i] && m.uploaded[i]->size() <= kMaxAddressBytes ? std::move(m.uploaded[i])
                                                                                    : std::nullopt);
    }
    while (!uploaded.empty() && !uploaded.back()) uploaded.pop_back();
    m.jpegs = std::move(jpegs);
    m.uploaded = std::move(uploaded);
    if (m.jpegs.size() != before) {
      platform::logWarning(kOutboxTag, "a kept moment leaves out " + std::to_string(before - m.jpegs.size()) +
                                           " picture(s) a kept file does not hold");
    }
    write.action = kMomentAction;
    return write;
  }
  if (!isKeptAction(write.action) || write.text.size() > kMaxTextBytes || !textIsOf(write.text, write.action)) {
    platform::logError(kOutboxTag, "\"" + write.action + "\" is no write a kept file holds; not kept");
    return std::nullopt;
  }
  return write;
}

nlohmann::json writeEntry(const KeptWrite& write) {
  nlohmann::json entry;
  if (write.moment) {
    nlohmann::json pictures = nlohmann::json::array();
    for (const auto& jpeg : write.moment->jpegs) pictures.push_back(platform::base64Encode(jpeg));
    entry = {{"action", kMomentAction},
             {"title", platform::base64Encode(write.moment->title)},
             {"range", platform::base64Encode(write.moment->range)},
             {"class", platform::base64Encode(write.moment->classIndex)},
             {"school", platform::base64Encode(write.moment->schoolIndex)},
             {"pictures", std::move(pictures)}};
    if (!write.moment->uploaded.empty()) {
      nlohmann::json uploaded = nlohmann::json::array();
      for (const auto& address : write.moment->uploaded) {
        uploaded.push_back(address ? nlohmann::json(platform::base64Encode(*address)) : nlohmann::json());
      }
      entry["uploaded"] = std::move(uploaded);
    }
  } else {
    entry = {{"action", write.action}, {"text", platform::base64Encode(write.text)}};
  }
  if (!write.id.empty()) entry["id"] = write.id;
  if (!write.owner.empty()) entry["owner"] = write.owner;
  if (write.written > 0) entry["written"] = write.written;
  if (write.tries.counted > 0) {
    entry["tries"] = write.tries.counted;
    entry["firstTry"] = write.tries.firstCounted;
  }
  return entry;
}

size_t encodedSize(const KeptWrite& write) {
  size_t n = 144 + write.action.size() + base64Length(write.text.size()) + write.id.size() + write.owner.size();
  if (write.moment) {
    n += base64Length(write.moment->title.size()) + base64Length(write.moment->range.size()) +
         base64Length(write.moment->classIndex.size()) + base64Length(write.moment->schoolIndex.size());
    for (const auto& jpeg : write.moment->jpegs) n += base64Length(jpeg.size()) + 4;
    for (const auto& address : write.moment->uploaded) n += (address ? base64Length(address->size()) : 0) + 8;
  }
  return n;
}

// Whole seconds since 1970 of the platform's wall clock.
int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().wallNow().time_since_epoch())
      .count();
}

enum class FileState { Missing, Read, Bad };

// Reads the file of `phone`: its writes, none when it is missing, or Bad.
FileState readFile(const fs::path& path, const std::string& phone, std::vector<KeptWrite>& writes) {
  writes.clear();
  // Never waits: a FIFO or a device at the name is opened without blocking and then
  // refused, a link not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileState::Missing;
    platform::logError(kOutboxTag, "cannot open " + path.string() + ": " + std::strerror(errno));
    return FileState::Bad;
  }
  struct stat st {};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == bytes.size();
  }
  ::close(fd);
  if (!ok) {
    platform::logError(kOutboxTag, path.string() + " is not a kept file that can be read whole (at most " +
                                       std::to_string(kMaxFileBytes) + " bytes)");
    return FileState::Bad;
  }
  auto read = outbox::decode(bytes, phone);
  if (!read) {
    platform::logError(kOutboxTag, path.string() + " is not a kept file of its account");
    return FileState::Bad;
  }
  writes = std::move(*read);
  return FileState::Read;
}

// A file that cannot be read is kept beside as it is, under a name of its own.
// The folder's entries (a rename, a removal) reach the disk, not only the file's bytes.
void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) platform::logWarning(kOutboxTag, "cannot flush " + dir.string() + ": " + std::strerror(errno));
  ::close(fd);
}

void setAside(const fs::path& path) {
  const auto aside = platform::unusedFileName(path.parent_path(), path.stem().string(), ".bad");
  if (!aside || ::rename(path.c_str(), aside->c_str()) != 0) {
    platform::logError(kOutboxTag, "cannot set " + path.string() + " aside; it stays");
    return;
  }
  syncFolder(path.parent_path());
  platform::logWarning(kOutboxTag, path.string() + " set aside as " + aside->string());
}

// The writes of an account's file whole (none: the file goes), the folder flushed.
bool writeWrites(const fs::path& path, const std::string& phone, const std::vector<KeptWrite>& writes) {
  if (writes.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      // Left there, they would go out again at the next sign-in.
      platform::logError(kOutboxTag, "cannot remove " + path.string() + ": " + std::strerror(errno));
      return false;
    }
  } else if (!platform::writeFileAtomically(path, outbox::encode(phone, writes))) {
    return false;
  }
  syncFolder(path.parent_path());
  return true;
}

// How long a change waits for another process's change of the same account: each holds
// the lock for one read and one write of a file of at most kMaxFileBytes.
constexpr auto kLockWait = std::chrono::seconds(5);

// The lock of one account's file, held while it lives: a lock file beside it (a regular
// file alone; anything else at the name is set aside first).
class AccountLock {
 public:
  explicit AccountLock(const fs::path& file) {
    const fs::path path = file.parent_path() / (file.stem().string() + ".lock");
    for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
      // errno is read only after the open failed: after one that succeeded it is whatever
      // an earlier call left (a missing file's ENOENT would pass for "no folder").
      if (fd < 0 && errno == ENOENT) return;  // no folder: nothing to guard
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        fd_ = fd;
        break;
      }
      if (fd >= 0) ::close(fd);
      setAside(path);
    }
    if (fd_ < 0) {
      platform::logError(kOutboxTag, "cannot open the lock " + path.string());
      return;
    }
    // Bounded, in real time: another process holds it for a file's read and write.
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) {
        platform::logError(kOutboxTag, "the lock " + path.string() + " is not given: " + std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    locked_ = true;
  }
  ~AccountLock() {
    if (fd_ >= 0) ::close(fd_);  // lets the lock go
  }
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The start time of process `pid` in clock ticks since boot (field 22 of its stat), none
// when it does not run.
std::optional<std::string> startTimeOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold anything: count from the
  // last closing one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t at = close + 1;
  std::string field;
  for (int n = 3; n <= 22; ++n) {
    if (at == std::string::npos) return std::nullopt;
    while (at < stat.size() && stat[at] == ' ') ++at;
    const size_t end = stat.find(' ', at);
    field = stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos && n < 22) return std::nullopt;
    at = end;
  }
  return field;
}

// Finishes every turn's exchange before the process's exit reaches the clean-up of the
// libraries under it, and lets no other begin (see guardTurnsAtExit).
struct TurnGate {
  std::mutex mutex;  // guards the fields below
  std::condition_variable ended;
  int inFlight = 0;
  bool closed = false;
  std::set<std::shared_ptr<platform::CancellableHttpClient>> clients;
  // Turns begun and not ended, and the latest of their deadlines, in real time.
  int turns = 0;
  std::chrono::steady_clock::time_point lastDeadline{};
};

TurnGate& turnGate() {
  static TurnGate* gate = new TurnGate;  // kept for the exit
  return *gate;
}

}  // namespace

bool isKeptAction(std::string_view action) {
  for (std::string_view kept : {"user_send_chat", "send_message", "user_discuss_topic", "user_support_topic",
                                "del_topic", "user_discuss_expert"}) {
    if (action == kept) return true;
  }
  return false;
}

std::optional<std::pair<size_t, size_t>> sessionIdSpan(const std::string& text) {
  size_t at = std::string::npos;
  size_t from = 0;
  for (std::string_view member : {std::string_view("\"sessionId\":\""), std::string_view("\"sessionid\":\"")}) {
    const size_t found = text.find(member);
    if (found < at) {
      at = found;
      from = found + member.size();
    }
  }
  if (at == std::string::npos) return std::nullopt;
  for (size_t end = from; end < text.size(); ++end) {
    if (text[end] == '\\') {
      ++end;
    } else if (text[end] == '"') {
      return std::make_pair(from, end);
    }
  }
  return std::nullopt;
}

std::string_view actionOfText(std::string_view text) {
  constexpr std::string_view kLead = "{\"action\":\"";
  if (text.substr(0, kLead.size()) != kLead) return {};
  const std::string_view rest = text.substr(kLead.size());
  const size_t end = rest.find_first_of("\"\\");
  if (end == std::string_view::npos || rest[end] != '"') return {};
  return rest.substr(0, end);
}

std::string quotedSessionId(const std::string& session) {
  const std::string quoted = web::jsonQuoted(session);
  return quoted.substr(1, quoted.size() - 2);
}

std::string withSessionId(const std::string& text, const std::string& session) {
  const auto span = sessionIdSpan(text);
  if (!span) return text;
  std::string out;
  out.reserve(text.size() + session.size());
  out.append(text, 0, span->first);
  out += quotedSessionId(session);
  out.append(text, span->second, std::string::npos);
  return out;
}

std::optional<std::string> requestUploadToken(const ReplyParts& call, const std::string& phone,
                                              const std::string& session, uint64_t size, const std::string& type,
                                              int64_t& error, Said* said) {
  error = web::kWebErrorNoReply;
  if (said) *said = Said::NotAnswered;
  if (size > std::numeric_limits<uint32_t>::max()) {
    platform::logError(kOutboxUploadTag,
                       "upload token: " + std::to_string(size) + " bytes do not fit the request; not asked");
    return std::nullopt;
  }
  const std::string text =
      web::JsonAction(
          "get_uploadfile_token",
          {{"sessionId", session}, {"mobilephone", phone}, {"filesize", std::to_string(size)}, {"filetype", type}})
          .blankBefore("mobilephone")
          .text();
  const ServiceAnswer answer = call(text);
  if (said) *said = answer.said;
  error = answer.code();
  if (!answer.taken()) return std::nullopt;
  return replyContentText(answer.reply->content, "token");
}

std::optional<std::string> uploadInChunks(const ReplyParts& call, const std::string& phone,
                                          const std::function<std::optional<std::string>()>& session,
                                          const std::string& data, const std::string& token, int64_t& error,
                                          Said* said) {
  const uint64_t length = data.size();
  if (said) *said = Said::NotAnswered;
  platform::logDebug(kOutboxUploadTag, "uploadData 0, " + std::to_string(length));
  if (length > kMaxUploadLength) {
    error = web::kWebErrorNoReply;
    platform::logError(kOutboxUploadTag,
                       "uploadData: " + std::to_string(length) + " bytes are more than an upload can describe");
    return std::nullopt;
  }
  uint64_t offset = 0;
  int64_t code = 0;
  std::optional<std::string> address;
  while (offset < length) {
    const uint64_t size = std::min<uint64_t>(kUploadChunkBytes, length - offset);
    const std::optional<std::string> sessionNow = session();
    if (!sessionNow) {
      code = web::kWebErrorNoReply;
      if (said) *said = Said::NotAnswered;
      break;
    }
    const std::string text =
        web::JsonAction("uploadfile", {{"sessionId", *sessionNow},
                                       {"mobilephone", phone},
                                       {"token", token},
                                       {"data", platform::base64Encode(std::string_view(data).substr(offset, size))},
                                       {"offset", std::to_string(offset)},
                                       {"datasize", std::to_string(size)}})
            .text();
    const ServiceAnswer answer = call(text);
    if (said) *said = answer.said;
    code = answer.code();
    if (answer.taken()) {
      offset += size;
      address = replyContentText(answer.reply->content, "fileurl");
    }
    platform::logDebug(kOutboxUploadTag, "readLength = " + std::to_string(size) +
                                             ", total = " + std::to_string(offset) + ", " + std::to_string(length));
    if (code != 0) break;
  }
  error = code;
  return address;
}

PictureUpload uploadPicture(const ReplyParts& call, const std::string& phone,
                            const std::function<std::optional<std::string>()>& session, const std::string& jpeg) {
  PictureUpload out;
  const std::optional<std::string> sessionNow = session();
  if (!sessionNow) {
    out.what = "its account left";
    return out;
  }
  // The answers of each step, as the steps read them; `what` for the log.
  const ReplyParts told = [&](const std::string& text) {
    ServiceAnswer answer = call(text);
    out.what = answer.what;
    return answer;
  };
  int64_t code = web::kWebErrorNoReply;
  const auto token = requestUploadToken(told, phone, *sessionNow, jpeg.size(), "png", code, &out.said);
  if (out.said != Said::Taken) return out;
  if (!token || token->empty()) {
    out.said = Said::NotAnswered;
    out.what = "a token answered without its token";
    return out;
  }
  const auto address = uploadInChunks(told, phone, session, jpeg, *token, code, &out.said);
  if (out.said != Said::Taken) return out;
  if (!address || address->empty()) {
    out.said = Said::NotAnswered;
    out.what = "an upload answered without its address";
    return out;
  }
  out.address = *address;
  return out;
}

std::vector<std::string> uploadedAddresses(const KeptWrite::Moment& moment) {
  std::vector<std::string> out;
  for (const auto& address : moment.uploaded) {
    if (address && !address->empty()) out.push_back(*address);
  }
  return out;
}

std::string sendTopicText(const std::string& phone, const std::string& session, const KeptWrite::Moment& moment,
                          const std::vector<std::string>& fileUrls) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const auto& url : fileUrls) images.push_back({{"fileurl", url}});
  return web::JsonAction("send_topic",
                         {{"mobilephone", phone},
                          {"sessionId", session},
                          {"theme", moment.title.empty() ? std::string() : platform::base64Encode(moment.title)},
                          {"class_index", moment.classIndex},
                          {"school_index", moment.schoolIndex},
                          {"range", moment.range},
                          {"receiver_user_index", ""},
                          {"images", images}})
      .blankBeforeEnd()
      .text();
}

namespace outbox {

std::string encode(const std::string& phone, const std::vector<KeptWrite>& writes) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& write : writes) entries.push_back(writeEntry(write));
  const nlohmann::json file = {{"kind", kFileKind},
                               {"version", kFileVersion},
                               {"phone", platform::base64Encode(phone)},
                               {"writes", std::move(entries)}};
  return file.dump();
}

std::optional<std::vector<KeptWrite>> decode(std::string_view bytes, const std::string& phone) {
  if (bytes.size() > kMaxFileBytes) return std::nullopt;
  const auto file = nlohmann::json::parse(bytes, nullptr, false);
  if (!file.is_object()) return std::nullopt;
  const auto kind = file.find("kind");
  const auto version = file.find("version");
  const auto writes = file.find("writes");
  if (kind == file.end() || *kind != kFileKind || version == file.end() || *version != kFileVersion ||
      writes == file.end() || !writes->is_array() || writes->size() > kMaxWrites) {
    return std::nullopt;
  }
  // A file is its account's alone: one copied over from another number is not sent
  // under this one.
  const auto owner = field(file, "phone", kMaxTextBytes);
  if (!owner || *owner != phone) return std::nullopt;
  std::vector<KeptWrite> out;
  out.reserve(writes->size());
  for (const auto& entry : *writes) {
    auto write = readWrite(entry);
    if (!write) return std::nullopt;
    out.push_back(std::move(*write));
  }
  return out;
}

fs::path folder() { return platform::Paths::dataRoot() / "Private" / "Outbox"; }

fs::path fileFor(const std::string& phone) {
  // Named by the number's bytes in hexadecimal: a number from a reply never makes a path.
  // No digest: the file is written while the process exits, after the digest library
  // has cleaned up.
  static constexpr char kHex[] = "0123456789abcdef";
  // A file name holds 255 bytes: a longer number (none is) is named by its first bytes
  // and a 64-bit FNV-1a of the whole, the file itself saying whose it is.
  constexpr size_t kNamedBytes = 60;
  std::string name;
  for (size_t i = 0; i < phone.size() && i < kNamedBytes; ++i) {
    const auto c = static_cast<unsigned char>(phone[i]);
    name += kHex[c >> 4];
    name += kHex[c & 0xF];
  }
  if (phone.size() > kNamedBytes) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : phone) h = (h ^ c) * 1099511628211ull;
    name += '-';
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
  }
  return folder() / ((name.empty() ? std::string("none") : name) + ".json");
}

std::string processOwner() {
  // Made again in a child a fork made: it is another process.
  static std::mutex mutex;  // guards owner and ownerPid
  static std::string owner;
  static pid_t ownerPid = 0;
  std::lock_guard lock(mutex);
  if (ownerPid != ::getpid()) {
    ownerPid = ::getpid();
    const std::string pid = std::to_string(ownerPid);
    owner = pid + "." + startTimeOf(pid).value_or("0");
  }
  return owner;
}

bool ownerRuns(const std::string& owner) {
  if (owner.empty()) return false;
  if (owner == processOwner()) return true;
  const size_t dot = owner.find('.');
  if (dot == std::string::npos || dot == 0 || owner.find_first_not_of("0123456789") != dot) return false;
  const std::string pid = owner.substr(0, dot);
  const auto start = startTimeOf(pid);
  return start && *start == owner.substr(dot + 1);
}

std::string newId() {
  // The process, a random word (a process of another boot may have the same id and start
  // time) and a count.
  static const std::string word = [] {
    std::random_device random;
    const uint64_t bits = (uint64_t{random()} << 32) ^ random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(hex);
  }();
  static std::atomic<uint64_t> count{0};
  return processOwner() + "." + word + "." + std::to_string(++count);
}

namespace {

// Every Held of the process, so a claim passes by what any session of it holds.
struct HeldRegistry {
  std::mutex mutex;  // guards sets; taken before a Held's own lock
  std::set<const Held*> sets;
};

HeldRegistry& heldRegistry() {
  static HeldRegistry* registry = new HeldRegistry;  // kept for the exit's queues
  return *registry;
}

}  // namespace

Held::Held() {
  HeldRegistry& registry = heldRegistry();
  std::lock_guard lock(registry.mutex);
  registry.sets.insert(this);
}

Held::~Held() {
  HeldRegistry& registry = heldRegistry();
  std::lock_guard lock(registry.mutex);
  registry.sets.erase(this);
}

bool heldInThisProcess(const std::string& id) {
  if (id.empty()) return false;
  HeldRegistry& registry = heldRegistry();
  std::lock_guard lock(registry.mutex);
  for (const Held* held : registry.sets) {
    if (held->holds(id)) return true;
  }
  return false;
}

void Held::add(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mutex_);
  ++counts_[id];
}

void Held::release(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(id);
  if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
}

bool Held::holds(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return counts_.count(id) != 0;
}

bool keep(const std::string& phone, const std::vector<KeptWrite>& writes) {
  // Made when first written to, for the owner alone (a sign-in only looks).
  std::error_code ec;
  const fs::path dir = platform::Paths::privateDir() / "Outbox";
  if (!platform::createPrivateDirectories(dir, ec)) {
    platform::logError(kOutboxTag, "cannot make " + dir.string() + ": " + ec.message());
    return false;
  }
  const fs::path path = fileFor(phone);
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  std::vector<KeptWrite> all;
  if (readFile(path, phone, all) == FileState::Bad) {
    setAside(path);
    all.clear();
  }
  size_t bytes = 256;
  for (const auto& w : all) bytes += encodedSize(w);
  size_t kept = 0;
  for (const auto& write : writes) {
    auto fit = bounded(write);
    if (!fit) continue;
    if (fit->id.empty()) fit->id = newId();
    fit->owner = processOwner();
    if (fit->written == 0) fit->written = wallSeconds();
    const size_t size = encodedSize(*fit);
    if (all.size() >= kMaxWrites || bytes + size > kMaxFileBytes) {
      platform::logError(kOutboxTag, "\"" + write.action + "\" not kept: the account's kept file is full");
      continue;
    }
    bytes += size;
    all.push_back(std::move(*fit));
    ++kept;
  }
  if (kept == 0) return true;
  if (!writeWrites(path, phone, all)) return false;
  platform::logDebug(kOutboxTag, std::to_string(kept) + " write(s) kept until the service answers (" +
                                     std::to_string(all.size()) + " in all)");
  return true;
}

std::vector<KeptWrite> claim(const std::string& phone, const std::function<bool(const std::string& id)>& held) {
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return {};
  const AccountLock lock(path);
  if (!lock.locked()) return {};
  std::vector<KeptWrite> all;
  switch (readFile(path, phone, all)) {
    case FileState::Missing:
      return {};
    case FileState::Bad:
      setAside(path);
      return {};
    case FileState::Read:
      break;
  }
  std::vector<KeptWrite> mine;
  bool changed = false;
  const std::string me = processOwner();
  for (KeptWrite& write : all) {
    // Another process that runs sends its own; a write of one that ended is this one's now.
    if (write.owner != me && ownerRuns(write.owner)) continue;
    if (write.id.empty()) {
      write.id = newId();
      changed = true;
    }
    if (held && held(write.id)) continue;
    if (write.owner != me) {
      write.owner = me;
      changed = true;
    }
    mine.push_back(write);
  }
  if (changed && !writeWrites(path, phone, all)) {
    // Not marked as this process's: another could send them too.
    return {};
  }
  if (!mine.empty()) platform::logInfo(kOutboxTag, std::to_string(mine.size()) + " kept write(s) go out first");
  return mine;
}

bool forget(const std::string& phone, const std::vector<std::string>& ids) {
  if (ids.empty()) return true;
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return true;
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  std::vector<KeptWrite> all;
  switch (readFile(path, phone, all)) {
    case FileState::Missing:
      return true;
    case FileState::Bad:
      setAside(path);
      return false;
    case FileState::Read:
      break;
  }
  const size_t before = all.size();
  std::erase_if(all, [&](const KeptWrite& w) { return std::find(ids.begin(), ids.end(), w.id) != ids.end(); });
  if (all.size() == before) return true;
  return writeWrites(path, phone, all);
}

std::vector<KeptWrite> pick(const std::string& phone, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return {};
  const AccountLock lock(path);
  if (!lock.locked()) return {};
  std::vector<KeptWrite> all;
  if (readFile(path, phone, all) != FileState::Read) return {};  // a bad one is set aside at the next claim
  std::erase_if(all, [&](const KeptWrite& w) { return std::find(ids.begin(), ids.end(), w.id) == ids.end(); });
  return all;
}

fs::path asideFileFor(const std::string& phone) {
  fs::path path = fileFor(phone);
  path.replace_extension(".aside.json");
  return path;
}

bool putAside(const std::string& phone, const std::string& id) {
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (id.empty() || !fs::exists(folder(), ec)) return false;
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  std::vector<KeptWrite> all;
  if (readFile(path, phone, all) != FileState::Read) return false;
  const auto it = std::find_if(all.begin(), all.end(), [&](const KeptWrite& w) { return w.id == id; });
  if (it == all.end()) return false;
  const fs::path asidePath = asideFileFor(phone);
  std::vector<KeptWrite> aside;
  if (readFile(asidePath, phone, aside) == FileState::Bad) {
    setAside(asidePath);
    aside.clear();
  }
  // Bounded as an outbox is: the oldest set aside give way to the newest.
  aside.push_back(*it);
  if (aside.back().written == 0) aside.back().written = wallSeconds();
  size_t bytes = 256;
  for (const auto& w : aside) bytes += encodedSize(w);
  while (aside.size() > 1 && (aside.size() > kMaxWrites || bytes > kMaxFileBytes)) {
    bytes -= encodedSize(aside.front());
    aside.erase(aside.begin());
  }
  // Written beside first: a crash in between leaves it in both files, never in neither.
  if (!writeWrites(asidePath, phone, aside)) return false;
  all.erase(it);
  return writeWrites(path, phone, all);
}

std::vector<KeptWrite> claimAside(const std::string& phone, const std::function<bool(const std::string& id)>& held) {
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return {};
  const fs::path asidePath = asideFileFor(phone);
  if (!fs::exists(asidePath, ec)) return {};
  const AccountLock lock(path);
  if (!lock.locked()) return {};
  std::vector<KeptWrite> aside;
  if (readFile(asidePath, phone, aside) != FileState::Read) return {};  // a person's to read
  // A write in both files (a crash between putAside's two writes) is the outbox's: its copy
  // goes (or went) from there, and the one set aside leaves.
  std::vector<KeptWrite> inOutbox;
  if (readFile(path, phone, inOutbox) != FileState::Read) inOutbox.clear();
  const size_t before = aside.size();
  std::erase_if(aside, [&](const KeptWrite& w) {
    return !w.id.empty() &&
           std::any_of(inOutbox.begin(), inOutbox.end(), [&](const KeptWrite& o) { return o.id == w.id; });
  });
  bool changed = aside.size() != before;
  const int64_t now = wallSeconds();
  const int64_t keptFor = std::chrono::duration_cast<std::chrono::seconds>(kAsideKeptFor).count();
  const std::string me = processOwner();
  std::vector<KeptWrite> mine;
  std::vector<KeptWrite> stay;
  for (KeptWrite& write : aside) {
    if (write.written == 0) {
      write.written = now;  // from a file written before it was kept: its days count from now
      changed = true;
    }
    if (now - write.written >= keptFor) {
      platform::logWarning(kOutboxTag, "\"" + write.action +
                                           "\" set aside seven days after it was written and never answered: "
                                           "it leaves, not sent again");
      changed = true;
      continue;
    }
    // Another process that runs asks its own; one of a process that ended is this one's now.
    const bool others = write.owner != me && ownerRuns(write.owner);
    if (!others && !write.id.empty() && !(held && held(write.id))) {
      if (write.owner != me) {
        write.owner = me;
        changed = true;
      }
      mine.push_back(write);
    }
    stay.push_back(std::move(write));
  }
  if (changed && !writeWrites(asidePath, phone, stay)) return {};
  if (!mine.empty()) {
    platform::logInfo(kOutboxTag, std::to_string(mine.size()) + " write(s) set aside are asked once more");
  }
  return mine;
}

bool forgetAside(const std::string& phone, const std::vector<std::string>& ids) {
  if (ids.empty()) return true;
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return true;
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  const fs::path asidePath = asideFileFor(phone);
  std::vector<KeptWrite> aside;
  switch (readFile(asidePath, phone, aside)) {
    case FileState::Missing:
      return true;
    case FileState::Bad:
      return false;
    case FileState::Read:
      break;
  }
  const size_t before = aside.size();
  std::erase_if(aside, [&](const KeptWrite& w) { return std::find(ids.begin(), ids.end(), w.id) != ids.end(); });
  if (aside.size() == before) return true;
  return writeWrites(asidePath, phone, aside);
}

namespace {

enum class Changed { Written, NotThere, Failed };

// Under the account's lock: the write `id` of the kept file at `path` changed by `change`
// (false: nothing to write) and the file written whole.
Changed changeKept(const fs::path& path, const std::string& phone, const std::string& id,
                   const std::function<bool(KeptWrite&)>& change) {
  std::vector<KeptWrite> all;
  switch (readFile(path, phone, all)) {
    case FileState::Missing:
      return Changed::NotThere;
    case FileState::Bad:
      return Changed::Failed;
    case FileState::Read:
      break;
  }
  const auto it = std::find_if(all.begin(), all.end(), [&](const KeptWrite& w) { return w.id == id; });
  if (it == all.end()) return Changed::NotThere;
  if (!change(*it)) return Changed::Written;
  return writeWrites(path, phone, all) ? Changed::Written : Changed::Failed;
}

}  // namespace

bool noteUpload(const std::string& phone, const std::string& id, size_t index, const std::string& address) {
  if (id.empty() || address.size() > kMaxAddressBytes) return false;
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return false;
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  const auto note = [&](KeptWrite& write) {
    if (!write.moment || index >= write.moment->jpegs.size()) return false;
    auto& uploaded = write.moment->uploaded;
    if (uploaded.size() <= index) uploaded.resize(index + 1);
    if (uploaded[index] == address) return false;
    uploaded[index] = address;
    return true;
  };
  // In its outbox, or among the writes set aside when it was asked once more from there;
  // in neither once answered or deleted.
  const Changed inOutbox = changeKept(path, phone, id, note);
  if (inOutbox != Changed::NotThere) return inOutbox == Changed::Written;
  return changeKept(asideFileFor(phone), phone, id, note) != Changed::Failed;
}

bool noteTries(const std::string& phone, const std::string& id, const WriteLine::Tries& tries) {
  if (id.empty()) return false;
  const fs::path path = fileFor(phone);
  std::error_code ec;
  if (!fs::exists(folder(), ec)) return false;
  const AccountLock lock(path);
  if (!lock.locked()) return false;
  return changeKept(path, phone, id, [&](KeptWrite& write) {
           if (write.tries == tries) return false;
           write.tries = tries;
           return true;
         }) != Changed::Failed;
}

std::vector<KeptWrite> take(const std::string& phone) {
  std::vector<KeptWrite> writes = claim(phone);
  std::vector<std::string> ids;
  for (const auto& w : writes) ids.push_back(w.id);
  if (!forget(phone, ids)) return {};  // they stay in the file: sent at the next claim
  return writes;
}

void guardTurnsAtExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    turnGate();
    // Registered after the libraries' set-up (a web exchange has run), so it runs
    // before their clean-up: the exchange of a turn under way ends, and none begins.
    std::atexit([] {
      TurnGate& gate = turnGate();
      std::unique_lock lock(gate.mutex);
      // The turns the leaves began have their whole time: an exchange answered within it
      // is settled before the process ends. Bounded by the turns' own deadlines.
      gate.ended.wait_until(lock, gate.lastDeadline, [&] { return gate.turns == 0 && gate.inFlight == 0; });
      gate.closed = true;
      for (const auto& client : gate.clients) client->endAll();
      gate.ended.wait(lock, [&] { return gate.inFlight == 0; });
    });
  });
}

TurnTicket::TurnTicket(std::chrono::steady_clock::time_point realDeadline) {
  TurnGate& gate = turnGate();
  std::lock_guard lock(gate.mutex);
  ++gate.turns;
  gate.lastDeadline = std::max(gate.lastDeadline, realDeadline);
}

TurnTicket::~TurnTicket() {
  TurnGate& gate = turnGate();
  {
    std::lock_guard lock(gate.mutex);
    --gate.turns;
  }
  gate.ended.notify_all();
}

std::shared_ptr<TurnTicket> turnBegins(std::chrono::steady_clock::time_point deadline) {
  // The exit reads real time (a test's clock may be gone by then): the same time left.
  const auto left = deadline - platform::Clock::current().monotonicNow();
  return std::make_shared<TurnTicket>(std::chrono::steady_clock::now() +
                                      std::max(left, std::chrono::steady_clock::duration::zero()));
}

platform::SerialQueue& queue() {
  return platform::SerialQueue::shared("outbox");
}

std::vector<KeptWrite> deliver(const Courier& courier, std::vector<KeptWrite> writes,
                               std::chrono::steady_clock::time_point deadline) {
  // The turn's own client: the exit's guard ends its exchange under way.
  const auto client = std::make_shared<platform::CancellableHttpClient>(courier.http);
  TurnGate& gate = turnGate();
  {
    std::lock_guard lock(gate.mutex);
    gate.clients.insert(client);
  }
  // Each exchange gets only the time left of the turn; none once it is over or the
  // process's exit has begun.
  const ReplyParts call = [&](const std::string& text) {
    ServiceAnswer none;
    none.what = "no time left in the turn";
    const auto left = std::chrono::duration<double>(deadline - platform::Clock::current().monotonicNow()).count();
    if (left <= 0.001 || !web::isHttpAddress(courier.url)) return none;
    {
      std::lock_guard lock(gate.mutex);
      if (gate.closed) return none;
      ++gate.inFlight;
    }
    web::XQVServiceSoapBinding binding(courier.url, client);
    binding.defaultTimeout = left;
    const auto response = binding.getRequestJSONUsingParameters(web::XQVService_getRequestJSON{text});
    {
      std::lock_guard lock(gate.mutex);
      --gate.inFlight;
    }
    gate.ended.notify_all();
    return answerOf(response);
  };
  const auto session = [&] { return std::optional<std::string>(courier.session); };
  // An answered write leaves the file at once: a crash right after must not send it again.
  const auto answered = [&](const KeptWrite& write) {
    if (!write.id.empty()) forget(courier.phone, {write.id});
  };
  size_t done = 0;
  for (; done < writes.size(); ++done) {
    const KeptWrite& write = writes[done];
    if (!write.moment) {
      const ServiceAnswer answer = call(withSessionId(write.text, courier.session));
      if (!answer.answered()) {
        if (write.action == kLikeAction && answer.mayHaveLanded()) {
          platform::logWarning(kOutboxTag, "a like cut on the wire is not sent again: it may have landed");
          answered(write);
          ++done;
        }
        break;
      }
      if (answer.refused()) {
        platform::logWarning(kOutboxTag,
                             "\"" + write.action + "\" refused (" + answer.what + "); not sent again");
      }
      answered(write);
      continue;
    }
    // A moment: each picture still to be uploaded (one uploaded in an earlier try keeps
    // its address, one refused stays left out), then "send_topic", as when it is published
    // at once. A picture the service did not answer keeps the whole moment for a later try.
    KeptWrite::Moment& moment = *writes[done].moment;
    bool missing = false;
    for (size_t i = 0; i < moment.jpegs.size(); ++i) {
      if (i < moment.uploaded.size() && moment.uploaded[i]) continue;
      const PictureUpload upload = uploadPicture(call, courier.phone, session, moment.jpegs[i]);
      if (upload.said == Said::NotAnswered) {
        missing = true;
        break;
      }
      if (upload.said == Said::Refused) {
        platform::logWarning(kOutboxTag, "a kept moment's picture " + std::to_string(i + 1) + " was refused (" +
                                             upload.what + "); the moment goes without it");
      }
      if (moment.uploaded.size() <= i) moment.uploaded.resize(i + 1);
      moment.uploaded[i] = upload.address;
      if (!write.id.empty()) noteUpload(courier.phone, write.id, i, upload.address);
    }
    if (missing) break;
    const ServiceAnswer answer = call(sendTopicText(courier.phone, courier.session, moment, uploadedAddresses(moment)));
    if (!answer.answered()) break;
    if (answer.refused()) {
      platform::logWarning(kOutboxTag, "a kept moment was refused (" + answer.what + "); not sent again");
    }
    answered(write);
  }
  {
    std::lock_guard lock(gate.mutex);
    gate.clients.erase(client);
  }
  if (done > 0) platform::logInfo(kOutboxTag, std::to_string(done) + " write(s) went out in their turn");
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(done));
  return writes;
}

}  // namespace outbox
}  // namespace kv
