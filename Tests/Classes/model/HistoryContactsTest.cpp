// The conversation index on real files in a fresh documents folder: the update, mark-read
// and query rules, the stored form, damaged files, and a reader on another thread while
// updates replace the file.
#include "Classes/model/HistoryContacts.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/ProcessEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace {

using kv::model::HistoryContacts;
namespace fs = std::filesystem;

// Each case's root is named by the process id plus a random number, so parallel test processes do
// not share files. TearDown drains the index's write queue before resetting the root and deleting
// it.
class HistoryContactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("kv-history-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root);
    platform::Paths::setDataRoot(root);
  }
  void TearDown() override {
    HistoryContacts::waitForWrites();
    platform::Paths::setDataRoot({});
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

kv::model::PersonInfo person(const char* index, kv::model::Text name, kv::model::Text avatar) {
  kv::model::PersonInfo p;
  p.index = index;
  p.name = std::move(name);
  p.avatarUrl = std::move(avatar);
  return p;
}

// Steps of a case.
struct Private {
  const char* index;
  kv::model::Text message;
  const char* time;
  kv::model::Text name;
  kv::model::Text avatar;
  // With read true, the entry's unread count is left as it was (0 for a new entry). With read
  // false, the count goes up by one.
  bool read;
};
struct Group {
  const char* group;
  kv::model::Text message;
  const char* time;
  // The sender becomes the group entry's name, so the last sender's name wins.
  kv::model::Text sender;
  bool read;
};
struct MarkRead {
  const char* index;
  // group selects which file the mark-read clears. Private and group entries may share an index.
  bool group;
};
using Step = std::variant<Private, Group, MarkRead>;

// What a conversation reads back as.
struct Entry {
  bool group;
  const char* index;
  // This is the expected unreadMsgCount. Message, time and name are compared against
  // value_or("(none)"), so any of them read back absent fails the check.
  int64_t unread;
  const char* message;
  const char* time;
  const char* name;
  kv::model::Text avatar;  // none for group entries
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Entry> entries;
  // These flags say whether each file exists once the steps' writes have drained, and what
  // getUnReadMsgCunt returns.
  bool privateFile;
  bool groupFile;
  bool unread;
};

// Dispatches on the variant's alternative. A MarkRead passes a person with only an index set.
void run(const Step& step) {
  if (const auto* p = std::get_if<Private>(&step)) {
    HistoryContacts::updateHistoryContact(p->message, p->time, person(p->index, p->name, p->avatar), p->read);
  } else if (const auto* g = std::get_if<Group>(&step)) {
    HistoryContacts::updateGroupMsg(g->message, g->time, g->sender, g->group, g->read);
  } else if (const auto* m = std::get_if<MarkRead>(&step)) {
    HistoryContacts::setMsgReadAboutPerson(person(m->index, {}, {}), m->group);
  }
}

const std::string kFaces = "你好#[face/png/f_static_001.png]#再见#[face/png/f_static_142.png]#";

TEST_F(HistoryContactsTest, TheConversationRules) {
  // Each case gives its steps, the entries expected afterwards, and then the private-file,
  // group-file and unread flags. For example, two unread messages "a" then "b" from 21 leave one
  // entry with count 2, text "b" and time "2". In MarkReadOfAGroupUsesTheGroupFile, private 12
  // keeps its count 1 while group 12 drops to 0.
  const std::vector<Case> cases = {
      {"FirstUnreadMessageCreatesTheEntry",
       {Private{"21", "hi", "1425427200", "王伟", "http://h/a.png", false}},
       {{false, "21", 1, "hi", "1425427200", "王伟", "http://h/a.png"}},
       true,
       false,
       true},
      {"APersonWithoutAvatarGetsTheEmptyText",
       {Private{"21", "hi", "1", "王伟", std::nullopt, false}},
       {{false, "21", 1, "hi", "1", "王伟", ""}},
       true,
       false,
       true},
      {"AFurtherUnreadMessageCountsTwo",
       {Private{"21", "a", "1", "王伟", "", false}, Private{"21", "b", "2", "王伟", "", false}},
       {{false, "21", 2, "b", "2", "王伟", ""}},
       true,
       false,
       true},
      {"AReadMessageKeepsTheCountAndReplacesTextAndTime",
       {Private{"21", "a", "1", "王伟", "", false}, Private{"21", "b", "2", "王伟", "", true}},
       {{false, "21", 1, "b", "2", "王伟", ""}},
       true,
       false,
       true},
      {"ASentMessageCreatesTheEntryAtZero",
       {Private{"22", "sent", "3", "李娜", "", true}},
       {{false, "22", 0, "sent", "3", "李娜", ""}},
       true,
       false,
       false},
      {"AbsentTextAndNameAreStoredEmpty",
       {Private{"23", std::nullopt, "4", std::nullopt, std::nullopt, false}},
       {{false, "23", 1, "", "4", "", ""}},
       true,
       false,
       true},
      {"MarkReadClearsTheCount",
       {Private{"21", "a", "1", "王伟", "", false}, Private{"21", "b", "2", "王伟", "", false}, MarkRead{"21", false}},
       {{false, "21", 0, "b", "2", "王伟", ""}},
       true,
       false,
       false},
      {"MarkReadOfAnUnknownIndexChangesNothing",
       {Private{"21", "a", "1", "王伟", "", false}, MarkRead{"99", false}},
       {{false, "21", 1, "a", "1", "王伟", ""}},
       true,
       false,
       true},
      {"MarkReadWithoutAFileCreatesNone", {MarkRead{"21", false}, MarkRead{"12", true}}, {}, false, false, false},
      {"AGroupEntryHasNoAvatarAndTheLastSendersName",
       {Group{"12", "早上好", "5", "王伟", false}, Group{"12", "下午好", "6", "李娜", false}},
       {{true, "12", 2, "下午好", "6", "李娜", std::nullopt}},
       false,
       true,
       true},
      {"OnlyOneGroupWithThreeUnreadIsUnread",
       {Private{"21", "a", "1", "王伟", "", true}, Group{"12", "x", "1", "a", false}, Group{"12", "y", "2", "a", false},
        Group{"12", "z", "3", "a", false}},
       {{false, "21", 0, "a", "1", "王伟", ""}, {true, "12", 3, "z", "3", "a", std::nullopt}},
       true,
       true,
       true},
      {"MarkReadOfAGroupUsesTheGroupFile",
       {Group{"12", "x", "1", "a", false}, Private{"12", "p", "1", "b", "", false}, MarkRead{"12", true}},
       {{true, "12", 0, "x", "1", "a", std::nullopt}, {false, "12", 1, "p", "1", "b", ""}},
       true,
       true,
       true},
      {"FacesAreStoredAsTheyStand",
       {Private{"21", kFaces, "1", "王伟", "", false}},
       {{false, "21", 1, kFaces.c_str(), "1", "王伟", ""}},
       true,
       false,
       true},
      {"NothingFiledIsNothingUnread", {}, {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one root, so the files are removed before each case. The writes are drained
    // before the file-existence checks.
    HistoryContacts::removeHistoryFiles();
    for (const Step& step : c.steps) run(step);
    HistoryContacts::waitForWrites();
    EXPECT_EQ(fs::exists(HistoryContacts::filePath(false)), c.privateFile);
    EXPECT_EQ(fs::exists(HistoryContacts::filePath(true)), c.groupFile);
    EXPECT_EQ(HistoryContacts::getUnReadMsgCunt(), c.unread);
    size_t privates = 0, groups = 0;
    for (const Entry& e : c.entries) {
      (e.group ? groups : privates)++;
      const auto list = HistoryContacts::QueryHistoryContacts(e.group);
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.index == e.index; });
      // An ASSERT inside the loop returns from the test body, so a missing entry also skips every
      // later case.
      ASSERT_NE(it, list.end()) << e.index;
      EXPECT_EQ(it->unReadMsgCount, e.unread) << e.index;
      EXPECT_EQ(it->lastMessage.value_or("(none)"), e.message);
      EXPECT_EQ(it->dateTime.value_or("(none)"), e.time);
      EXPECT_EQ(it->name.value_or("(none)"), e.name);
      EXPECT_EQ(it->avatarUrl, e.avatar);
    }
    // Comparing the list sizes with the counted expectations rules out entries beyond the ones
    // listed.
    EXPECT_EQ(HistoryContacts::QueryHistoryContacts(false).size(), privates);
    EXPECT_EQ(HistoryContacts::QueryHistoryContacts(true).size(), groups);
  }
}

// A missing file opens as a failed stream and gives the empty string. That is what the check after
// the loop relies on.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A poll filed at once leaves the very files that filing its messages one after
// another leaves, from no files, from files with entries and from damaged files.
TEST_F(HistoryContactsTest, APollFiledAtOnceLeavesTheFilesOfOneUpdateAfterAnother) {
  using Filing = HistoryContacts::Filing;
  const auto privateOne = [](const char* index, kv::model::Text message, const char* time, kv::model::Text name,
                             kv::model::Text avatar, bool read) {
    Filing f;
    f.message = std::move(message);
    f.dateTime = time;
    f.person.name = std::move(name);
    // With a null index, person.index stays unset. The last check in this test shows that such a
    // filing is dropped.
    if (index) f.person.index = index;
    f.person.avatarUrl = std::move(avatar);
    f.read = read;
    return f;
  };
  const auto groupOne = [](const char* group, kv::model::Text message, const char* time, kv::model::Text sender,
                           bool read) {
    Filing f;
    f.message = std::move(message);
    f.dateTime = time;
    f.person.name = std::move(sender);
    f.groupIndex = group;
    f.read = read;
    return f;
  };
  // The poll covers unread and read messages, absent fields, a repeat for 21 with a new avatar, a
  // filing without an index, face text, and a read group message without a sender.
  const std::vector<Filing> poll = {
      privateOne("21", "a", "1", "王伟", "http://h/a.png", false),
      groupOne("12", "x", "2", "李娜", false),
      privateOne("22", std::nullopt, "3", std::nullopt, std::nullopt, false),
      privateOne("21", "b", "4", "王伟", "http://h/b.png", true),
      privateOne(nullptr, "no index", "5", "x", "", false),
      groupOne("12", kFaces, "6", "王伟", false),
      privateOne("21", "c", "7", "王伟", "", false),
      groupOne("13", "y", "8", std::nullopt, true),
  };
  const auto oneAfterAnother = [&] {
    for (const Filing& f : poll) {
      if (f.groupIndex) {
        HistoryContacts::updateGroupMsg(f.message, f.dateTime, f.person.name, *f.groupIndex, f.read);
      } else {
        HistoryContacts::updateHistoryContact(f.message, f.dateTime, f.person, f.read);
      }
    }
  };
  // Each start runs before both ways of filing, so both begin from identical files.
  const std::vector<std::pair<const char*, std::function<void()>>> starts = {
      {"no files", [] {}},
      {"files with entries",
       [] {
         HistoryContacts::updateHistoryContact("old", "0", person("21", "王伟", ""), false);
         HistoryContacts::updateGroupMsg("old", "0", "a", "12", false);
         HistoryContacts::updateGroupMsg("old", "0", "a", "99", false);
       }},
      {"damaged files",
       [] {
         // The private file is not a property list at all, and the group file is truncated XML.
         std::ofstream(HistoryContacts::filePath(false)) << "not a list";
         std::ofstream(HistoryContacts::filePath(true)) << "<plist>";
       }},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    HistoryContacts::removeHistoryFiles();
    start();
    oneAfterAnother();
    HistoryContacts::waitForWrites();
    const std::string privates = fileBytes(HistoryContacts::filePath(false));
    const std::string groups = fileBytes(HistoryContacts::filePath(true));
    HistoryContacts::removeHistoryFiles();
    start();
    HistoryContacts::fileMessages(poll);
    HistoryContacts::waitForWrites();
    // The files are compared as bytes, not as parsed values. fileMessages must therefore give the
    // same keys, order and value types as the single updates did.
    EXPECT_EQ(fileBytes(HistoryContacts::filePath(false)), privates);
    EXPECT_EQ(fileBytes(HistoryContacts::filePath(true)), groups);
    // If the private file were missing, both runs would give "" and compare equal; this check
    // rules that out.
    EXPECT_FALSE(privates.empty());
  }
  // A poll of nothing to file writes nothing.
  HistoryContacts::removeHistoryFiles();
  // The poll's only filing has no index, so neither file may be created.
  HistoryContacts::fileMessages({privateOne(nullptr, "no index", "5", "x", "", false)});
  HistoryContacts::waitForWrites();
  EXPECT_FALSE(fs::exists(HistoryContacts::filePath(false)));
  EXPECT_FALSE(fs::exists(HistoryContacts::filePath(true)));
}

TEST_F(HistoryContactsTest, FilesAreDictionariesUnderTheConstantNames) {
  HistoryContacts::updateHistoryContact("hi", "1425427200", person("21", "王伟", "http://h/a.png"), false);
  HistoryContacts::updateGroupMsg("yo", "1425427201", "李娜", "12", true);
  EXPECT_EQ(HistoryContacts::filePath(false), platform::Paths::documentsDir() / "HistoryContacts");
  EXPECT_EQ(HistoryContacts::filePath(true), platform::Paths::documentsDir() / "GroupHistoryMsg");

  HistoryContacts::waitForWrites();
  const platform::PlistFileResult privates = platform::readPropertyListFile(HistoryContacts::filePath(false));
  ASSERT_EQ(privates.status, platform::PlistFileStatus::Loaded);
  // A private entry has five keys, with the count stored as an integer. The group entry below has
  // four keys and no kAvatarUrl, and its read message gives a count of 0.
  const platform::PlistValue expected(platform::PlistDictionary{
      {"21", platform::PlistValue(platform::PlistDictionary{{"kUnReadCount", platform::PlistValue(int64_t{1})},
                                                            {"kNewsMsg", platform::PlistValue("hi")},
                                                            {"kMsgTime", platform::PlistValue("1425427200")},
                                                            {"kHistoryName", platform::PlistValue("王伟")},
                                                            {"kAvatarUrl", platform::PlistValue("http://h/a.png")}})}});
  EXPECT_EQ(privates.value, expected);
  const platform::PlistFileResult groups = platform::readPropertyListFile(HistoryContacts::filePath(true));
  const platform::PlistValue expectedGroup(platform::PlistDictionary{
      {"12", platform::PlistValue(platform::PlistDictionary{{"kUnReadCount", platform::PlistValue(int64_t{0})},
                                                            {"kNewsMsg", platform::PlistValue("yo")},
                                                            {"kMsgTime", platform::PlistValue("1425427201")},
                                                            {"kHistoryName", platform::PlistValue("李娜")}})}});
  EXPECT_EQ(groups.value, expectedGroup);
  // The files are the owner's alone.
  const auto perms = fs::status(HistoryContacts::filePath(false)).permissions();
  // Only the group and others bits are checked; the owner's own bits may be anything.
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(HistoryContactsTest, DamagedFilesReadAsEmptyAndMarkReadLeavesThemAlone) {
  fs::create_directories(platform::Paths::documentsDir());
  {
    std::ofstream out(HistoryContacts::filePath(false));
    out << "not a property list";
  }
  // A count written as text or of another type reads as the platform reads it.
  ASSERT_TRUE(platform::writePropertyListFile(
      HistoryContacts::filePath(true),
      platform::PlistValue(platform::PlistDictionary{
          {"12", platform::PlistValue(platform::PlistDictionary{{"kUnReadCount", platform::PlistValue("3")}})},
          {"13", platform::PlistValue("no entry")}})));

  EXPECT_TRUE(HistoryContacts::QueryHistoryContacts(false).empty());
  // A mark-read must leave the unreadable file byte for byte as it was, not replace it.
  HistoryContacts::setMsgReadAboutPerson(person("21", {}, {}), false);
  std::ifstream in(HistoryContacts::filePath(false));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a property list");

  const auto groups = HistoryContacts::QueryHistoryContacts(true);
  ASSERT_EQ(groups.size(), 1u) << "the entry that is no dictionary is left out";
  // The text "3" reads as the count 3. The entry has no kNewsMsg, so lastMessage is absent.
  EXPECT_EQ(groups[0].unReadMsgCount, 3);
  EXPECT_FALSE(groups[0].lastMessage.has_value());
  EXPECT_TRUE(HistoryContacts::getUnReadMsgCunt());

  // An update starts the unreadable file afresh; the group's text count goes on.
  HistoryContacts::updateHistoryContact("a", "1", person("21", "x", ""), false);
  HistoryContacts::updateGroupMsg("b", "2", "y", "12", false);
  EXPECT_EQ(HistoryContacts::QueryHistoryContacts(false).size(), 1u);
  for (const auto& g : HistoryContacts::QueryHistoryContacts(true)) EXPECT_EQ(g.unReadMsgCount, 4);
}

TEST_F(HistoryContactsTest, AReaderOnAnotherThreadAlwaysFindsAWholeFile) {
  // Update n writes the message text "n". Every update is unread, so the count also reaches n,
  // which makes text and count match in any whole file. A torn read is one with more than one
  // entry, a mismatch, or an empty list after entries were seen.
  constexpr int kUpdates = 200;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::atomic<int> lastSeen{0};
  std::thread reader([&] {
    bool seen = false;
    while (!done) {
      const auto list = HistoryContacts::QueryHistoryContacts(false);
      // reads lets the main thread wait until the reader has started its loop.
      ++reads;
      if (list.empty()) {
        // Before the first update only.
        if (seen) ++torn;
        continue;
      }
      seen = true;
      // Each update n writes the text "n" with the count n.
      if (list.size() != 1 || list[0].lastMessage != std::to_string(list[0].unReadMsgCount)) ++torn;
      else lastSeen = list[0].unReadMsgCount;
    }
  });
  // The reader is reading before the first update and has read the last one before it
  // stops, however late a busy machine runs its thread: the updates fall between.
  while (reads.load() == 0) std::this_thread::yield();
  for (int n = 1; n <= kUpdates; ++n) {
    HistoryContacts::updateHistoryContact(std::to_string(n), std::to_string(n), person("21", "王伟", ""), false);
  }
  while (lastSeen.load() != kUpdates && torn.load() == 0) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // After all 200 updates the count is exactly 200.
  EXPECT_EQ(HistoryContacts::QueryHistoryContacts(false).at(0).unReadMsgCount, kUpdates);
}

TEST_F(HistoryContactsTest, RemovingTheFilesLeavesNothingUnread) {
  HistoryContacts::updateHistoryContact("a", "1", person("21", "x", ""), false);
  HistoryContacts::updateGroupMsg("b", "2", "y", "12", false);
  ASSERT_TRUE(HistoryContacts::getUnReadMsgCunt());
  // removeHistoryFiles reports true both when it removes files and, as the next check shows, when
  // there is nothing to remove.
  EXPECT_TRUE(HistoryContacts::removeHistoryFiles());
  EXPECT_FALSE(fs::exists(HistoryContacts::filePath(false)));
  EXPECT_FALSE(fs::exists(HistoryContacts::filePath(true)));
  EXPECT_FALSE(HistoryContacts::getUnReadMsgCunt());
  EXPECT_TRUE(HistoryContacts::removeHistoryFiles()) << "nothing to remove is no failure";
}

// What the chat poll stores is filed into its conversation by the poll itself.
class NothingLostConversation : public HistoryContactsTest {
 protected:
  void TearDown() override {
    HistoryContacts::removeHistoryFiles();  // anyone's again
    HistoryContactsTest::TearDown();
  }
  // The send time is fixed. The sender name and avatar URL are built from the sender's index, so
  // each entry shows whose message it last filed.
  static kv::model::ChatMessage message(const char* from, const char* to, const char* group, const char* text) {
    kv::model::ChatMessage m;
    m.senderIndex = from;
    m.receiverIndex = to;
    m.groupIndex = group;
    m.content = text;
    m.sendTime = "1425434400";
    m.senderName = std::string("名") + from;
    m.avatorUrl = std::string("http://h/") + from + ".png";
    return m;
  }
  static std::map<std::string, kv::model::PersonInfo> entries(bool group) {
    std::map<std::string, kv::model::PersonInfo> out;
    // The map is keyed by *p.index, so every entry read back is taken to carry an index.
    for (auto& p : HistoryContacts::QueryHistoryContacts(group)) out[*p.index] = p;
    return out;
  }
};

// Each message of the user goes into its conversation: a class group's under its group,
// any other under its sender; read only while its conversation is on view.
TEST_F(NothingLostConversation, APollFilesTheUsersMessagesReadWhileTheirChatIsOnView) {
  const std::vector<kv::model::ChatMessage> poll = {
      message("30", "31", "-1", "between others"),  // not the user's
      message("30", "17", "-1", "to me"),           // private, from 30
      message("30", "17", "12", "class 12"),        // group 12
      message("17", "30", "-1", "from me"),         // private, filed under the sender
      message("31", "17", "", "no group"),          // private
      message("32", "17", "abc", "group text"),     // reads as group 0
  };
  // "17" is the user's index, so only messages sent by or to 17 are filed. The last argument names
  // the account the poll ran for, which the next test relies on.
  HistoryContacts::filePolled(poll, "17", "13800000000");
  auto privates = entries(false), groups = entries(true);
  // There are three private entries, keyed 30, 17 and 31. Entry 30 keeps "to me", because "class
  // 12" went into the group file.
  ASSERT_EQ(privates.size(), 3u);
  EXPECT_EQ(privates["30"].lastMessage, "to me");
  EXPECT_EQ(privates["30"].name, "名30");
  EXPECT_EQ(privates["30"].avatarUrl, "http://h/30.png");
  EXPECT_EQ(privates["30"].dateTime, "1425434400");
  EXPECT_EQ(privates["30"].unReadMsgCount, 1);
  EXPECT_EQ(privates["17"].lastMessage, "from me");
  EXPECT_EQ(privates["31"].lastMessage, "no group");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups["12"].lastMessage, "class 12");
  EXPECT_EQ(groups["12"].name, "名30");
  EXPECT_EQ(groups["12"].unReadMsgCount, 1);
  EXPECT_EQ(groups["abc"].lastMessage, "group text");

  // The chat with 30 on view: its messages are read; another's and the groups' are not.
  int chatWith30 = 0, groupChat = 0;
  // The first argument's address identifies who set the view, and the second is the person on
  // view. A nullopt person, as below, stands for a class group's chat.
  HistoryContacts::setConversationOnView(&chatWith30, "30");
  HistoryContacts::filePolled(
      {message("30", "17", "-1", "seen"), message("31", "17", "-1", "unseen"), message("30", "17", "12", "group")},
      "17", "13800000000");
  privates = entries(false);
  groups = entries(true);
  // Entry 30 stays at 1 because "seen" was filed as read, but its text still becomes "seen". Entry
  // 31 goes from 1 to 2, and group 12 from 1 to 2.
  EXPECT_EQ(privates["30"].unReadMsgCount, 1);
  EXPECT_EQ(privates["30"].lastMessage, "seen");
  EXPECT_EQ(privates["31"].unReadMsgCount, 2);
  EXPECT_EQ(groups["12"].unReadMsgCount, 2);
  // A class group's chat on view: every group's messages are read, private ones not.
  HistoryContacts::setConversationOnView(&groupChat, std::nullopt);
  HistoryContacts::clearConversationOnView(&chatWith30);  // gone after the group chat came
  HistoryContacts::filePolled({message("30", "17", "12", "g"), message("30", "17", "-1", "p")}, "17", "13800000000");
  // Clearing chatWith30 did not remove the group view set later. Group 12 therefore stays at 2,
  // while private 30 counts on to 2.
  EXPECT_EQ(entries(true)["12"].unReadMsgCount, 2);
  EXPECT_EQ(entries(false)["30"].unReadMsgCount, 2);
  HistoryContacts::clearConversationOnView(&groupChat);
  HistoryContacts::filePolled({message("30", "17", "12", "g")}, "17", "13800000000");
  // With the group chat cleared, group messages count again, so group 12 goes from 2 to 3.
  EXPECT_EQ(entries(true)["12"].unReadMsgCount, 3);

  HistoryContacts::waitForWrites();
  const platform::PlistFileResult file = platform::readPropertyListFile(HistoryContacts::filePath(true));
  ASSERT_EQ(file.status, platform::PlistFileStatus::Loaded) << "written on the queue";
  // Once the queue has drained, the file holds the same count of 3 as the in-memory index.
  EXPECT_EQ(file.value.dictionary()->at("12").dictionary()->at("kUnReadCount"), platform::PlistValue(int64_t{3}));
}

// A poll of an account that signed out while it ran, filed once the next account's sign-in
// emptied the index, files nothing: the next teacher never sees its conversations.
TEST_F(NothingLostConversation, APollOfAnAccountSignedOutMeanwhileFilesNothingIntoTheNextAccounts) {
  HistoryContacts::filePolled({message("30", "17", "-1", "before")}, "17", "13800000000");
  ASSERT_EQ(HistoryContacts::QueryHistoryContacts(false).size(), 1u) << "the index was nobody's";
  // Called with an account, the removal empties the index for that account. A poll still running
  // for 13800000000 then files nothing, while the new account's own poll does.
  ASSERT_TRUE(HistoryContacts::removeHistoryFiles("13900000000"));
  HistoryContacts::filePolled({message("30", "17", "-1", "late")}, "17", "13800000000");
  EXPECT_TRUE(HistoryContacts::QueryHistoryContacts(false).empty());
  HistoryContacts::filePolled({message("40", "18", "-1", "mine")}, "18", "13900000000");
  const auto mine = HistoryContacts::QueryHistoryContacts(false);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].lastMessage, "mine");
  HistoryContacts::waitForWrites();
  // The late message must never reach the file, even after the queue has drained.
  EXPECT_EQ(fileBytes(HistoryContacts::filePath(false)).find("late"), std::string::npos);
}

