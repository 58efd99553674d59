// The people around the signed-in account: babies, profiles, contacts, family
// members, the classes of the school and the babies of a class, and the version query.
#include "Classes/Web/JsonAction.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserPeopleTag = "MyCameraUser";

bool hasEntries(const std::optional<nlohmann::json>& content) {
  return content && content->is_object() && !content->empty();
}

// A reply for an account that signed out while it was on the wire is that account's: it
// fills no cache and reaches no caller of the next one (-1, nothing).
void dropSignedOutReply(int64_t& error, const char* what) {
  error = web::kWebErrorNoReply;
  platform::logInfo(kMyCameraUserPeopleTag, std::string(what) + ": answered after a sign-out; dropped");
}

// A profile change: the action's leading fields, then the caller's pairs in their
// order; with `photoType`, a "photo" pair is followed by "phototype":"png".
std::string profileText(const char* action, std::initializer_list<web::JsonAction::Field> leading,
                        const ProfileFields& fields, bool photoType) {
  web::JsonAction text(action, leading);
  for (const auto& [key, value] : fields) {
    text.add(key, value);
    if (photoType && key == "photo") text.add("phototype", "png");
  }
  return text.text();
}

}  // namespace

std::optional<std::vector<model::BabyInfo>> MyCameraUser::getBabys(const std::string& phone, int64_t& error) {
  if (phone.empty()) {
    error = web::kWebErrorNoReply;
    return std::nullopt;
  }
  // Made before the account is read: a sign-out after it ends this exchange and the
  // pictures' downloads, and what a reply in hand then brings is dropped below.
  platform::CancellableHttpClient::Scope scope(*http_);
  const uint64_t account = currentAccount();
  const std::string text =
      web::JsonAction("get_baby_info", {{"mobilephone", phone}, {"sessionId", sessionID()}}).text();
  const auto content = sendSoapRequest(text, error);
  std::vector<model::BabyInfo> babies;
  if (!content) return babies;
  auto& store = env_.babyStore ? *env_.babyStore : model::BabyInfoManager::sharedManager();
  for (const model::Json* entry : model::listEntries(*content, "baby")) {
    // Each baby's picture comes before its save: the account is looked at before either.
    if (accountChanged(account)) {
      dropSignedOutReply(error, "babies");
      return std::vector<model::BabyInfo>{};
    }
    model::BabyInfo fields;
    model::fillBabyFromAccountEntry(fields, *entry);
    model::BabyInfo baby;
    if (auto stored = fields.index ? store.getBaby(*fields.index) : std::nullopt) {
      baby = std::move(*stored);  // keeps its picture and its active flag
    } else if (fields.avatarUrl && !fields.avatarUrl->empty()) {
      baby.avatar = downloadPicture(*fields.avatarUrl);
    }
    model::fillBabyFromAccountEntry(baby, *entry);
    if (auto stored = baby.index ? store.getBaby(*baby.index) : std::nullopt) baby.active = stored->active;
    if (accountChanged(account)) {
      dropSignedOutReply(error, "babies");
      return std::vector<model::BabyInfo>{};
    }
    babies.push_back(baby);
    store.saveBaby(babies.back());
  }
  return babies;
}

int64_t MyCameraUser::modifyBabyInfo(const ProfileFields& fields, const std::string& babyIndex) {
  const std::string text =
      profileText("modify_baby_info",
                  {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}, {"babyindex", babyIndex}}, fields, false);
  int64_t error = web::kWebErrorNoReply;
  sendSoapRequest(text, error);
  return error;
}

int64_t MyCameraUser::modifyUserInfo(const ProfileFields& fields) {
  const std::string text =
      profileText("modify_user_info", {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}}, fields, true);
  int64_t error = web::kWebErrorNoReply;
  sendSoapRequest(text, error);
  return error;
}

int64_t MyCameraUser::addFamilyMember(const ProfileFields& fields) {
  const std::string text =
      profileText("add_family_info", {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}}, fields, true);
  return sendQueuedRequest(text, "add_family_info");
}

int64_t MyCameraUser::deleteFamilyMember(const std::string& memberIndex) {
  const std::string text =
      web::JsonAction("del_user_info",
                      {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}, {"index", memberIndex}})
          .text();
  return sendQueuedRequest(text, "del_user_info");
}

