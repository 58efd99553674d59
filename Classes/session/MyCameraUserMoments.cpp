// Moments: reading the feed into the moments cache, publishing with picture uploads,
// likes, comments, deletes, and the chunked uploads.
#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Web/JsonAction.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/OperationQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserMomentsTag = "MyCameraUser";
// Picture uploads of one moment that run at the same time.
constexpr size_t kParallelUploads = 5;
// The web binding's own time-out, which the writes' learned one replaces.
constexpr double kBindingTimeoutSeconds = std::chrono::duration<double>(WriteLine::kDefaultTimeout).count();
// Moments set aside in this session whose rows are still pending: a row's deletion takes
// its moment out of the writes set aside. More moments than this the service cannot take in
// one session are more than a teacher composes between two sign-ins.
constexpr size_t kSetAsideRowsKept = 64;
// "offset" and "datasize" go out as 32-bit decimals: larger data cannot be described.
constexpr uint64_t kMaxUploadBytes = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

}  // namespace

model::TopicInfoManager& MyCameraUser::topics() const {
  return env_.topics ? *env_.topics : model::TopicInfoManager::sharedManager();
}

std::shared_ptr<platform::ObjectStore> MyCameraUser::chatStore() const {
  return env_.store ? env_.store : model::sharedStore();
}

nlohmann::json MyCameraUser::getNiceMoment(const std::string& phone, const std::string& fromTime,
                                           const std::string& toTime, const std::string& count, bool refresh,
                                           int64_t& error) {
  auto& defaults = env_.defaults ? *env_.defaults : platform::UserDefaults::standard();
  const int64_t filter = defaults.integer(kDefaultsFilterMoments);
  std::string school, klass;
  const SessionInfo me = info();
  switch (Clientkind::kindClient()) {
    case kClientKindParent: {
      auto& babies = env_.babyStore ? *env_.babyStore : model::BabyInfoManager::sharedManager();
      if (auto baby = babies.getActiveBaby()) {
        if (filter == 1) school = baby->schoolIndex.value_or("");
        if (filter == 2) klass = baby->classIndex.value_or("");
      }
      break;
    }
    case kClientKindTeacher:
      if (filter == 1) school = me.schoolIndex;
      if (filter == 2) klass = me.classIndex;
      break;
    case kClientKindHeadMaster:
      if (filter == 1) school = me.schoolIndex;
      break;
    default:
      break;
  }
  return getNiceMoment(phone, fromTime, toTime, count, school, klass, refresh, error);
}