// Once the process's exit has ended the queues, what is handed to the index's queue runs on
// the caller's thread: an update then writes its file and returns.
[[noreturn]] void updateAfterTheQueuesEnded(const fs::path& root) {
  // The atexit handler takes a function without captures, so the root is kept in a function-local
  // static.
  static fs::path s_root = root;
  // Registered before the queues' own end at exit is (the queue is made just after), so
  // it runs once they have ended.
  std::atexit([] {
    static std::atomic<bool> ranHere{false};
    // The check below expects this block to have already run by the time async returns.
    platform::SerialQueue::shared("conversationIndex").async([] { ranHere = true; });
    kvtest::ending::need(ranHere.load());
    // This runs in the death-test child, where the fixture's TearDown never runs. The handler
    // therefore sets the root itself and removes it before leaving.
    platform::Paths::setDataRoot(s_root);
    HistoryContacts::updateGroupMsg("at exit", "1", "王伟", "12", false);
    const bool written =
        platform::readPropertyListFile(HistoryContacts::filePath(true)).status == platform::PlistFileStatus::Loaded;
    std::error_code ec;
    fs::remove_all(s_root, ec);
    // _Exit skips the remaining exit handlers and static destructors. The exit code is 0 if the
    // group file was written and 6 if not.
    std::_Exit(written ? 0 : 6);
  });
  platform::SerialQueue::shared("conversationIndex");
  kvtest::ending::endWithinAFewSeconds();
  std::exit(1);
}

