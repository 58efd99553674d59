// The teacher's writes, on disk before they are on the wire, like a mail client's outbox:
// each is added to a private file of its account under the data root the moment it is
// queued, and leaves it only once the web service has answered it (taken or refused).
// Whatever else comes (no reply, a lost session, a sign-out, the end, a signal, a crash)
// it stays there, and the account's next sign-in sends it first, in the order it was
// made; never under another account.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/session/ServiceAnswer.h"
#include "Classes/session/WriteLine.h"

namespace platform {
class HttpClient;
class SerialQueue;
}  // namespace platform

namespace kv {

// One write the web service has not taken yet: a queued request, or a moment with its
// pictures.
struct KeptWrite {
  // The action: a queued write ("user_send_chat", "user_discuss_topic", ...) or
  // "send_topic" for a moment.
  std::string action;
  // A queued write's whole text. The session id in it is the one it was written with; it
  // goes out with the one its account has then.
  std::string text;
  // A moment: what "send_topic" carries, and its pictures as the JPEG bytes that are
  // uploaded, in the user's order.
  struct Moment {
    std::string title;
    std::string range;
    std::string classIndex;
    std::string schoolIndex;
    std::vector<std::string> jpegs;
    // What the service said of each picture's upload in the tries so far, beside `jpegs`
    // (shorter: the rest have had no answer yet): none while it is still to be uploaded;
    // the address the service gave it; empty when the service refused it, so it is left
    // out. A later try (in this process, a leave's turn, the next sign-in) uploads only
    // what is still to be uploaded.
    std::vector<std::optional<std::string>> uploaded = {};
    bool operator==(const Moment&) const = default;
  };
  KeptWrite() = default;
  KeptWrite(std::string action, std::string text, std::optional<Moment> moment, std::string id = {},
            std::string owner = {})
      : action(std::move(action)),
        text(std::move(text)),
        moment(std::move(moment)),
        id(std::move(id)),
        owner(std::move(owner)) {}
  std::optional<Moment> moment;
  // Its name in its account's file, and the process that sends it (outbox::processOwner;
  // empty: none). Neither makes it another write.
  std::string id;
  std::string owner;
  // When it was written, in whole seconds since 1970 of the wall clock (0: not known, a
  // file written before it was kept). A write set aside leaves seven days after it.
  int64_t written = 0;
  // Its tries that counted toward setting it aside so far (none in a file written before
  // they were kept): a later sign-in, in this process or the next, goes on counting.
  WriteLine::Tries tries;
  bool operator==(const KeptWrite& other) const {
    return action == other.action && text == other.text && moment == other.moment;
  }
};

// The queued actions that are the teacher's writes: sent without waiting, the screens
// already show them. Only these are kept (and read back from a kept file).
bool isKeptAction(std::string_view action);
// The like: "user_support_topic" names no state, so a second one may be read as taking
// the first back. One that may have reached the service is never sent again.
inline constexpr const char* kLikeAction = "user_support_topic";

// Where the value of the session id member of a request text lies (its first
// "sessionId", or "sessionid" as the attendance actions spell it), quotes left out. The
// text is our own action text: the member is written without blanks and its value
// escaped, so the value ends at the first quote without a backslash before it.
std::optional<std::pair<size_t, size_t>> sessionIdSpan(const std::string& text);
// The action of one of our own action texts ({"action":"<name>",...}, as JsonAction writes
// it first); empty when the text does not begin so.
std::string_view actionOfText(std::string_view text);
// A session id as it stands between the quotes of a text.
std::string quotedSessionId(const std::string& session);
// `text` with the value of its session id member replaced by `session` (unchanged when
// it has none). A request kept across a reconnect, or from an earlier session, carries the
// id of the session it was written in, which the service refuses (72) once the account
// has a new one; the account is the same, so it goes out with the id it has now.
std::string withSessionId(const std::string& text, const std::string& session);

// One exchange with the web service: what it said (ServiceAnswer.h).
using ReplyParts = std::function<ServiceAnswer(const std::string& text)>;

// The upload steps of a picture, over `call`: the token for `size` bytes, then the bytes
// in chunks of kUploadChunkBytes, each with the session id `session` gives when it is sent
// (none: the upload stops, -1, not answered). `error` is the last code, -1 without a
// reply; `said`, when given, what the service said of the last exchange.
std::optional<std::string> requestUploadToken(const ReplyParts& call, const std::string& phone,
                                              const std::string& session, uint64_t size, const std::string& type,
                                              int64_t& error, Said* said = nullptr);
std::optional<std::string> uploadInChunks(const ReplyParts& call, const std::string& phone,
                                          const std::function<std::optional<std::string>()>& session,
                                          const std::string& data, const std::string& token, int64_t& error,
                                          Said* said = nullptr);
// What became of one picture's upload over `call` (its token, then its chunks): taken,
// with the address the service gave it; refused (the picture is left out of its moment);
// or not answered (its moment waits for another try). A token, or a last chunk, answered
// without the value it must carry is an unreadable reply: not answered.
struct PictureUpload {
  Said said = Said::NotAnswered;
  std::string address;
  std::string what;  // what came, for the log
};
PictureUpload uploadPicture(const ReplyParts& call, const std::string& phone,
                            const std::function<std::optional<std::string>()>& session, const std::string& jpeg);
// The addresses of a moment's pictures uploaded so far, in the teacher's order, a refused
// one left out.
std::vector<std::string> uploadedAddresses(const KeptWrite::Moment& moment);
// The "send_topic" text of a moment whose pictures are at `fileUrls`.
std::string sendTopicText(const std::string& phone, const std::string& session, const KeptWrite::Moment& moment,
                          const std::vector<std::string>& fileUrls);

namespace outbox {

// Bounds of a kept file, so reading one back (a file damaged or written by someone else)
// costs a known amount. A write the bounds do not let in is not kept (logged).
// Writes kept for one account: a teacher writes a few at a time between two sessions.
inline constexpr size_t kMaxWrites = 512;
// A queued write's text: a chat message or a comment, as typed; no one types a quarter
// of a megabyte.
inline constexpr size_t kMaxTextBytes = 256u << 10;
// Pictures of one moment: as many as the composer lets the teacher pick.
inline constexpr size_t kMaxPictures = 10;
// One picture's JPEG: the composer's pictures are scaled to the screen's width, a few
// hundred points, which makes some tens of kilobytes.
inline constexpr size_t kMaxPictureBytes = 1u << 20;
// The whole file, with its pictures in Base64: a moment's ten at their largest, and
// room for hundreds of the size they have.
inline constexpr size_t kMaxFileBytes = 32u << 20;
// The address the service gave an uploaded picture: a URL of its file server.
inline constexpr size_t kMaxAddressBytes = 4096;

// The file's text for the account of `phone`, and the writes read back from one: none
// when the bytes are not such a file of that number (shape, sizes, counts, actions).
std::string encode(const std::string& phone, const std::vector<KeptWrite>& writes);
std::optional<std::vector<KeptWrite>> decode(std::string_view bytes, const std::string& phone);

// The folder of the kept files under the data root (made for the owner alone when a
// file is first kept), and the file of one account in it (named by the number's bytes in
// hexadecimal).
std::filesystem::path folder();
std::filesystem::path fileFor(const std::string& phone);

// Every change of an account's file is made under a lock of that account's own (a lock
// file beside it, flock), so two processes on one data root (two windows) never lose or
// double each other's writes. Only regular files are opened, without following a link
// and without waiting: anything else at a name (a FIFO, a device, a link) is set aside
// (".bad") and never waited on. After a rename or a removal the folder is flushed too.

// This process, as a file names the sender of a write: its id and its start time, so a
// later process with the same id is not taken for it.
std::string processOwner();
// Whether the process a file names as a write's sender still runs.
bool ownerRuns(const std::string& owner);
// A name for a new write, unique across processes.
std::string newId();

// On the calling thread (the outbox queue): `writes` go after those the account's file
// holds, each named (a new id where it has none) and sent by this process, and the file
// is written whole (temporary name, flushed, renamed), for the owner alone. A bad file
// there is set aside first. False when nothing could be written.
bool keep(const std::string& phone, const std::vector<KeptWrite>& writes);
// On the calling thread (the outbox queue): the writes of `phone`'s file that no running
// process sends but this one, less those `held` names (they are in this process's hands
// already), in order; they stay in the file, now sent by this process. A file that cannot
// be read as one is set aside beside it (".bad") as it is, and nothing is answered; the
// other accounts' files are not touched.
std::vector<KeptWrite> claim(const std::string& phone, const std::function<bool(const std::string& id)>& held = {});
// On the calling thread (the outbox queue): the writes named `ids` leave the file (their
// answer came), which goes once empty.
bool forget(const std::string& phone, const std::vector<std::string>& ids);
// On the calling thread (the outbox queue): the writes of `phone`'s file named `ids`, in
// the file's order (the order they were made), the file left as it is.
std::vector<KeptWrite> pick(const std::string& phone, const std::vector<std::string>& ids);
// On the calling thread (the outbox queue): picture `index` of the kept moment `id` of
// `phone` had its answer: `address` where the service has it, or empty when the service
// refused it. Kept with the moment where it is (its outbox, or the writes set aside when it
// was asked once more from there), so no later try uploads it again. A moment in neither
// file is left as it is. False when a file could not be changed.
bool noteUpload(const std::string& phone, const std::string& id, size_t index, const std::string& address);
// On the calling thread (the outbox queue): the counted tries of the write `id` of `phone`
// so far, kept with it. A write no longer in the file is left as it is. False when the file
// could not be changed.
bool noteTries(const std::string& phone, const std::string& id, const WriteLine::Tries& tries);
// claim, then forget what it claimed: the writes go out of the file to the caller.
std::vector<KeptWrite> take(const std::string& phone);
// On the calling thread (the outbox queue): the write `id` moves from `phone`'s file to
// the file of writes set aside beside it (asideFileFor), which nothing sends: the service
// kept refusing it while it answered the rest. False when it could not be moved (it then
// stays where it was).
bool putAside(const std::string& phone, const std::string& id);
// The file of `phone`'s writes set aside: the same form as its outbox, a person's to read.
std::filesystem::path asideFileFor(const std::string& phone);
// How long a write set aside is asked again at its account's sign-ins, from when it was
// written.
inline constexpr std::chrono::hours kAsideKeptFor{24 * 7};
// On the calling thread (the outbox queue): the writes (moments among them) set aside for
// `phone` that no running process asks but this one, less those `held` names, in order, to
// be asked once more; they stay in the file, now asked by this process (as claim marks the
// writes it takes). Those written more than kAsideKeptFor ago leave the file first (each
// logged).
std::vector<KeptWrite> claimAside(const std::string& phone, const std::function<bool(const std::string& id)>& held = {});
// On the calling thread (the outbox queue): the writes named `ids` leave the writes set
// aside (their answer came at last).
bool forgetAside(const std::string& phone, const std::vector<std::string>& ids);

// The writes in one session's hands, by id (counted: a write may be held by the worker
// and by a leave's turn at once). A claim passes by what any session of this process holds
// (heldInThisProcess); the count is given back only once the write is out of the file or
// its holder has let it go. What a session that is gone still held goes with it.
class Held {
 public:
  Held();
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void add(const std::string& id);
  void release(const std::string& id);
  bool holds(const std::string& id) const;

