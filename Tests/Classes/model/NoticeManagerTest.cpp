// The notice store in a temporary documents folder: which file a record goes to by its
// type text, which file is read by message type, completed records, reloads, and files
// that are missing or unreadable.
#include "Classes/model/NoticeManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"

namespace fs = std::filesystem;

namespace kv::model {
namespace {

// Fills every field, including title, so the tests can check which fields save writes and which
// the store reads back; only type, content and imgurl vary between tests.
NoticeInfo notice(Text type, Text content, Text imgurl = "http://h/p.png") {
  NoticeInfo n;
  n.type = std::move(type);
  n.content = std::move(content);
  n.imgurl = std::move(imgurl);
  n.detailUrl = "http://h/d";
  n.notifytime = "2015-06-01 08:00:00";
  n.title = "not stored";
  return n;
}

// Each test gets its own fresh temporary data root, so files saved by one test never reach
// another, and documentsDir resolves inside it.
class NoticeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-notices-XXXXXX").string();
    // mkdtemp rewrites the trailing X characters in place, which is why it is given the string's
    // writable buffer; tmpl then holds the created directory.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::Paths::setDataRoot(root_);
    docs_ = platform::Paths::documentsDir();
  }
  void TearDown() override {
    // The data root is reset before the folder is removed, and the error_code overload keeps a
    // failed removal from throwing during teardown.
    platform::Paths::setDataRoot({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The dictionaries of a file, or -1 entries when it is missing.
  long entries(const char* file) const {
    auto r = platform::readPropertyListFile(docs_ / file);
    if (r.status != platform::PlistFileStatus::Loaded) return -1;
    // -2 marks a file that loaded but whose top value is not an array, which is distinct from a
    // missing or unreadable file (-1).
    return r.value.array() ? static_cast<long>(r.value.array()->size()) : -2;
  }
  fs::path root_, docs_;
};

TEST_F(NoticeStoreTest, RecordsGoToTheFileTheirTypeTextChooses) {
  // Per these cases, text read as a nonzero leading integer (leading spaces and trailing letters
  // allowed) chooses the news file; zero, empty, non-numeric or absent text chooses the notice
  // file.
  struct Case {
    Text type;
    const char* file;
  } cases[] = {
      {"2", NoticeManager::kNewsFile},
      {"1", NoticeManager::kNewsFile},
      {" -3x", NoticeManager::kNewsFile},
      {"0", NoticeManager::kNoticeFile},
      {"", NoticeManager::kNoticeFile},
      {"abc", NoticeManager::kNoticeFile},
      {std::nullopt, NoticeManager::kNoticeFile},
  };
  // Running counts of the records each file should hold; a file stays missing (-1) until its first
  // record is saved.
  long news = 0, notices = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("<absent>"));
    NoticeInfo n = notice(c.type, "text");
    EXPECT_TRUE(NoticeManager::save(n));
    (std::string(c.file) == NoticeManager::kNewsFile ? news : notices)++;
    EXPECT_EQ(entries(NoticeManager::kNewsFile), news == 0 ? -1 : news);
    EXPECT_EQ(entries(NoticeManager::kNoticeFile), notices == 0 ? -1 : notices);
  }
}

TEST_F(NoticeStoreTest, SavedRecordsAreCompletedAndReadBackWithTheFiveKeys) {
  // Type, imgurl, detailUrl and notifytime are all absent here, so save must fill each with an
  // empty string; an absent type lands in the notice file.
  NoticeInfo absentType = notice(std::nullopt, "通知正文", std::nullopt);
  absentType.detailUrl.reset();
  absentType.notifytime.reset();
  ASSERT_TRUE(NoticeManager::save(absentType));
  EXPECT_EQ(absentType.type, "");  // completed in place
  EXPECT_EQ(absentType.imgurl, "");
  NoticeInfo emptyContent = notice("0", "", "");
  ASSERT_TRUE(NoticeManager::save(emptyContent));

  auto file = platform::readPropertyListFile(docs_ / NoticeManager::kNoticeFile);
  ASSERT_EQ(file.status, platform::PlistFileStatus::Loaded);
  ASSERT_TRUE(file.value.array());
  ASSERT_EQ(file.value.array()->size(), 2u);
  const platform::PlistValue& first = file.value.array()->front();
  ASSERT_TRUE(first.dictionary());
  EXPECT_EQ(first.dictionary()->size(), 5u);
  // The file uses its own key names (Content, imageUrl, url, utc) rather than the field names, and
  // title is not written, so exactly five keys remain.
  for (const char* key : {"Content", "imageUrl", "type", "url", "utc"}) EXPECT_TRUE(first.get(key)) << key;
  EXPECT_EQ(*first.get("type")->string(), "");
  EXPECT_EQ(*first.get("imageUrl")->string(), "");

  // Message type 1 reads the notices file, oldest first.
  NoticeManager store(1);
  ASSERT_TRUE(store.noticeArray());
  ASSERT_EQ(store.noticeArray()->size(), 2u);
  const NoticeInfo& back = store.noticeArray()->front();
  EXPECT_EQ(back.content, "通知正文");
  EXPECT_EQ(back.imgurl, "");
  EXPECT_EQ(back.type, "");
  EXPECT_EQ(back.detailUrl, "");
  EXPECT_EQ(back.notifytime, "");
  EXPECT_FALSE(back.title);  // only the five fields are read
  EXPECT_EQ(store.noticeArray()->back().content, "");
}

TEST_F(NoticeStoreTest, MessageTypeTwoReadsTheNewsAndReloadReadsOnce) {
  NoticeInfo a = notice("2", "新闻一");
  NoticeInfo b = notice("2", "新闻二");
  ASSERT_TRUE(NoticeManager::save(a));
  ASSERT_TRUE(NoticeManager::save(b));
  NoticeManager store(2);
  EXPECT_EQ(store.msgType(), 2);
  ASSERT_EQ(store.noticeArray()->size(), 2u);
  EXPECT_EQ(store.noticeArray()->at(0).content, "新闻一");
  EXPECT_EQ(store.noticeArray()->at(1).content, "新闻二");
  // Reloading the same type replaces the list instead of appending to it, so two reloads still
  // leave two records.
  store.reload(2);
  store.reload(2);
  EXPECT_EQ(store.noticeArray()->size(), 2u);
  store.reload(0);  // the notices file: none yet
  EXPECT_TRUE(store.noticeArray()->empty());
  // reload changes which list is held but leaves msgType as set by the constructor.
  EXPECT_EQ(store.msgType(), 2);
}

TEST_F(NoticeStoreTest, ThePlainStoreHasNoListUntilAReload) {
  NoticeInfo a = notice("0", "x");
  ASSERT_TRUE(NoticeManager::save(a));
  NoticeManager store;
  EXPECT_EQ(store.msgType(), 0);
  store.loadLocalNotice(0);  // dropped: no list
  EXPECT_FALSE(store.noticeArray());
  // Only reload creates the list; after it, the record saved above is read.
  store.reload(0);
  ASSERT_TRUE(store.noticeArray());
  EXPECT_EQ(store.noticeArray()->size(), 1u);
}

TEST_F(NoticeStoreTest, AnUnreadableFileReadsEmptyAndIsStartedAfresh) {
  fs::create_directories(docs_);
  std::ofstream(docs_ / NoticeManager::kNoticeFile) << "<plist><array><dict>broken";
  // The broken XML reads as an empty list rather than a failure.
  NoticeManager store(0);
  EXPECT_TRUE(store.noticeArray()->empty());
  NoticeInfo a = notice("0", "x");
  // Save starts the unreadable file afresh instead of refusing, so it then holds just this one
  // record.
  ASSERT_TRUE(NoticeManager::save(a));
  EXPECT_EQ(entries(NoticeManager::kNoticeFile), 1);
}

TEST_F(NoticeStoreTest, AFailedWriteKeepsTheEarlierFile) {
  NoticeInfo a = notice("0", "kept");
  ASSERT_TRUE(NoticeManager::save(a));
  NoticeInfo bad = notice("0", std::string("bad\x01text"));  // not carried by XML
  EXPECT_FALSE(NoticeManager::save(bad));
  // The earlier file is still read whole with its single record, so the failed save neither
  // truncated nor replaced it.
  NoticeManager store(0);
  ASSERT_EQ(store.noticeArray()->size(), 1u);
  EXPECT_EQ(store.noticeArray()->front().content, "kept");
}

}  // namespace
}  // namespace kv::model
