#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes/model/DutyInfo.h"

namespace kv {

class MyCameraUser;

// Attendance punches kept on the web service: reads a baby's punches of a range of
// days and records a new punch, through the session's generic call. It keeps nothing
// between calls, so any thread may call it; each call blocks for one exchange.
class DutyInfoManger {
 public:
  // The manager over the process's session.
  static DutyInfoManger& sharedManager();
  explicit DutyInfoManger(MyCameraUser& user);

  // The punches of baby `babyIndex` from day `fromDate` to day `endDate` ("yyyy-MM-dd"),
  // sorted by index as text. Every call asks the server, whatever `refresh`. `error` is
  // always written (0 on success); on any failure the list is empty.
  std::vector<model::DutyInfo> getDutyArray(const std::string& babyIndex, const std::string& fromDate,
                                            const std::string& endDate, bool refresh, int64_t& error);
  // Records a punch: `direct` "0" arrival or "1" departure, by the user `punchPerson`.
  int64_t addAttendance(const std::string& babyIndex, const std::string& direct, const std::string& punchPerson);

 private:
  MyCameraUser& user_;
};

}  // namespace kv