class NothingLostIndex : public HistoryContactsTest {};

TEST_F(NothingLostIndex, AnUpdateAfterTheQueuesEndedWritesItsFileAndReturns) {
  // The program runs threads from its load: the child runs it again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kvtest::ending::NoLeakScanInCases noLeakScan;
  // The child must end with code 0, and its stderr may hold anything.
  EXPECT_EXIT(updateAfterTheQueuesEnded(root), ::testing::ExitedWithCode(0), "");
}

class OneFrameConversationIndex : public HistoryContactsTest {};

// An update, a poll's filing and a mark-read end without writing a file (they are made
// on the main thread): the queue writes the files, and until it has, every call reads
// what was made.
TEST_F(OneFrameConversationIndex, UpdatesAreWrittenOnTheQueueAndReadAtOnce) {
  // A baseline file is written first, and the queue drained, so before holds a known whole file.
  HistoryContacts::updateHistoryContact("old", "1", person("21", "王伟", ""), false);
  HistoryContacts::waitForWrites();
  const std::string before = fileBytes(HistoryContacts::filePath(false));
  ASSERT_FALSE(before.empty());
  {
    kvtest::HeldQueue held(platform::SerialQueue::shared("conversationIndex"));
    HistoryContacts::updateHistoryContact("new", "2", person("21", "王伟", ""), false);
    HistoryContacts::Filing filing;
    filing.message = "poll";
    filing.dateTime = "3";
    filing.person.name = "李娜";
    filing.groupIndex = "12";
    HistoryContacts::fileMessages({filing});
    HistoryContacts::setMsgReadAboutPerson(person("21", {}, {}), false);
    // While held is alive, neither file changes, yet the reads below see the new text and the
    // cleared count. The reads come from what was made in memory.
    EXPECT_EQ(fileBytes(HistoryContacts::filePath(false)), before) << "written on the caller's thread";
    EXPECT_FALSE(fs::exists(HistoryContacts::filePath(true))) << "written on the caller's thread";
    const auto privates = HistoryContacts::QueryHistoryContacts(false);
    ASSERT_EQ(privates.size(), 1u);
    EXPECT_EQ(privates[0].lastMessage, "new");
    EXPECT_EQ(privates[0].unReadMsgCount, 0);
    const auto groups = HistoryContacts::QueryHistoryContacts(true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].lastMessage, "poll");
    EXPECT_TRUE(HistoryContacts::getUnReadMsgCunt());
  }
  // Once held is gone, the queued writes run. The file then shows "new" with count 0, and the
  // group file exists.
  HistoryContacts::waitForWrites();
  const platform::PlistFileResult privates = platform::readPropertyListFile(HistoryContacts::filePath(false));
  ASSERT_EQ(privates.status, platform::PlistFileStatus::Loaded);
  const platform::PlistDictionary* entries = privates.value.dictionary();
  ASSERT_NE(entries, nullptr);
  const platform::PlistDictionary* entry = entries->at("21").dictionary();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->at("kNewsMsg"), platform::PlistValue("new"));
  EXPECT_EQ(entry->at("kUnReadCount"), platform::PlistValue(int64_t{0}));
  EXPECT_TRUE(fs::exists(HistoryContacts::filePath(true)));
}