 private:
  mutable std::mutex mutex_;  // guards counts_; taken after the registry's lock
  std::map<std::string, int> counts_;
};
// Whether a session of this process holds the write `id` (two windows of one process on one
// data root ask a write once, as two processes do through the files' owners).
bool heldInThisProcess(const std::string& id);

// The process's one queue of the kept files, kept for the life of the process: the
// process's exit runs what it was given.
platform::SerialQueue& queue();

// Who sends kept writes, and where: the account's number and its live session id.
struct Courier {
  std::string url;  // the web service
  std::string phone;
  std::string session;
  std::shared_ptr<const platform::HttpClient> http;
};
// One turn over a live session: the writes go in order until `deadline` (of
// platform::Clock), each exchange given only the time left, and the turn stops at the
// first one the service did not answer (or answered that the session is gone). A write
// answered with any other code leaves the file: a refusal is not repeated. A moment
// uploads only the pictures still to be uploaded (each answer kept with it at once), and
// goes no further than a picture the service did not answer. So does a like
// whose request may have reached the service unanswered (sent again it could be read as
// taking the first back); one that never went on the wire stays. Returns those still in
// the file, in order. No exchange of a turn runs once the process's exit has begun: the
// libraries under it (libcurl, OpenSSL) clean up at exit.
std::vector<KeptWrite> deliver(const Courier& courier, std::vector<KeptWrite> writes,
                               std::chrono::steady_clock::time_point deadline);
// From now until the process's exit, the turns' exchanges end before the libraries'
// clean-up at exit runs (called once a web exchange has run, so after their set-up).
// The exit first waits, up to each turn's deadline, for the turns begun (turnBegins):
// an exchange of a turn is never cut before its deadline.
void guardTurnsAtExit();
// A leave's turn, from the leave until it has ended: held by whatever carries the turn
// (its queues' work), it ends when the last holder lets go.
class TurnTicket {
 public:
  explicit TurnTicket(std::chrono::steady_clock::time_point realDeadline);
  ~TurnTicket();
  TurnTicket(const TurnTicket&) = delete;
  TurnTicket& operator=(const TurnTicket&) = delete;
};
// A turn begins now and ends by `deadline` (of platform::Clock).
std::shared_ptr<TurnTicket> turnBegins(std::chrono::steady_clock::time_point deadline);

}  // namespace outbox
}  // namespace kv
