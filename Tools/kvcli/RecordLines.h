// The lines kvcli prints for records: "<kind> <JSON>", the JSON compact and holding
// the record's set fields under their record names. A text field without a value, a
// flag or number still as the plain initialiser made it, and a list never set are
// left out; a baby always shows "active", a picture shows as "WxH", a secret as
// "(set)" (or "" when empty).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Classes/model/DutyInfo.h"
#include "Classes/model/Records.h"

namespace kvcli {

using Fields = nlohmann::ordered_json;

Fields fieldsOf(const kv::model::Camera& c);
Fields fieldsOf(const kv::model::PersonInfo& p);
Fields fieldsOf(const kv::model::BabyInfo& b);
Fields fieldsOf(const kv::model::ClassListTeacherBaby& c);  // the class itself, not its people
Fields fieldsOf(const kv::model::LiveCameraDiscuss& d);
Fields fieldsOf(const kv::model::NoticeInfo& n);
Fields fieldsOf(const kv::model::CookbookInfo& c);
Fields fieldsOf(const kv::model::Prize& p);
Fields fieldsOf(const kv::model::PrizeCategory& c);
Fields fieldsOf(const kv::model::DutyInfo& d);

// "<kind> <compact JSON>"; bytes that are not UTF-8 show as U+FFFD.
std::string recordLine(const std::string& kind, const Fields& fields);

}  // namespace kvcli