nlohmann::json MyCameraUser::getNiceMoment(const std::string& phone, const std::string& fromTime,
                                           const std::string& toTime, const std::string& count,
                                           const std::string& school, const std::string& classIndex, bool refresh,
                                           int64_t& error) {
  auto& cache = topics();
  cache.reload();
  if (refresh) {
    // The comments added on this phone, then every stored topic.
    cache.deleteAllComments(platform::Predicate::equal("index", "-1") || platform::Predicate::equal("index", "0"));
    cache.reserveCount(0);
  }
  // Made before the account is read: a sign-out after it ends this exchange, and what a
  // reply in hand then brings is dropped below.
  platform::CancellableHttpClient::Scope scope(*http_);
  const uint64_t account = currentAccount();
  const std::string text = web::JsonAction("get_topic", {{"sessionId", sessionID()},
                                                         {"mobilephone", phone},
                                                         {"from_time", fromTime},
                                                         {"end_time", toTime},
                                                         {"count", count},
                                                         {"school_index", school},
                                                         {"class_index", classIndex}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  if (error != 0 || !content || !content->is_object()) return nlohmann::json::object();
  if (accountChanged(account)) {
    // The moments of an account that signed out meanwhile: the next account's store
    // never holds them.
    error = web::kWebErrorNoReply;
    platform::logInfo(kMyCameraUserMomentsTag, "get_topic: answered after a sign-out; dropped");
    return nlohmann::json::object();
  }
  if (auto it = content->find("topic"); it != content->end()) cache.cacheTopic(*it, info().index);
  return nlohmann::json::object();
}

// A moment being published. It belongs to the account it was written under: every
// request of it carries that account's number and the session id that account has when
// the request goes out (a reconnect of the same account takes a new one), and it is
// withdrawn when that account signs out, so nothing of it ever goes out under another
// account. It is in that account's outbox from the moment it is published until the
// service answers its "send_topic"; what its account's leave cut short goes at that
// account's next sign-in.
struct MyCameraUser::Publication {
  model::TopicInfo pending;  // its row; none for a moment kept from an earlier session
  uint64_t account = 0;      // accountGeneration_ when it was written
  std::string phone;
  std::string title, range, classIndex, schoolIndex;
  // The pictures as the user picked them (none for a kept moment, whose JPEGs are all
  // there), shared so that keeping them copies nothing on the main thread.
  std::shared_ptr<const std::vector<model::Image>> photos;
  // The pictures as its keep encodes them on the outbox's queue (none for a kept moment):
  // filled there before the keep, read once that queue has run it. The moment uploads
  // exactly the pictures its outbox entry holds, so each answer is kept beside its own.
  std::shared_ptr<std::vector<std::shared_ptr<const std::string>>> encoded;
  // Guarded by publicationsMutex_:
  std::vector<std::shared_ptr<const std::string>> jpegs;  // the pictures, as in its outbox entry
  // What the service said of each picture's upload so far (KeptWrite::Moment::uploaded).
  std::vector<std::optional<std::string>> uploaded;
  std::string keptId;                // its name in its account's outbox
  bool cancelled = false;            // withdrawn: nothing more of it is sent
  bool withdrawnByUser = false;      // its row deleted: it leaves the outbox
  bool letGo = false;                // its hold on the outbox let go
  bool sending = false;              // "send_topic" on the wire (or answered)
  bool answered = false;             // "send_topic" answered: never again
  bool deleteWhenPublished = false;  // deleted by the user after "send_topic" went out
  bool deletionQueued = false;       // that deletion is on its way (a kept write)
  int32_t publishedIndex = 0;        // the service's index, once published
  // "send_topic" on the wire, on a client of its own: a leave's turn waits for its answer
  // (and cuts it only at the turn's deadline); the worker's Request serves as its handle.
  std::shared_ptr<Request> wire;
  // Its pictures' exchanges, over the session's client (which a stop cuts): the teacher's
  // deletion ends them for good, so the writes behind it wait for none of them.
  std::shared_ptr<platform::CancellableHttpClient> pictures;
  // The writes' lane alone: what the last try met (WriteLine::together of its exchanges).
  WriteLine::Met tryMet = WriteLine::Met::MissedUnclear;
  // The writes' lane alone: a picture of an earlier try was cut for its silence, so its
  // pictures go one at a time from then on (together they share a thin uplink, and each
  // takes as long as all of them).
  bool oneAtATime = false;
  // Set aside earlier and asked once more at this sign-in: whatever becomes of it, it is
  // not put back in line; answered, it leaves the writes set aside.
  bool aside = false;
  // Set aside in this session, its row still pending: deleting the row takes it out of the
  // writes set aside. Under publicationsMutex_.
  bool setAside = false;
};

namespace {

// Publications remembered with their published index: a delete alert opened on the
// pending row is answered within moments, and a few rows are all one screen shows.
constexpr size_t kPublishedKept = 16;

// The index of the first published topic of a "send_topic" reply: decimal digits that
// fit a topic's 32-bit index, else none.
std::optional<int32_t> firstPublishedIndex(const nlohmann::json& published) {
  if (!published.is_array() || published.empty() || !published.front().is_object()) return std::nullopt;
  const std::string text = replyText(published.front(), "index");
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int64_t value = std::stoll(text);
  if (value <= 0 || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

int64_t MyCameraUser::sendNiceMoment(const std::string& text, const std::string& range,
                                     const std::string& /*recvIndex*/, const std::vector<model::Image>& photos,
                                     const std::string& classIndex, const std::string& schoolIndex) {
  SessionInfo me;
  uint64_t account = 0;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    me = info_;
    account = accountGeneration_;
    // The account signed in (also while it reconnects), or the one the last sign-in kept,
    // before this process signed it in; after a sign-out, or with no account ever signed
    // in, the moment has nobody to go out for.
    known = (!accountSessions_.empty() || actsForKeptAccount()) && !me.phoneNum.empty();
  }
  if (!known) {
    platform::logWarning(kMyCameraUserMomentsTag, "moment not taken: no account signed in");
    return web::kWebErrorNoReply;
  }
  const auto model = model::kinderviewModel();
  // Shown at once, and kept in no context that is ever saved: a pending moment and the
  // sender made for it never reach the store (a stored person is not changed either).
  model::TopicInfo pending(platform::ManagedObject::makeDetached(model, model::TopicInfo::kEntity));
  model::UserInfo sender(platform::ManagedObject::makeDetached(model, model::UserInfo::kEntity));
  const nlohmann::json ownIndex = me.userIndex;
  sender.setIndex(model::int32FromValue(&ownIndex));
  sender.setAvatarUrl(me.avatarUrl);
  sender.setName(me.name);
  pending.setSender(sender);
  pending.setIndex(-1);
  pending.setAvailable(false);
  pending.setTitle(text);
  // Its row shows the pictures as picked, shared with the publication: nothing is encoded
  // here (the uploads' JPEGs are, on the outbox's queue below) or decoded for the row.
  const auto pictures = std::make_shared<const std::vector<model::Image>>(photos);
  pending.setLocalUploadImages(pictures);
  pending.setCreatTime(stringFromDateFormat(platform::Clock::current().wallNow(), "yyyy-MM-dd HH:mm:ss"));
  topics().memCacheTopic(pending, 0);
  auto publication = std::make_shared<Publication>();
  publication->pending = pending;
  publication->account = account;
  publication->phone = me.phoneNum;
  publication->title = text;
  publication->range = range;
  publication->classIndex = classIndex;
  publication->schoolIndex = schoolIndex;
  publication->photos = pictures;
  publication->encoded = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
  publication->keptId = outbox::newId();
  publication->pictures = std::make_shared<platform::CancellableHttpClient>(http_);
  held_->add(publication->keptId);
  {
    std::lock_guard lock(publicationsMutex_);
    publications_.push_back(publication);
  }
  const std::shared_ptr<Request> slot = momentSlot(*publication);
  // In the outbox from now on, its pictures as the JPEGs that are uploaded: encoded and
  // written on the outbox's queue, never on the main thread. The publication uploads the
  // same pictures (a picture the outbox cannot hold is left out of both).
  outbox::queue().async([slot, phone = me.phoneNum, photos = publication->photos, encoded = publication->encoded,
                         kept = KeptWrite{"send_topic",
                                          "",
                                          KeptWrite::Moment{text, range, classIndex, schoolIndex, {}, {}},
                                          publication->keptId,
                                          {}}]() mutable {
    for (size_t i = 0; i < photos->size(); ++i) {
      auto jpeg = encodeJpeg((*photos)[i], 0.5);
      if (!jpeg || jpeg->empty() || jpeg->size() > outbox::kMaxPictureBytes ||
          encoded->size() == outbox::kMaxPictures) {
        platform::logWarning(kMyCameraUserMomentsTag,
                             "moment: picture " + std::to_string(i + 1) + " cannot be encoded to be kept; left out");
        continue;
      }
      auto shared = std::make_shared<const std::string>(std::move(*jpeg));
      kept.moment->jpegs.push_back(*shared);
      encoded->push_back(std::move(shared));
    }
    if (!outbox::keep(phone, {kept})) {
      platform::logError(kMyCameraUserMomentsTag, "a moment could not be written to the outbox");
    }
    slot->onDisk_ = true;
  });
  env_.center->post(kReloadNiceMoment);
  // In line behind the account's writes queued before it, and before those queued after
  // it: one at a time on the writes' lane, with their pause. Queued while its account
  // reconnects too (its next worker sends it); after a sign-out it stays in the outbox.
  bool queued = false;
  requestsMutexQueue_->sync([&] {
    if (accountChanged(account)) return;
    requestArray_.push_back(slot);
    queued = true;
  });
  if (!queued) {
    {
      std::lock_guard lock(publicationsMutex_);
      publication->cancelled = true;
      std::erase(publications_, publication);
    }
    letGoOf(publication, false);
    return 0;
  }
  wakeForWrites();
  return 0;
}

std::shared_ptr<Request> MyCameraUser::momentSlot(const Publication& publication) {
  auto slot = std::make_shared<Request>();
  slot->action = "send_topic";
  slot->moment_ = true;
  slot->account_ = publication.account;
  slot->phone_ = publication.phone;
  slot->keptId_ = publication.keptId;
  slot->place_.answersAtLastTry = line_.answers();
  return slot;
}

void MyCameraUser::letGoOf(const std::shared_ptr<Publication>& publication, bool answered) {
  {
    std::lock_guard lock(publicationsMutex_);
    if (publication->letGo) return;
    publication->letGo = true;
  }
  if (publication->aside) {
    // Asked once more: answered, it leaves the writes set aside; otherwise it stays there.
    settleAsideTry(publication->phone, publication->keptId, "send_topic", answered);
  } else if (answered) {
    answeredKept(publication->phone, publication->keptId);
  } else {
    held_->release(publication->keptId);  // it stays in its outbox
  }
}

void MyCameraUser::runMoment(const std::shared_ptr<Request>& slot, uint64_t generation) {
  std::shared_ptr<Publication> publication;
  {
    std::lock_guard lock(publicationsMutex_);
    for (const auto& p : publications_) {
      if (p->keptId == slot->keptId_) publication = p;
    }
  }
  const auto over = [&] {
    settleSent(slot, true, false, false);
    slot->complete(std::nullopt);
  };
  // Withdrawn, or gone with its account's leave (whose turn holds it): nothing of it goes
  // from here.
  if (!publication) return over();
  // Its worker stopped and the session not back yet: first in line for the next worker.
  if (workerShouldStop(generation) && sessionStatus_.load() != kSessionOnline) {
    if (!settleSent(slot, false, true, false)) slot->complete(std::nullopt);
    return;
  }
  {
    // Its pictures are those its keep encoded: the keep has ended (the slot is on disk).
    std::lock_guard lock(publicationsMutex_);
    if (publication->encoded) {
      publication->jpegs = std::move(*publication->encoded);
      publication->encoded.reset();
    }
    publication->uploaded.resize(publication->jpegs.size());
  }
  const WriteLine::Try now = beginTry(slot->place_);
  publication->tryMet = WriteLine::Met::Answered;
  const MomentTry tried = publishOnce(publication);
  if (tried != MomentTry::NotAnswered && tried != MomentTry::SessionGone) {
    over();
    // Out of the line: the next write's first miss pauses 2 s again.
    line_.headLeft();
    return;
  }
  // What its exchanges met: a miss counts, a time-out that taught a longer one or a cut
  // does not.
  const WriteLine::Verdict verdict = settleTry(slot->place_, now, publication->tryMet, publication->phone,
                                               publication->keptId, "send_topic", "a picture or the moment");
  if (verdict.next != WriteLine::Next::GoesAgain) {
    // One asked once more stays aside; one the service plainly cannot take goes there,
    // and the writes behind it go on. Its row stays pending until the teacher deletes it
    // (which takes it out of the writes set aside) or signs out.
    bool letGo = false;
    {
      std::lock_guard lock(publicationsMutex_);
      publication->cancelled = true;
      std::erase(publications_, publication);
      letGo = publication->letGo;
      publication->letGo = true;
      // One asked once more with its row (a reconnect) keeps it too, still pending.
      if (!letGo && publication->pending) {
        publication->setAside = true;
        setAsidePublications_.push_back(publication);
        if (setAsidePublications_.size() > kSetAsideRowsKept)
          setAsidePublications_.erase(setAsidePublications_.begin());
      }
    }
    over();
    if (letGo) return;
    if (publication->aside) {
      settleAsideTry(publication->phone, publication->keptId, "send_topic", false);
    } else {
      setAsideKept(publication->phone, publication->keptId, "send_topic");
    }
    return;
  }
  if (tried == MomentTry::SessionGone) {
    // Answered 72: not put back in line, as the session is gone; its account's next sign-in
    // sends it, its tries (one more when it was the first try after a sign-in) kept with it.
    bool letGo = false;
    {
      std::lock_guard lock(publicationsMutex_);
      letGo = std::exchange(publication->letGo, true);
    }
    over();
    line_.headLeft();
    if (letGo) return;
    if (publication->aside) {
      settleAsideTry(publication->phone, publication->keptId, "send_topic", false);
    } else {
      held_->release(publication->keptId);  // it stays in its outbox
    }
    return;
  }
  // Not answered (no reply, an HTTP error, a time-out, a picture) while its account is
  // signed in: first in line again, after the writes' pause. A leave that took it
  // meanwhile has its turn hold it.
  if (!settleSent(slot, false, true, false)) slot->complete(std::nullopt);
}

void MyCameraUser::noteUploaded(const std::shared_ptr<Publication>& publication, size_t index,
                                const std::string& address) {
  {
    std::lock_guard lock(publicationsMutex_);
    if (index < publication->uploaded.size()) publication->uploaded[index] = address;
  }
  // Kept with the moment in its outbox: a later try, a leave's turn or the next sign-in
  // does not upload it again.
  outbox::queue().async([phone = publication->phone, id = publication->keptId, index, address] {
    outbox::noteUpload(phone, id, index, address);
  });
}

MyCameraUser::MomentTry MyCameraUser::publishOnce(const std::shared_ptr<Publication>& publication) {
  if (publicationWithdrawn(publication)) return MomentTry::Over;
  std::vector<std::shared_ptr<const std::string>> jpegs;
  std::vector<size_t> missing;
  {
    std::lock_guard lock(publicationsMutex_);
    jpegs = publication->jpegs;
    for (size_t i = 0; i < publication->uploaded.size(); ++i) {
      if (!publication->uploaded[i]) missing.push_back(i);
    }
  }
  // Only the pictures still to be uploaded: one uploaded in an earlier try keeps its
  // address, one the service refused stays left out.
  std::atomic<bool> unanswered{false};
  // What the pictures' exchanges met, for the try (WriteLine::together).
  std::mutex metMutex;
  WriteLine::Met picturesMet = WriteLine::Met::Answered;
  std::atomic<bool> silenceCut{false};
  {
    platform::OperationQueue uploads(publication->oneAtATime ? 1 : kParallelUploads);
    for (const size_t i : missing) {
      uploads.add([&, i] {
        // Made before the test of the account: a sign-out after it ends this picture's
        // exchanges, one before it fails the test. The teacher's deletion ends them too.
        platform::CancellableHttpClient::Scope scope(*http_);
        if (publicationWithdrawn(publication)) return;
        const PictureUpload upload = uploadPicture(
            [&](const std::string& text) {
              WriteExchange sent = pictureCall(text, publication->pictures);
              if (sent.answer.timedOut) silenceCut = true;
              std::lock_guard lock(metMutex);
              picturesMet = WriteLine::together(picturesMet, sent.met);
              return sent.answer;
            },
            publication->phone, [this, publication] { return sessionOf(publication->account); }, *jpegs[i]);
        if (upload.said == Said::NotAnswered) {
          // The moment waits for it: published without it, the picture would be lost.
          platform::logWarning(kMyCameraUserMomentsTag,
                               "moment: picture " + std::to_string(i + 1) + " not answered (" + upload.what + ")");
          unanswered = true;
          return;
        }
        if (upload.said == Said::Refused) {
          platform::logWarning(kMyCameraUserMomentsTag, "moment: picture " + std::to_string(i + 1) + " refused (" +
                                                            upload.what + "); the moment is sent without it");
        }
        noteUploaded(publication, i, upload.address);
      });
    }
    uploads.waitUntilAllFinished();
  }
  platform::logDebug(kMyCameraUserMomentsTag, "waitUntilAllOperationsAreFinished");
  if (silenceCut.load() && !publication->oneAtATime) {
    publication->oneAtATime = true;
    platform::logWarning(kMyCameraUserMomentsTag,
                         "moment: a picture was cut for its silence; its pictures go one at a "
                         "time from now on");
  }
  if (publicationWithdrawn(publication)) return MomentTry::Over;
  if (unanswered.load()) {
    // A picture answered without what it must carry (an unreadable reply) is a miss too.
    std::lock_guard lock(metMutex);
    publication->tryMet = WriteLine::together(picturesMet, WriteLine::Met::Missed);
    return MomentTry::NotAnswered;
  }
  std::string session;
  std::vector<std::string> images;
  std::shared_ptr<Request> wire;
  bool byUser = false;
  {
    // From here on the moment goes out: a deletion now waits for its index. Under the
    // same lock as the withdrawal of a leave, which then finds it on the wire.
    std::lock_guard lock(publicationsMutex_);
    const auto current = sessionOf(publication->account);
    if (!publication->cancelled && current) {
      session = *current;
      publication->sending = true;
      for (const auto& address : publication->uploaded) {
        if (address && !address->empty()) images.push_back(*address);
      }
      wire = std::make_shared<Request>();
      wire->action = "send_topic";
      wire->account_ = publication->account;
      wire->phone_ = publication->phone;
      wire->keptId_ = publication->keptId;
      {
        std::lock_guard wireLock(wire->mutex_);
        wire->wireClient_ = std::make_shared<platform::CancellableHttpClient>(env_.http);
      }
      publication->wire = wire;
      momentOnTheWire_ = wire;
    } else {
      // Its account left just now (it stays in its outbox), or the user withdrew it.
      byUser = publication->withdrawnByUser;
      publication->cancelled = true;
      std::erase(publications_, publication);
    }
  }
  if (!wire) {
    letGoOf(publication, byUser);
    return MomentTry::Over;
  }
  // On disk before on the wire, with what its pictures' answers were.
  outbox::queue().sync([] {});
  KeptWrite::Moment moment;
  moment.title = publication->title;
  moment.range = publication->range;
  moment.classIndex = publication->classIndex;
  moment.schoolIndex = publication->schoolIndex;
  const WriteExchange sent =
      publishCall(sendTopicText(publication->phone, session, moment, images), publication->account, *wire);
  const ServiceAnswer& answer = sent.answer;
  publication->tryMet = sent.met;
  if (!answer.answered()) {
    // Not answered: it stays in its outbox. While its account is signed in it goes again
    // (not after 72: the session is gone, and its next sign-in sends it).
    bool again = false;
    bool deleted = false;
    bool sessionGone = false;
    {
      std::lock_guard lock(publicationsMutex_);
      publication->sending = false;
      publication->wire.reset();
      if (momentOnTheWire_ == wire) momentOnTheWire_.reset();
      deleted = publication->deleteWhenPublished;
      const bool stays = !publication->cancelled && !deleted && !closing_.load() && !accountChanged(publication->account);
      again = answer.code() != web::kWebErrorSessionExpired && stays;
      sessionGone = answer.code() == web::kWebErrorSessionExpired && stays;
      if (!again) {
        publication->cancelled = true;
        std::erase(publications_, publication);
      }
    }
    // After the flags: a leave that took it reads its outcome from here.
    wire->settle(false);
    if (again) return MomentTry::NotAnswered;
    platform::logWarning(kMyCameraUserMomentsTag,
                         "moment: send_topic not answered (" + answer.what + ")" +
                             (deleted ? "; its row was deleted, so it goes no more" : "; it stays in the outbox"));
    // The line settles a 72 (its hold goes there): right after a sign-in it counts.
    if (sessionGone) return MomentTry::SessionGone;
    letGoOf(publication, deleted);
    return MomentTry::Over;
  }
  nlohmann::json published = nlohmann::json::array();
  if (answer.taken() && answer.reply->content && answer.reply->content->is_object()) {
    if (auto it = answer.reply->content->find("topic"); it != answer.reply->content->end() && it->is_array()) {
      published = *it;
    }
  }
  bool deleteNow = false;
  {
    // Answered: marked so before a leave or the main queue can read it, and out of the
    // outbox before anything else can take it from there.
    std::lock_guard lock(publicationsMutex_);
    publication->answered = true;
    publication->wire.reset();
    if (momentOnTheWire_ == wire) momentOnTheWire_.reset();
    // Deleted while it was on the wire: the deletion goes now that the answer gives the
    // moment's index, whether or not the main queue still runs (the end).
    deleteNow = answer.taken() && publication->deleteWhenPublished;
    if (deleteNow) publication->deletionQueued = true;
  }
  wire->settle(true);
  letGoOf(publication, true);
  if (answer.refused()) {
    platform::logWarning(kMyCameraUserMomentsTag,
                         "moment: send_topic refused (" + answer.what + "); not sent again, it stays pending");
    // Its row stays in the pending list until the user deletes it or signs out.
    std::lock_guard lock(publicationsMutex_);
    std::erase(publications_, publication);
    return MomentTry::Answered;
  }
  if (deleteNow) deleteAfterPublication(publication, published);
  // The pending row gives way to the published one on the main thread, where a
  // deletion of the pending row is decided too.
  postSelfOnMain([publication, published](MyCameraUser& user) { user.finishPublication(publication, published); });
  return MomentTry::Answered;
}

bool MyCameraUser::publicationWithdrawn(const std::shared_ptr<Publication>& publication) {
  bool byUser = false;
  {
    std::lock_guard lock(publicationsMutex_);
    // Its account left (also one that signed in again meanwhile): it stays in its outbox.
    if (!publication->cancelled && accountChanged(publication->account)) publication->cancelled = true;
    if (!publication->cancelled) return false;
    if (std::erase(publications_, publication) != 0 && publication->withdrawnByUser) {
      platform::logInfo(kMyCameraUserMomentsTag, "moment: withdrawn; nothing more of it is sent");
    }
    byUser = publication->withdrawnByUser;
  }
  letGoOf(publication, byUser);
  return true;
}

std::vector<MyCameraUser::Leaving> MyCameraUser::leavePublications(const std::optional<std::string>& phone) {
  std::vector<Leaving> turn;
  std::lock_guard lock(publicationsMutex_);
  std::vector<std::shared_ptr<Publication>> stay;
  for (const auto& p : publications_) {
    if (phone && p->phone != *phone) {
      stay.push_back(p);
      continue;
    }
    // One on the wire: its answer decides, and the turn waits for it (the others keep their
    // order behind it unless it is answered in time). One the user withdrew goes no more;
    // one answered is done. Each gets the turn's hold; its own goes when publish lets go.
    if (p->wire && !p->answered && !p->keptId.empty()) {
      held_->add(p->keptId);
      turn.push_back(Leaving{p->phone, p->keptId, p->wire, true});
    } else if (!p->cancelled && !p->deleteWhenPublished && !p->sending && !p->answered && !p->keptId.empty()) {
      // Its own hold goes to the turn: waiting in line, nothing of it runs after this, and
      // on the writes' lane it goes out no more (withdrawn).
      if (p->letGo) held_->add(p->keptId);
      p->letGo = true;
      turn.push_back(Leaving{p->phone, p->keptId, nullptr, true});
    }
    p->cancelled = true;
  }
  publications_.swap(stay);
  if (!phone) published_.clear();
  // Their rows go with the account.
  std::erase_if(setAsidePublications_, [&](const auto& p) { return !phone || p->phone == *phone; });
  return turn;
}

std::vector<model::TopicInfo> MyCameraUser::pendingRowsOf(const std::string& phone) const {
  std::vector<model::TopicInfo> rows;
  std::lock_guard lock(publicationsMutex_);
  for (const auto* list : {&publications_, &setAsidePublications_}) {
    for (const auto& p : *list) {
      if (p->phone == phone && p->pending) rows.push_back(p->pending);
    }
  }
  return rows;
}

std::shared_ptr<Request> MyCameraUser::publishKept(uint64_t account, const std::string& phone, KeptWrite write,
                                                  bool aside) {
  KeptWrite::Moment moment = std::move(*write.moment);
  auto p = std::make_shared<Publication>();
  p->aside = aside;
  p->keptId = std::move(write.id);
  p->account = account;
  p->phone = phone;
  p->title = std::move(moment.title);
  p->range = std::move(moment.range);
  p->classIndex = std::move(moment.classIndex);
  p->schoolIndex = std::move(moment.schoolIndex);
  for (auto& jpeg : moment.jpegs) p->jpegs.push_back(std::make_shared<const std::string>(std::move(jpeg)));
  p->uploaded = std::move(moment.uploaded);
  p->uploaded.resize(p->jpegs.size());
  p->pictures = std::make_shared<platform::CancellableHttpClient>(http_);
  {
    std::lock_guard lock(publicationsMutex_);
    // Its row deleted since it was set aside (the deletion's removal from the file came
    // after this sign-in claimed it): dropped here, never published without its row.
    if (aside && std::find(withdrawnAside_.begin(), withdrawnAside_.end(), std::pair(phone, p->keptId)) !=
                     withdrawnAside_.end()) {
      return nullptr;
    }
    // Set aside in this session, its row still pending, and asked again at a sign-in of the
    // same account (a reconnect): it goes through the publication and the row it has, in one
    // step, so deleting the row at any moment withdraws it, and once taken the published
    // moment replaces the row. It takes what its file says (its pictures' answers so far).
    const auto it = !aside ? setAsidePublications_.end()
                           : std::find_if(setAsidePublications_.begin(), setAsidePublications_.end(),
                                          [&](const auto& q) { return q->keptId == p->keptId && q->phone == phone; });
    if (it != setAsidePublications_.end()) {
      const std::shared_ptr<Publication> row = *it;
      setAsidePublications_.erase(it);
      row->setAside = false;
      row->cancelled = false;
      row->letGo = false;
      row->aside = true;
      row->account = account;
      row->jpegs = std::move(p->jpegs);
      row->uploaded = std::move(p->uploaded);
      p = row;
    }
    publications_.push_back(p);
  }
  std::shared_ptr<Request> slot = momentSlot(*p);
  slot->onDisk_ = true;
  slot->place_.aside = aside;
  slot->place_.tries = write.tries;  // its tries so far go on counting
  return slot;
}

MyCameraUser::WriteExchange MyCameraUser::pictureCall(const std::string& text,
                                                      const std::shared_ptr<platform::CancellableHttpClient>& client) {
  if (closing_.load()) return WriteExchange::notSent();
  const std::string url = webServiceUrl();
  if (!web::isHttpAddress(url)) return WriteExchange::notSent();
  // As the writes' exchanges: the longer time-out a slow service asked for, which a token
  // or a chunk that meets its time-out asks for in turn; an upload is cut for its silence,
  // not its length.
  WriteExchange sent = writeExchange(url, client, text, kBindingTimeoutSeconds, false, true);
  // An answer tells the writes waiting out a pause that the service is back. A picture
  // not answered tells nothing of the rest: the moment's own misses must not pass for an
  // outage, which would keep a moment the service cannot take from being set aside.
  if (sent.answer.answered() || sent.answer.reply) othersAnswered(true);
  return sent;
}

MyCameraUser::WriteExchange MyCameraUser::publishCall(const std::string& text, uint64_t account, const Request& wire) {
  if (closing_.load() || sessionStatus_.load() != kSessionOnline) return WriteExchange::notSent();
  const std::string url = webServiceUrl();
  if (!web::isHttpAddress(url)) return WriteExchange::notSent();
  std::shared_ptr<platform::CancellableHttpClient> client;
  {
    std::lock_guard lock(wire.mutex_);
    client = wire.wireClient_;
  }
  if (!client) return WriteExchange::notSent();
  // As a queued write: the longer time-out a slow service asked for, kept for the writes.
  WriteExchange sent = writeExchange(url, client, text, kBindingTimeoutSeconds, true);
  // Only the account's own session can have expired: a later account's stays.
  if (sent.answer.code() == web::kWebErrorSessionExpired && !accountChanged(account)) {
    postOnMain(kConnectSessionExpire);
  }
  return sent;
}

void MyCameraUser::finishPublication(const std::shared_ptr<Publication>& publication, const nlohmann::json& published) {
  bool deleteIt = false;
  bool deleted = false;
  const std::optional<int32_t> index = firstPublishedIndex(published);
  {
    std::lock_guard lock(publicationsMutex_);
    std::erase(publications_, publication);
    // The service has its pictures now, and its row shows its own copy of them until it
    // gives way: the publication, remembered a while for its index, keeps none (nine
    // photos each, for the last sixteen published, would hold a hundred megabytes).
    publication->photos.reset();
    publication->jpegs.clear();
    publication->pending.setLocalUploadImages(std::vector<model::Image>{});
    deleted = publication->deleteWhenPublished;
    // Deleted after the answer came and before this ran: its deletion goes from here.
    deleteIt = deleted && !publication->deletionQueued;
    if (deleteIt) publication->deletionQueued = true;
  }
  if (deleteIt) deleteAfterPublication(publication, published);
  if (deleted) return;
  if (accountChanged(publication->account)) {
    // Its account signed out while "send_topic" was under way: the moment is that
    // account's, and nothing of it enters the store or the list of the next one.
    platform::logInfo(kMyCameraUserMomentsTag, "moment: published after its account signed out; not shown");
    return;
  }
  if (index) {
    // The pending row gives way to the stored one; a delete alert still open on the
    // pending row then deletes the published moment.
    std::lock_guard lock(publicationsMutex_);
    publication->publishedIndex = *index;
    published_.push_back(publication);
    if (published_.size() > kPublishedKept) published_.erase(published_.begin());
  }
  // Stored on the store's queue, never waited for here: the pending row gives way once
  // the stored one is there.
  std::weak_ptr<MyCameraUser*> weak = self_;
  topics().cacheTopicLater(published, info().index, [weak, pending = publication->pending](bool) {
    const auto self = weak.lock();
    if (!self || !*self) return;
    MyCameraUser& user = **self;
    user.topics().removeMemCacheTopic(pending);
    user.env_.center->post(kReloadNiceMoment);
  });
}

void MyCameraUser::deleteAfterPublication(const std::shared_ptr<Publication>& publication,
                                          const nlohmann::json& published) {
  const std::optional<int32_t> index = firstPublishedIndex(published);
  if (!index) {
    // The moment stays on the server: it shows again, as published, and the log says why.
    platform::logWarning(kMyCameraUserMomentsTag,
                         "moment: deleted while it was being sent; the reply named no index, so it stays published");
    if (accountChanged(publication->account)) return;
    std::weak_ptr<MyCameraUser*> weak = self_;
    topics().cacheTopicLater(published, info().index, [weak](bool) {
      const auto self = weak.lock();
      if (self && *self) (*self)->env_.center->post(kReloadNiceMoment);
    });
    return;
  }
  // As the teacher's own deletion: a kept write, in her outbox until the service answers
  // it, under the account that published the moment.
  keepDeletion(publication->phone, std::to_string(*index), publication->account, published);
}

void MyCameraUser::keepDeletion(const std::string& phone, const std::string& index, uint64_t account,
                                const nlohmann::json& published) {
  bool signedInNow = false;
  std::string session;
  {
    std::lock_guard lock(mutex_);
    signedInNow = sessionStatus_.load() == kSessionOnline && info_.phoneNum == phone;
    session = info_.sessionID;
  }
  if (signedInNow) {
    // Queued, and so kept. A refusal leaves the moment on the service: it shows again, as
    // published, and the log says why, as for any deletion the service refused.
    const std::string text =
        web::JsonAction("del_topic", {{"mobilephone", phone}, {"sessionId", session}, {"topic_index", index}}).text();
    const int64_t queued = queueRequest(text, "del_topic", [this, index, account, published](int64_t code) {
      if (code != 0 && published.is_array()) {
        platform::logWarning(kMyCameraUserMomentsTag, "moment: deleted while it was being sent; its deletion of " +
                                                          index + " answered " + std::to_string(code) +
                                                          ", so it stays published");
        if (accountChanged(account)) return;
        topics().cacheTopic(published, info().index);  // on the worker's thread
      }
      postOnMain(kReloadNiceMoment);
    });
    if (queued == 0) return;
  }
  // Written with no session id: it goes out with the one its account has then.
  const std::string text =
      web::JsonAction("del_topic", {{"mobilephone", phone}, {"sessionId", ""}, {"topic_index", index}}).text();
  outbox::queue().async([phone, kept = KeptWrite{"del_topic", text, std::nullopt, {}, {}}] {
    if (!outbox::keep(phone, {kept})) platform::logError(kMyCameraUserMomentsTag, "a deletion could not be kept");
  });
  platform::logWarning(kMyCameraUserMomentsTag, "moment " + index +
                                                    ": its account signed out before its deletion went out; it "
                                                    "goes out when that account signs in again");
}

std::optional<int32_t> MyCameraUser::publishedIndex(const model::TopicInfo& pending) const {
  std::lock_guard lock(publicationsMutex_);
  for (const auto& publication : published_) {
    if (publication->pending == pending && !accountChanged(publication->account)) return publication->publishedIndex;
  }
  return std::nullopt;
}

bool MyCameraUser::cancelNiceMoment(const model::TopicInfo& pending) {
  bool withdrawn = false;
  bool holds = false;
  std::shared_ptr<Publication> gone;
  std::string phone;
  std::string keptId;
  {
    std::lock_guard lock(publicationsMutex_);
    for (const auto& publication : publications_) {
      if (!(publication->pending == pending) || publication->cancelled || publication->deleteWhenPublished) continue;
      if (publication->sending) {
        // "send_topic" may have reached the service: deleted once its answer gives the
        // moment's index.
        publication->deleteWhenPublished = true;
      } else {
        publication->cancelled = true;
        publication->withdrawnByUser = true;
        phone = publication->phone;
        keptId = publication->keptId;
        // Its hold goes with its outbox entry, below; the lane, if it has it now, lets
        // nothing more of it out.
        holds = !publication->letGo;
        publication->letGo = true;
        gone = publication;
      }
      withdrawn = true;
      break;
    }
    if (gone) std::erase(publications_, gone);
    // Its pictures' exchanges on the wire end now: the writes behind it wait for none of
    // their time-outs.
    if (gone && gone->pictures) gone->pictures->endAll();
    if (!withdrawn) {
      // Set aside in this session, its row still pending: it leaves the writes set aside,
      // and no later sign-in asks it again.
      for (auto it = setAsidePublications_.begin(); it != setAsidePublications_.end(); ++it) {
        if (!((*it)->pending == pending)) continue;
        phone = (*it)->phone;
        keptId = (*it)->keptId;
        setAsidePublications_.erase(it);
        // A sign-in may have claimed it from the file already (its removal below comes
        // after): that sign-in drops it, under this lock.
        withdrawnAside_.emplace_back(phone, keptId);
        if (withdrawnAside_.size() > kSetAsideRowsKept) withdrawnAside_.erase(withdrawnAside_.begin());
        withdrawn = true;
        break;
      }
    }
  }
  if (!keptId.empty()) {
    // Out of its outbox, and of the writes set aside, at once (on the outbox's queue, never
    // here): a crash from now on does not publish it at the next sign-in. Then its hold goes.
    outbox::queue().async([phone, keptId, holds, held = held_] {
      if (!outbox::forget(phone, {keptId}) || !outbox::forgetAside(phone, {keptId})) {
        platform::logError(kMyCameraUserMomentsTag, "a deleted moment could not leave the outbox");
      }
      if (holds) held->release(keptId);
    });
    // Out of the line too: the writes behind it do not wait out a pause for it.
    requestsMutexQueue_->async([this, keptId] {
      bool head = true;
      for (auto it = requestArray_.begin(); it != requestArray_.end(); ++it) {
        if ((*it)->moment_ && (*it)->keptId_ == keptId) {
          const std::shared_ptr<Request> slot = *it;
          requestArray_.erase(it);
          slot->complete(std::nullopt);
          if (head) line_.headLeft();
          break;
        }
        if (!(*it)->keptId_.empty()) head = false;
      }
    });
  }
  if (topics().removeMemCacheTopic(pending)) env_.center->post(kReloadNiceMoment);
  return withdrawn;
}

int64_t MyCameraUser::deleteNiceMoment(const std::string& topicIndex) {
  const std::string text =
      web::JsonAction("del_topic",
                      {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}, {"topic_index", topicIndex}})
          .text();
  return queueRequest(text, "del_topic", [this](int64_t code) {
    if (code == 0) postOnMain(kReloadNiceMoment);
  });
}

int64_t MyCameraUser::sendSupport(const std::string& topicIndex) {
  const std::string text =
      web::JsonAction("user_support_topic",
                      {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}, {"topic_index", topicIndex}})
          .text();
  return queueRequest(text, "user_support_topic");
}

int64_t MyCameraUser::sendComment(const std::string& topicIndex, const std::string& content,
                                  const std::optional<std::string>& recvIndex) {
  const std::string text = web::JsonAction("user_discuss_topic", {{"mobilephone", phoneNum()},
                                                                  {"sessionId", sessionID()},
                                                                  {"topic_index", topicIndex},
                                                                  {"content", platform::base64Encode(content)},
                                                                  {"receiver_user_index", recvIndex.value_or("")}})
                               .text();
  return queueRequest(text, "user_discuss_topic");
}

std::optional<std::string> MyCameraUser::getUploadToken(uint64_t size, const std::string& type, int64_t& error) {
  return uploadTokenFor(phoneNum(), sessionID(), size, type, error);
}

std::optional<std::string> MyCameraUser::uploadTokenFor(const std::string& phone, const std::string& session,
                                                        uint64_t size, const std::string& type, int64_t& error) {
  return requestUploadToken([this](const std::string& text) { return ownBindingCall(text, false); }, phone, session,
                            size, type, error);
}

std::optional<std::string> MyCameraUser::uploadData(const std::string& data, const std::string& token, int64_t& error) {
  return uploadDataFor(
      phoneNum(), [this] { return std::optional<std::string>(sessionID()); }, data, token, error);
}

std::optional<std::string> MyCameraUser::uploadDataFor(const std::string& phone,
                                                       const std::function<std::optional<std::string>()>& session,
                                                       const std::string& data, const std::string& token,
                                                       int64_t& error) {
  return uploadInChunks([this](const std::string& text) { return ownBindingCall(text, false); }, phone, session, data,
                        token, error);
}

int64_t MyCameraUser::uploadFiles(const std::string& path, const std::string& token,
                                  std::function<void(int64_t)> complete) {
  uploading_ = true;
  totalUploadedBytes_ = 0;
  platform::logDebug(kMyCameraUserMomentsTag, "uploadFile 0, " + std::to_string(expectedTotalUploadBytes_.load()));
  uploadQueue_->async([this, path, token, complete = std::move(complete)] {
    const auto finish = [&](int64_t code) {
      if (complete) complete(code);
    };
    std::ifstream file(path, std::ios::binary);
    std::error_code ec;
    const uint64_t size = file ? std::filesystem::file_size(path, ec) : 0;
    if (!file || ec) {
      platform::logError(kMyCameraUserMomentsTag, "uploadFile: cannot open " + path);
      return finish(web::kWebErrorNoReply);
    }
    if (size > kMaxUploadBytes) {
      platform::logError(kMyCameraUserMomentsTag, "uploadFile: " + path + " is more than an upload can describe");
      return finish(web::kWebErrorNoReply);
    }
    expectedTotalUploadBytes_ = size;
    uint64_t acknowledged = 0;
    int64_t code = 0;
    std::string chunk;
    while (uploading_.load() && acknowledged < size) {
      const uint64_t want = std::min<uint64_t>(kUploadChunkBytes, size - acknowledged);
      chunk.resize(want);
      file.read(chunk.data(), static_cast<std::streamsize>(want));
      const auto got = static_cast<uint64_t>(file.gcount());
      if (got != want) {
        // The file changed under the upload: what the server holds would not be it.
        platform::logError(kMyCameraUserMomentsTag, "uploadFile: " + path + " read short (" + std::to_string(got) +
                                                        " of " + std::to_string(want) + " bytes); stopped");
        code = web::kWebErrorNoReply;
        break;
      }
      const std::string text = web::JsonAction("uploadfile", {{"sessionId", sessionID()},
                                                              {"mobilephone", phoneNum()},
                                                              {"token", token},
                                                              {"data", platform::base64Encode(chunk)},
                                                              {"offset", std::to_string(acknowledged)},
                                                              {"datasize", std::to_string(got)}})
                                   .blankBefore("mobilephone")
                                   .text();
      code = ownBindingCall(text, false).code();
      if (code == 0) {
        acknowledged += got;
        totalUploadedBytes_ += got;
      }
      platform::logDebug(kMyCameraUserMomentsTag,
                         std::to_string(acknowledged) + ", readLength = " + std::to_string(got) +
                             ", total = " + std::to_string(acknowledged) + ", " + std::to_string(size));
      if (code != 0) break;
    }
    finish(code);
  });
  return 0;
}

void MyCameraUser::resetUploadStauts() {
  uploading_ = false;
  expectedTotalUploadBytes_ = 0;
  totalUploadedBytes_ = 0;
}

void MyCameraUser::setUploading(bool uploading) {
  uploading_ = uploading;
}
bool MyCameraUser::uploading() const {
  return uploading_.load();
}
uint64_t MyCameraUser::expectedTotalUploadBytes() const {
  return expectedTotalUploadBytes_.load();
}
uint64_t MyCameraUser::totalUploadedBytes() const {
  return totalUploadedBytes_.load();
}

std::vector<nlohmann::json> MyCameraUser::wonderfulMoments() const {
  std::lock_guard lock(mutex_);
  return caches_.intopicArray;
}

void MyCameraUser::waitForUploadQueue() {
  // The moments in line now and the one on the writes' lane, each until it needs the lane
  // no more.
  std::vector<std::shared_ptr<Request>> slots;
  requestsMutexQueue_->sync([&] {
    for (const auto& r : requestArray_) {
      if (r->moment_) slots.push_back(r);
    }
    if (onTheWire_ && onTheWire_->moment_) slots.push_back(onTheWire_);
  });
  for (const auto& slot : slots) {
    std::unique_lock lock(slot->mutex_);
    slot->changed_.wait(lock, [&] { return slot->complete_; });
  }
  uploadQueue_->sync([] {});
}

}  // namespace kv
