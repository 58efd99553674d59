#include "Classes/session/Outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "Classes/Web/JsonAction.h"
#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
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

// The "response" of the last readable part, or none.
std::optional<ReplyEnvelope> lastReplyPart(const std::vector<std::optional<ReplyEnvelope>>& parts) {
  std::optional<ReplyEnvelope> last;
  for (const auto& p : parts) {
    if (p) last = p;
  }
  return last;
}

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

std::optional<KeptWrite> readWrite(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto action = entry.find("action");
  if (action == entry.end() || !action->is_string()) return std::nullopt;
  KeptWrite write;
  write.action = action->get<std::string>();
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
  if (write.moment) {
    auto& m = *write.moment;
    if (m.title.size() > kMaxTextBytes || m.range.size() > kMaxTextBytes || m.classIndex.size() > kMaxTextBytes ||
        m.schoolIndex.size() > kMaxTextBytes) {
      platform::logError(kOutboxTag, "a moment's text is longer than a kept file holds; not kept");
      return std::nullopt;
    }
    const size_t before = m.jpegs.size();
    std::erase_if(m.jpegs, [](const std::string& jpeg) { return jpeg.empty() || jpeg.size() > kMaxPictureBytes; });
    if (m.jpegs.size() > kMaxPictures) m.jpegs.resize(kMaxPictures);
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
  if (write.moment) {
    nlohmann::json pictures = nlohmann::json::array();
    for (const auto& jpeg : write.moment->jpegs) pictures.push_back(platform::base64Encode(jpeg));
    return {{"action", kMomentAction},
            {"title", platform::base64Encode(write.moment->title)},
            {"range", platform::base64Encode(write.moment->range)},
            {"class", platform::base64Encode(write.moment->classIndex)},
            {"school", platform::base64Encode(write.moment->schoolIndex)},
            {"pictures", std::move(pictures)}};
  }
  return {{"action", write.action}, {"text", platform::base64Encode(write.text)}};
}

size_t encodedSize(const KeptWrite& write) {
  size_t n = 64 + write.action.size() + base64Length(write.text.size());
  if (write.moment) {
    n += base64Length(write.moment->title.size()) + base64Length(write.moment->range.size()) +
         base64Length(write.moment->classIndex.size()) + base64Length(write.moment->schoolIndex.size());
    for (const auto& jpeg : write.moment->jpegs) n += base64Length(jpeg.size()) + 4;
  }
  return n;
}

enum class FileState { Missing, Read, Bad };

// Reads the file of `phone`: its writes, none when it is missing, or Bad.
FileState readFile(const fs::path& path, const std::string& phone, std::vector<KeptWrite>& writes) {
  writes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
void setAside(const fs::path& path) {
  const auto aside = platform::unusedFileName(path.parent_path(), path.stem().string(), ".bad");
  if (!aside || ::rename(path.c_str(), aside->c_str()) != 0) {
    platform::logError(kOutboxTag, "cannot set " + path.string() + " aside; it stays");
    return;
  }
  platform::logWarning(kOutboxTag, path.string() + " set aside as " + aside->string());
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
                                              int64_t& error) {
  error = web::kWebErrorNoReply;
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
  std::optional<std::string> token;
  for (const auto& part : call(text)) {
    if (!part) continue;
    error = part->code;
    if (error == 0) token = replyContentText(part->content, "token");
  }
  return token;
}

std::optional<std::string> uploadInChunks(const ReplyParts& call, const std::string& phone,
                                          const std::function<std::optional<std::string>()>& session,
                                          const std::string& data, const std::string& token, int64_t& error) {
  const uint64_t length = data.size();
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
    const auto reply = lastReplyPart(call(text));
    code = reply ? reply->code : web::kWebErrorNoReply;
    if (code == 0) {
      offset += size;
      address = replyContentText(reply->content, "fileurl");
    }
    platform::logDebug(kOutboxUploadTag, "readLength = " + std::to_string(size) +
                                             ", total = " + std::to_string(offset) + ", " + std::to_string(length));
    if (code != 0) break;
  }
  error = code;
  return address;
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

std::vector<KeptWrite> take(const std::string& phone) {
  const fs::path path = fileFor(phone);
  std::vector<KeptWrite> writes;
  switch (readFile(path, phone, writes)) {
    case FileState::Missing:
      return {};
    case FileState::Bad:
      setAside(path);
      return {};
    case FileState::Read:
      break;
  }
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) {
    // Left there, they would go out twice: once now, once at the next sign-in.
    platform::logError(kOutboxTag, "cannot remove " + path.string() + " (" + ec.message() + "); its writes stay kept");
    return {};
  }
  if (!writes.empty()) {
    platform::logInfo(kOutboxTag, std::to_string(writes.size()) + " kept write(s) go out first");
  }
  return writes;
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
    const size_t size = encodedSize(*fit);
    if (all.size() >= kMaxWrites || bytes + size > kMaxFileBytes) {
      platform::logError(kOutboxTag, "\"" + write.action + "\" not kept: the account's kept file is full");
      continue;
    }
    bytes += size;
    all.push_back(std::move(*fit));
    ++kept;
  }
  if (all.empty()) {
    fs::remove(path, ec);
    return true;
  }
  if (!platform::writeFileAtomically(path, encode(phone, all))) return false;
  platform::logInfo(kOutboxTag, std::to_string(kept) + " write(s) kept for the account's next sign-in (" +
                                    std::to_string(all.size()) + " in all)");
  return true;
}