// Counts the app never writes, from a damaged or hand-made file read at every start: a
// real count reads as its whole part, one beyond the integers as the largest, and a NaN,
// which is no number at all, as 0 (nothing unread); an update counts on from there.
class NothingForNobodyConversationIndex : public HistoryContactsTest {};

TEST_F(NothingForNobodyConversationIndex, ARealUnreadCountReadsAsAWholeNumberAndNaNAsZero) {
  // Both NaN signs read as 0, 3.7 reads as 3, and 1e300, which is beyond int64, reads as the int64
  // maximum.
  const struct {
    const char* what;
    double stored;
    int64_t reads;
  } cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"negative NaN", -std::numeric_limits<double>::quiet_NaN(), 0},
      {"3.7", 3.7, 3},
      {"1e300", 1e300, std::numeric_limits<int64_t>::max()},
  };
  fs::create_directories(platform::Paths::documentsDir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::writePropertyListFile(
        HistoryContacts::filePath(true),
        platform::PlistValue(platform::PlistDictionary{
            {"12", platform::PlistValue(platform::PlistDictionary{{"kUnReadCount", platform::PlistValue(c.stored)},
                                                                  {"kNewsMsg", platform::PlistValue("hi")}})}})));
    const auto groups = HistoryContacts::QueryHistoryContacts(true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].unReadMsgCount, c.reads);
    EXPECT_EQ(HistoryContacts::getUnReadMsgCunt(), c.reads > 0);
    HistoryContacts::updateGroupMsg("b", "2", "y", "12", false);
    // An update adds one unless the count is already at the maximum, where it stays. So 3.7 reads
    // as 3 and then 4, while 1e300 stays at the maximum.
    const int64_t next = c.reads < std::numeric_limits<int64_t>::max() ? c.reads + 1 : c.reads;
    EXPECT_EQ(HistoryContacts::QueryHistoryContacts(true)[0].unReadMsgCount, next);
    // The files are removed after each case, so the next case starts from its own written file
    // alone.
    HistoryContacts::removeHistoryFiles();
  }
}

}  // namespace