std::vector<model::PersonInfo> MyCameraUser::getLinkMan(const std::string& babyIndex, bool refresh, int64_t& error,
                                                        int64_t kind) {
  // The cache of this kind; kinds other than 4 and 6 have none.
  std::vector<model::PersonInfo> Caches::*cache = nullptr;
  if (kind == kClientKindTeacher) cache = &Caches::linkTeacherArray;
  if (kind == kClientKindParent) cache = &Caches::linkParentArray;
  if (cache) {
    std::lock_guard lock(mutex_);
    if (refresh) (caches_.*cache).clear();
    if (!(caches_.*cache).empty()) {
      error = 0;
      return caches_.*cache;
    }
  }
  // Made before the account is read: a sign-out after it ends this exchange.
  platform::CancellableHttpClient::Scope scope(*http_);
  const uint64_t account = currentAccount();
  const std::string text = web::JsonAction("get_user_info", {{"mobilephone", phoneNum()},
                                                             {"sessionId", sessionID()},
                                                             {"type", std::to_string(kind)},
                                                             {"babyindex", babyIndex}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  std::vector<model::PersonInfo> people;
  if (hasEntries(content)) people = model::recordsFromList(*content, "user", model::personFromContactEntry);
  std::lock_guard lock(mutex_);
  if (accountGeneration_ != account) {
    dropSignedOutReply(error, "contacts");
    return {};
  }
  if (!cache) return people;
  // Another caller may have filled the list meanwhile: it holds one answer, not two.
  if ((caches_.*cache).empty()) caches_.*cache = std::move(people);
  return caches_.*cache;
}

std::optional<std::vector<model::PersonInfo>> MyCameraUser::getFamilyMembers(bool refresh, const std::string& babyIndex,
                                                                             int64_t& error) {
  {
    std::lock_guard lock(mutex_);
    if (refresh) caches_.familyMembersArray.clear();
    // Only the family of the baby asked for: another baby's is never handed out as its.
    if (!caches_.familyMembersArray.empty() && caches_.familyMembersBaby == babyIndex) {
      error = 0;
      return caches_.familyMembersArray;
    }
  }
  platform::CancellableHttpClient::Scope scope(*http_);
  const uint64_t account = currentAccount();
  const std::string text = web::JsonAction("get_user_info", {{"mobilephone", phoneNum()},
                                                             {"sessionId", sessionID()},
                                                             {"babyindex", babyIndex},
                                                             {"family", "0"},
                                                             {"type", "6"}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  if (!hasEntries(content)) return std::nullopt;
  auto members = model::recordsFromList(*content, "user", model::personFromFamilyEntry);
  std::lock_guard lock(mutex_);
  if (accountGeneration_ != account) {
    dropSignedOutReply(error, "family members");
    return std::nullopt;
  }
  // Each call answers with its own reply: two loads of different babies at once each
  // get their baby's family. The cache holds the last one, with whose family it is.
  caches_.familyMembersArray = members;
  caches_.familyMembersBaby = babyIndex;
  return members;
}

std::vector<model::ClassListTeacherBaby> MyCameraUser::getClassInSchoolRefresh(bool /*refresh*/, int64_t& error) {
  std::string school;
  {
    std::lock_guard lock(mutex_);
    school = info_.schoolIndex;
  }
  const std::string text =
      web::JsonAction("query_school_class",
                      {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}, {"school_index", school}})
          .text();
  const auto content = sendSoapRequest(text, error);
  if (!hasEntries(content)) return {};
  return model::recordsFromList(*content, "class", model::classFromEntry);
}

std::vector<model::BabyInfo> MyCameraUser::getClassMembers(bool refresh, const std::string& classIndex,
                                                           int64_t& error) {
  {
    std::lock_guard lock(mutex_);
    if (refresh) caches_.classMembersArray.clear();
    // Only the babies of the class asked for: another class's are never handed out as its.
    if (!caches_.classMembersArray.empty() && caches_.classMembersClass == classIndex) {
      error = 0;
      return caches_.classMembersArray;
    }
  }
  platform::CancellableHttpClient::Scope scope(*http_);
  const uint64_t account = currentAccount();
  // The blank after the first comma is the action's own.
  const std::string text =
      web::JsonAction("get_class_baby",
                      {{"sessionId", sessionID()}, {"mobilephone", phoneNum()}, {"classindex", classIndex}})
          .blankBefore("mobilephone")
          .text();
  const auto content = sendSoapRequest(text, error);
  std::vector<model::BabyInfo> babies;
  if (content) babies = model::recordsFromList(*content, "baby", model::babyFromClassMemberEntry);
  std::lock_guard lock(mutex_);
  if (accountGeneration_ != account) {
    dropSignedOutReply(error, "class members");
    return {};
  }
  // Each call answers with its own reply: a class detail's load still under way when the
  // roster asks for its own class never hands the roster the other class. The cache holds
  // the last answer, with whose babies they are.
  if (content) {
    caches_.classMembersArray = babies;
    caches_.classMembersClass = classIndex;
  }
  return babies;
}

int64_t MyCameraUser::getMcuVersion() {
  const std::string text =
      web::JsonAction("get_mcu_version", {{"clientType", "iQztKinderview"}, {"phoneModel", "iPhone"}}).text();
  const auto response = sharedBindingCall(text);
  int64_t result = web::kWebErrorNoReply;
  for (const auto* part : response.replies()) {
    const auto envelope = readReplyEnvelope(part->resultJSON);
    result = envelope ? envelope->code : web::kWebErrorNoReply;
    if (result == 0 && envelope->content) {
      platform::logDebug(kMyCameraUserPeopleTag, "version: least " + replyText(*envelope->content, "leastVersion") +
                                                     ", last " + replyText(*envelope->content, "lastVersion"));
    }
  }
  return result;
}

std::vector<model::SchoolInfo> MyCameraUser::getSchool(const std::string& /*phone*/) {
  return {};
}

int64_t MyCameraUser::setUserClass(const std::string& /*phone*/, const std::string& /*classIndex*/) {
  return -1;
}

std::vector<model::PersonInfo> MyCameraUser::linkTeacherArray() const {
  std::lock_guard lock(mutex_);
  return caches_.linkTeacherArray;
}

std::vector<model::PersonInfo> MyCameraUser::linkParentArray() const {
  std::lock_guard lock(mutex_);
  return caches_.linkParentArray;
}

std::vector<model::PersonInfo> MyCameraUser::familyMembersArray() const {
  std::lock_guard lock(mutex_);
  return caches_.familyMembersArray;
}

std::vector<model::BabyInfo> MyCameraUser::classMembersArray() const {
  std::lock_guard lock(mutex_);
  return caches_.classMembersArray;
}

}  // namespace kv