platform::SerialQueue& queue() {
  return platform::SerialQueue::shared("outbox");
}

std::vector<KeptWrite> deliver(const Courier& courier, std::vector<KeptWrite> writes,
                               std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // Each exchange gets only the time left of the turn; none once it is over.
  const ReplyParts call = [&](const std::string& text) {
    std::vector<std::optional<ReplyEnvelope>> parts;
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0.001 || !web::isHttpAddress(courier.url)) return parts;
    web::XQVServiceSoapBinding binding(courier.url, courier.http);
    binding.defaultTimeout = left;
    const auto response = binding.getRequestJSONUsingParameters(web::XQVService_getRequestJSON{text});
    for (const auto* part : response.replies()) parts.push_back(readReplyEnvelope(part->resultJSON));
    return parts;
  };
  const auto session = [&] { return std::optional<std::string>(courier.session); };
  size_t done = 0;
  for (; done < writes.size(); ++done) {
    const KeptWrite& write = writes[done];
    if (!write.moment) {
      const auto reply = lastReplyPart(call(withSessionId(write.text, courier.session)));
      if (!reply) {
        if (write.action == kLikeAction) {
          platform::logWarning(kOutboxTag, "a like cut on the wire is not sent again: it may have landed");
          ++done;
        }
        break;
      }
      if (reply->code == web::kWebErrorSessionExpired) break;
      if (reply->code != 0) {
        platform::logWarning(kOutboxTag,
                             "\"" + write.action + "\" refused (" + std::to_string(reply->code) + "); not sent again");
      }
      continue;
    }
    // A moment: its pictures, then "send_topic". A picture the service refuses is left
    // out, as when it is published at once; one not answered keeps the whole moment.
    std::vector<std::string> urls;
    bool cut = false;
    for (const auto& jpeg : write.moment->jpegs) {
      int64_t code = web::kWebErrorNoReply;
      const auto token = requestUploadToken(call, courier.phone, courier.session, jpeg.size(), "png", code);
      if (code == web::kWebErrorNoReply || code == web::kWebErrorSessionExpired) {
        cut = true;
        break;
      }
      if (code != 0 || !token || token->empty()) continue;
      const auto url = uploadInChunks(call, courier.phone, session, jpeg, *token, code);
      if (code == web::kWebErrorNoReply || code == web::kWebErrorSessionExpired) {
        cut = true;
        break;
      }
      if (code == 0 && url && !url->empty()) urls.push_back(*url);
    }
    if (cut) break;
    const auto reply = lastReplyPart(call(sendTopicText(courier.phone, courier.session, *write.moment, urls)));
    if (!reply || reply->code == web::kWebErrorSessionExpired) break;
    if (reply->code != 0) {
      platform::logWarning(kOutboxTag,
                           "a kept moment was refused (" + std::to_string(reply->code) + "); not sent again");
    }
  }
  if (done > 0) platform::logInfo(kOutboxTag, std::to_string(done) + " write(s) went out in their turn");
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(done));
  return writes;
}

}  // namespace outbox
}  // namespace kv
