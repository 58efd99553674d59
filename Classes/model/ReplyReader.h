#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/model/BabyInfo.h"
#include "Classes/model/DutyInfo.h"
#include "Classes/model/Records.h"

// Fills the model records from the JSON objects of a reply's lists.
//
// Reply values are outside input: a key that is missing, or whose value is not of the
// type the record expects (a number where a text belongs, an object where a list
// belongs), leaves the field unset; nothing here throws on a reply's shape. Where a
// field is an address or a user's text, the decoding named at each function is applied,
// and a value that does not decode leaves the field unset too.
namespace kv::model {

using Json = nlohmann::json;

// The objects of the list `key` in `parent`, in reply order. Elements that are not
// objects are left out (they cannot make a record); a missing key, a value that is not
// a list or a parent that is not an object gives none.
std::vector<const Json*> listEntries(const Json& parent, std::string_view key);
// The pointers point into `parent`, so a temporary reply cannot be listed.
std::vector<const Json*> listEntries(const Json&& parent, std::string_view key) = delete;

// Builds one record per object of the list `key` in `parent`, in reply order.
template <typename Builder>
auto recordsFromList(const Json& parent, std::string_view key, Builder build) {
  std::vector<decltype(build(std::declval<const Json&>()))> out;
  for (const Json* entry : listEntries(parent, key)) out.push_back(build(*entry));
  return out;
}

// Camera list entry ("cameras" of the camera-list actions). "played_times" reads "0"
// when absent.
Camera cameraFromListEntry(const Json& entry);
// Expert lecture entry ("expertforums").
Camera cameraFromLectureEntry(const Json& entry);

// Contact entry ("user" of the contact query), with the person's baby indexes.
PersonInfo personFromContactEntry(const Json& entry);
// Family member entry ("user" of the family query): as a contact, without baby indexes.
PersonInfo personFromFamilyEntry(const Json& entry);
// Teacher entry of a class ("teacher"): index from "teacher_index".
PersonInfo personFromClassTeacherEntry(const Json& entry);
// User entry of a class ("user"): index from "user_index".
PersonInfo personFromClassUserEntry(const Json& entry);

// Baby entry of a class ("baby" of the class list): index from "baby_index".
BabyInfo babyFromClassEntry(const Json& entry);
// Baby entry of the babies-of-a-class query ("baby"): index from "index", with birthday.
BabyInfo babyFromClassMemberEntry(const Json& entry);
// Sets on `baby` the fields the account's baby query carries ("baby" of
// "get_baby_info"). Every one of them is overwritten, so a key the reply leaves out
// clears the field; the picture and the active flag are left alone.
void fillBabyFromAccountEntry(BabyInfo& baby, const Json& entry);

// Class entry ("class" of the class list), its three lists in reply order.
ClassListTeacherBaby classFromEntry(const Json& entry);

// Chat poll entry ("chat"). The entry's "content" is itself a JSON text, possibly with
// backslashes before its quotes and with line breaks; both are removed before it is
// read. No record for a content that is not readable JSON or whose "type" is neither
// "chat" nor "askforleave" (the poll drops such entries unacknowledged).
// `sendTime` is the entry's "sendtime" (local time, "yyyy-MM-dd HH:mm:ss") when that
// lies more than 8 s before `now`, otherwise `now`; written in whole seconds since 1970.
std::optional<ChatMessage> chatMessageFromPollEntry(const Json& entry, std::chrono::system_clock::time_point now);

// Lecture comment entry ("discuss"); "discuss_content" is Base64 of UTF-8 text.
VideoComment videoCommentFromEntry(const Json& entry);
// History entry ("message"); "content" is Base64 of UTF-8 text.
HistoryMessage historyMessageFromEntry(const Json& entry);
// Comment-server entry; marked as confirmed by the server.
LiveCameraDiscuss liveCameraDiscussFromEntry(const Json& entry);

// Cookbook entry ("cookbook").
CookbookInfo cookbookFromEntry(const Json& entry);

// Notice or news entry ("notifications"."notify" of "get_notify").
NoticeInfo noticeFromNotifyEntry(const Json& entry);
// Entry of the reply to a sent notice ("notify"), with the text and type that were sent.
NoticeInfo noticeFromSentEntry(const Json& entry, const Text& content, const Text& type);

// Reward entry ("prize" of "get_baby_prize").
Prize prizeFromEntry(const Json& entry);
// Reward kind entry ("prize" of "get_prize_type").
PrizeCategory prizeCategoryFromEntry(const Json& entry);

// Attendance entry ("attendance"): "direct" read as an integer (missing or not a number:
// 0, an arrival); a missing or empty "attendance_user_index" names `ownIndex`, the
// signed-in user.
DutyInfo dutyFromEntry(const Json& entry, const std::string& ownIndex);

// Reading one value of a reply object.
// The value under `key` when `entry` is an object that has it.
const Json* entryMember(const Json& entry, std::string_view key);
// The text under `key`; no value when absent or not a text.
Text entryText(const Json& entry, std::string_view key);
// integerFromValue, held to the 32-bit range (a larger value reads as the nearest end).
int32_t int32FromValue(const Json* value);

// Decoding helpers the actions share with the records.
// Strict standard Base64 (padding required, no other characters) of UTF-8 text.
Text textFromBase64(std::string_view base64);
// A reply value read as an integer the way a stored text is: leading blanks, an
// optional sign, then digits up to the first non-digit; 0 when there are none. A JSON
// integer reads as itself; anything else reads 0.
int64_t integerFromValue(const Json* value);

}  // namespace kv::model
