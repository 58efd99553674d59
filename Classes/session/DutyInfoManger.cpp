/*
 * Turns attendance reads and punches into JSON actions, sends them through the session's generic
 * call and converts the reply's "attendance" entries into punches. The manager holds only a
 * reference to its session, which must outlive it. The shared manager is built over the process's
 * session on its first use.
 */
#include "Classes/session/DutyInfoManger.h"

#include <algorithm>

#include "Classes/Web/JsonAction.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/session/MyCameraUser.h"

namespace kv {

DutyInfoManger& DutyInfoManger::sharedManager() {
  static DutyInfoManger manager(MyCameraUser::sharedUser());
  return manager;
}

DutyInfoManger::DutyInfoManger(MyCameraUser& user) : user_(user) {}

// Both actions carry the session id as "sessionid", all lower case, unlike the others.
std::vector<model::DutyInfo> DutyInfoManger::getDutyArray(const std::string& babyIndex, const std::string& fromDate,
                                                          const std::string& endDate, bool /*refresh*/,
                                                          int64_t& error) {
  const std::string text = web::JsonAction("query_baby_attendance", {{"mobilephone", user_.phoneNum()},
                                                                     {"sessionid", user_.sessionID()},
                                                                     {"babyindex", babyIndex},
                                                                     {"type", "0"},
                                                                     {"from_time", fromDate},
                                                                     {"end_time", endDate}})
                               .text();
  // The call resets `error` to kWebErrorNoReply before anything else and overwrites it only from a
  // reply's code, so a session that is not online leaves that value here.
  const auto content = user_.sendSoapRequest(text, error);
  std::vector<model::DutyInfo> punches;
  if (error != 0 || !content) return punches;
  // The session's own index is read once and handed to each entry's conversion.
  const std::string own = user_.info().index;
  for (const model::Json* entry : model::listEntries(*content, "attendance")) {
    punches.push_back(model::dutyFromEntry(*entry, own));
  }
  // This is a stable sort on the index as text. Entries without an index count as empty and come
  // first, equal indices keep the reply's order, and "10" sorts before "9".
  std::stable_sort(punches.begin(), punches.end(), [](const model::DutyInfo& a, const model::DutyInfo& b) {
    return a.index.value_or("") < b.index.value_or("");
  });
  return punches;
}

int64_t DutyInfoManger::addAttendance(const std::string& babyIndex, const std::string& direct,
                                      const std::string& punchPerson) {
  const std::string text = web::JsonAction("add_baby_attendance", {{"mobilephone", user_.phoneNum()},
                                                                   {"sessionid", user_.sessionID()},
                                                                   {"babyindex", babyIndex},
                                                                   {"type", "0"},
                                                                   {"direct", direct},
                                                                   {"attendance_user_index", punchPerson}})
                               .text();
  // The reply's content is dropped: a punch's outcome is the returned code alone, 0 when the
  // service accepted it.
  int64_t error = web::kWebErrorNoReply;
  user_.sendSoapRequest(text, error);
  return error;
}

}  // namespace kv
