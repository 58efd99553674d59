/*
 * Tests the baby store against a fresh temporary data root for each case, with its files in
 * Documents/BabydataFilePath. The cases cover which baby is active, how a save fills and keys
 * records, and how avatar file names are chosen, kept apart and confined to the folder. They also
 * cover how damaged or edited files are read, cache removal, concurrent saves and the per-event
 * query-date cache. Saves reach disk on a queue, so file checks go through storedFile or
 * waitForWrites first, and TearDown waits as well before the root is deleted.
 */
#include "Classes/model/BabyInfoManager.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/model/QeuryDateCache.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"

namespace fs = std::filesystem;

namespace kv::model {
namespace {

using std::nullopt;

// Each test gets its own data root, so the documents folder starts empty.
class BabyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-babystore-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it takes tmpl.data(). If the folder
    // cannot be made, the ASSERT stops the case before any root is set.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::Paths::setDataRoot(root_);
    // The folder is only computed here, not created. EmptyWithoutAFile checks that building a
    // store creates it.
    folder_ = root_ / "Documents" / "BabydataFilePath";
  }
  void TearDown() override {
    // Waiting first keeps a queued write from landing after remove_all, or under the next case's
    // data root.
    BabyInfoManager::waitForWrites();
    platform::Paths::setDataRoot({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The file once the store's queue has written every save made so far.
  platform::PlistValue storedFile() const {
    BabyInfoManager::waitForWrites();
    auto r = platform::readPropertyListFile(folder_ / "Baby.plist");
    EXPECT_EQ(r.status, platform::PlistFileStatus::Loaded);
    return r.value;
  }
  // It returns marker strings instead of failing, so a missing entry or field shows up in the
  // EXPECT_EQ output as "<no entry>" or "<no field>".
  std::string storedField(const std::string& key, const std::string& field) const {
    const auto file = storedFile();
    const auto* entry = file.get(key);
    if (entry == nullptr) return "<no entry>";
    const auto* v = entry->get(field);
    if (v == nullptr || v->string() == nullptr) return "<no field>";
    return *v->string();
  }

  static BabyInfo baby(const std::string& index, const std::string& name, bool active) {
    BabyInfo b;
    b.index = index;
    b.name = name;
    b.active = active;
    return b;
  }
  // Each picture is 3×2 RGBA, which is 24 bytes all set to shade. Different shades give different
  // rgba vectors, so the cases can tell one baby's picture from another's.
  static ImageRef picture(uint8_t shade) {
    Image img{3, 2, std::vector<uint8_t>(3 * 2 * 4, shade)};
    return std::make_shared<const Image>(std::move(img));
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(BabyStoreTest, EmptyWithoutAFile) {
  BabyInfoManager store;
  EXPECT_TRUE(store.babys().empty());
  EXPECT_FALSE(store.getActiveBaby());
  EXPECT_FALSE(store.getBaby("1"));
  EXPECT_TRUE(fs::is_directory(store.babyDataFilePath()));
  EXPECT_EQ(store.babyDataFilePath(), folder_);
}

TEST_F(BabyStoreTest, SavingAnActiveBabyMakesEveryOtherInactive) {
  BabyInfoManager store;
  BabyInfo a = baby("1", "Dou Dou", true);
  BabyInfo b = baby("2", "Mi Mi", true);
  store.saveBaby(a);
  // The stored kActive flag has three spellings. It is "1" for a baby saved as active, and "NO"
  // for one turned inactive by another active save. It is "0" for a baby that was saved as
  // inactive.
  EXPECT_EQ(storedField("1", "kActive"), "1");
  store.saveBaby(b);
  EXPECT_EQ(storedField("1", "kActive"), "NO");
  EXPECT_EQ(storedField("2", "kActive"), "1");
  auto active = store.getActiveBaby();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->index, "2");
  ASSERT_EQ(store.babys().size(), 2u);
  EXPECT_FALSE(store.getBaby("1")->active);

  // Saving an inactive baby changes no other entry.
  BabyInfo c = baby("3", "Le Le", false);
  store.saveBaby(c);
  EXPECT_EQ(storedField("2", "kActive"), "1");
  EXPECT_EQ(storedField("3", "kActive"), "0");
  // The account's babies are the owner's alone.
  struct stat st{};
  ASSERT_EQ(::stat((folder_ / "Baby.plist").c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and keeps only the permission bits. The file must
  // be 0600 and the folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BabyStoreTest, WithoutAnActiveBabyTheFirstIsActive) {
  BabyInfoManager store;
  BabyInfo b = baby("7", "Mi Mi", false);
  BabyInfo a = baby("5", "Dou Dou", false);
  store.saveBaby(b);
  store.saveBaby(a);
  auto active = store.getActiveBaby();
  ASSERT_TRUE(active);
  // With no entry active, getActiveBaby falls back to the first of babys(). Its active flag stays
  // false, so the fallback is a pick and not a change to the stored entry.
  EXPECT_EQ(active->index, store.babys().front().index);
  EXPECT_FALSE(active->active);
}

TEST_F(BabyStoreTest, SaveFillsUnsetFieldsInPlaceAndKeysByIndex) {
  BabyInfoManager store;
  BabyInfo b;
  b.name = "Dou Dou";
  b.aliaName = "DD";
  b.schoolName = "Sunflower";
  b.avatarUrl = "http://img.example/dd.png";
  b.hobby = "drawing";
  store.saveBaby(b);
  // The caller's record is completed.
  EXPECT_EQ(b.index, "0");
  EXPECT_EQ(b.className, "");
  EXPECT_EQ(b.duty, "");
  EXPECT_EQ(b.classIndex, "");
  EXPECT_EQ(b.aliaName, "DD");
  EXPECT_EQ(storedField("0", "kIndex"), "0");
  EXPECT_EQ(storedField("0", "kAliaName"), "Dou Dou");
  EXPECT_EQ(storedField("0", "kHobby"), "drawing");
  // An avatar file name is stored even though no picture was given. It is derived from the name
  // plus ".png".
  EXPECT_EQ(storedField("0", "kAvatarName"), "Dou Dou.png");
  // Each stored entry has 13 keys. schoolName and avatarUrl are not among them, which is why they
  // read back as nullopt.
  EXPECT_EQ(storedFile().get("0")->dictionary()->size(), 13u);

  auto back = store.getBaby("0");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "Dou Dou");
  EXPECT_EQ(back->aliaName, "Dou Dou");  // the stored name, not the old alias
  EXPECT_EQ(back->schoolName, nullopt);  // not stored
  EXPECT_EQ(back->avatarUrl, nullopt);   // not stored
  EXPECT_EQ(back->hobby, "drawing");
  EXPECT_EQ(back->className, "");
  // kAvatarName names a file that was never written, so no avatar is read back.
  EXPECT_EQ(back->avatar, nullptr);
  EXPECT_TRUE(back->active);

  // A second save under the same index replaces the entry.
  BabyInfo again = *back;
  again.hobby = "singing";
  store.saveBaby(again);
  // Saving again under index "0" replaces the entry rather than adding a second one.
  ASSERT_EQ(store.babys().size(), 1u);
  EXPECT_EQ(store.getBaby("0")->hobby, "singing");
}

TEST_F(BabyStoreTest, AvatarIsStoredBesideTheFileAndReadBack) {
  BabyInfoManager store;
  BabyInfo a = baby("1", "Dou Dou", true);
  a.avatar = picture(200);
  store.saveBaby(a);
  // The picture is written on the store's queue, so the file is checked only after the queue has
  // drained.
  BabyInfoManager::waitForWrites();
  ASSERT_TRUE(fs::is_regular_file(folder_ / "Dou Dou.png"));
  auto back = store.getBaby("1");
  ASSERT_TRUE(back && back->avatar);
  EXPECT_EQ(back->avatar->width, 3u);
  EXPECT_EQ(back->avatar->rgba, a.avatar->rgba);

  // A later store over the same folder finds the picture too.
  BabyInfoManager reopened;
  // A new store reads the picture from disk rather than from the first store's memory.
  ASSERT_TRUE(reopened.getBaby("1") && reopened.getBaby("1")->avatar);

  // A second baby of the same name has a file of its own: each keeps its picture.
  BabyInfo twin = baby("2", "Dou Dou", false);
  twin.avatar = picture(10);
  store.saveBaby(twin);
  EXPECT_EQ(store.getBaby("1")->avatar->rgba, a.avatar->rgba);
  EXPECT_EQ(store.getBaby("2")->avatar->rgba, twin.avatar->rgba);
}

TEST_F(BabyStoreTest, BabiesNamedAlikeKeepTheirOwnPictures) {
  BabyInfoManager store;
  BabyInfo first = baby("1", "Li", true);
  first.avatar = picture(1);
  store.saveBaby(first);
  BabyInfo second = baby("2", "Li", false);
  second.avatar = picture(2);
  store.saveBaby(second);
  BabyInfo third = baby("3", "Li", false);
  third.avatar = picture(3);
  store.saveBaby(third);
  BabyInfo named = baby("4", "Li-2", false);  // a name that reads like a numbered file
  named.avatar = picture(4);
  store.saveBaby(named);
  // The first baby named Li takes "Li.png", and the next ones add "-2" and "-3". Baby 4 would take
  // "Li-2.png", which baby 2 already holds, so it gets its own name plus "-2", giving
  // "Li-2-2.png".
  EXPECT_EQ(storedField("1", "kAvatarName"), "Li.png");
  EXPECT_EQ(storedField("2", "kAvatarName"), "Li-2.png");
  EXPECT_EQ(storedField("3", "kAvatarName"), "Li-3.png");
  EXPECT_EQ(storedField("4", "kAvatarName"), "Li-2-2.png");

  // Saved again, with or without a picture, each keeps its file and picture; a baby
  // saved without a picture never shows another's.
  second.avatar = nullptr;
  // Baby 2 is saved again without a picture, yet still reads back shade 2 after the reopen. Its
  // existing file is kept, not cleared.
  store.saveBaby(second);
  store.saveBaby(first);
  BabyInfo noPicture = baby("5", "Li", false);
  // A new baby named Li with no picture must not pick up Li.png from baby 1.
  store.saveBaby(noPicture);
  BabyInfoManager reopened;
  for (const auto& [index, shade] : std::vector<std::pair<std::string, uint8_t>>{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}}) {
    SCOPED_TRACE(index);
    const auto b = reopened.getBaby(index);
    ASSERT_TRUE(b && b->avatar);
    EXPECT_EQ(b->avatar->rgba, picture(shade)->rgba);
  }
  ASSERT_TRUE(reopened.getBaby("5"));
  EXPECT_EQ(reopened.getBaby("5")->avatar, nullptr);
}

TEST_F(BabyStoreTest, StoreWhoseBabiesShareAFileReadsAsBeforeAndPartsOnTheNextSave) {
  BabyInfoManager store;
  BabyInfo first = baby("1", "Li", true);
  first.avatar = picture(1);
  store.saveBaby(first);
  // A store written before: a second entry of the same name naming the same file.
  auto file = storedFile();
  // Entry "1" is copied under key "2" with the same kAvatarName "Li.png", and the file is written
  // directly. reloadBabys is needed because the store keeps its list in memory.
  platform::PlistValue copy = file.dictionary()->at("1");
  copy.set("kIndex", "2");
  copy.set("kActive", "0");
  (*file.dictionary())["2"] = copy;
  ASSERT_TRUE(platform::writePropertyListFile(folder_ / "Baby.plist", file));
  store.reloadBabys();
  ASSERT_TRUE(store.getBaby("2") && store.getBaby("2")->avatar);
  EXPECT_EQ(store.getBaby("2")->avatar->rgba, picture(1)->rgba);  // read as it always was

  BabyInfo second = baby("2", "Li", false);
  second.avatar = picture(2);
  // The next save of baby 2 gives it a file of its own, "Li-2.png", while baby 1 keeps "Li.png"
  // and its picture.
  store.saveBaby(second);
  EXPECT_EQ(storedField("1", "kAvatarName"), "Li.png");
  EXPECT_EQ(storedField("2", "kAvatarName"), "Li-2.png");
  EXPECT_EQ(store.getBaby("1")->avatar->rgba, picture(1)->rgba);
  EXPECT_EQ(store.getBaby("2")->avatar->rgba, picture(2)->rgba);
}

TEST_F(BabyStoreTest, AvatarFileNamesStayInsideTheFolder) {
  struct Case {
    Text name;
    std::string file;
  };
  // The table shows the rule. Slashes, NUL and leading dots become '_', dots elsewhere are kept
  // ("a.b." gives "a.b..png"), and non-ASCII letters pass through. An empty or absent name gives
  // "_". For example "../x" becomes "___x".
  const std::vector<Case> cases = {
      {"Dou Dou", "Dou Dou.png"},
      {"小明", "小明.png"},
      {"a.b.", "a.b..png"},
      {"../x", "___x.png"},
      {"a/b", "a_b.png"},
      {"/etc/passwd", "_etc_passwd.png"},
      {".hidden", "_hidden.png"},
      {"...", "___.png"},
      {std::string("x\0y", 3), "x_y.png"},
      {"", "_.png"},
      {nullopt, "_.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(avatarFileName(c.name), c.file);
  }
}

TEST_F(BabyStoreTest, ABabyNamedDotDotSlashXSavesItsAvatarInsideTheFolder) {
  BabyInfoManager store;
  BabyInfo b = baby("9", "../x", true);
  b.avatar = picture(77);
  store.saveBaby(b);
  BabyInfoManager::waitForWrites();
  // Without sanitising, the name "../x" would put the picture at x.png in the parent of the
  // store's folder.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "x.png"));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "___x.png"));
  EXPECT_EQ(storedField("9", "kAvatarName"), "___x.png");
  EXPECT_EQ(storedField("9", "kAliaName"), "../x");  // the name itself is kept
  auto back = store.getBaby("9");
  ASSERT_TRUE(back && back->avatar);
  EXPECT_EQ(back->name, "../x");
}

TEST_F(BabyStoreTest, StoredAvatarNameThatLeavesTheFolderIsNotFollowed) {
  BabyInfoManager store;
  BabyInfo b = baby("1", "Dou Dou", true);
  b.avatar = picture(5);
  store.saveBaby(b);
  BabyInfoManager::waitForWrites();
  // A picture outside the folder, and a file edited to point at it.
  fs::copy_file(folder_ / "Dou Dou.png", root_ / "outside.png");
  // The names are a relative escape, an absolute path, a bare "..", and the empty string. Each
  // must give no avatar, even though outside.png is a valid picture.
  const std::vector<std::string> names = {"../../outside.png", (root_ / "outside.png").string(),
                                          "..", ""};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto file = storedFile();
    file.dictionary()->at("1").set("kAvatarName", name);
    ASSERT_TRUE(platform::writePropertyListFile(folder_ / "Baby.plist", file));
    // The file is edited behind the store's back, so it is reloaded before each check.
    store.reloadBabys();
    auto back = store.getBaby("1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->avatar, nullptr);
  }
}

TEST_F(BabyStoreTest, AvatarFileThatIsNoPictureOrTooLargeGivesNoAvatar) {
  BabyInfoManager store;
  BabyInfo b = baby("1", "Dou Dou", true);
  b.avatar = picture(5);
  store.saveBaby(b);
  BabyInfoManager::waitForWrites();
  { std::ofstream(folder_ / "Dou Dou.png", std::ios::binary | std::ios::trunc) << "not a png"; }
  store.reloadBabys();
  EXPECT_EQ(store.getBaby("1")->avatar, nullptr);
  fs::resize_file(folder_ / "Dou Dou.png", kMaxAvatarFileBytes + 1);
  store.reloadBabys();
  EXPECT_EQ(store.getBaby("1")->avatar, nullptr);
  // Only the avatar is dropped; the rest of the entry still reads.
  EXPECT_EQ(store.getBaby("1")->name, "Dou Dou");
}

TEST_F(BabyStoreTest, FileEntriesOfTheWrongShapeAreReadSafely) {
  fs::create_directories(folder_);
  platform::PlistValue file;
  // Entry "1" is a string, not a dictionary, and is left out of babys(). In entry "2", kAliaName
  // is an integer, so the name reads as nullopt, and kActive "YES" reads as active.
  file.set("1", platform::PlistValue(std::string("not an entry")));
  platform::PlistValue odd;
  odd.set("kAliaName", platform::PlistValue(std::int64_t{42}));
  odd.set("kIndex", "2");
  odd.set("kActive", "YES");
  file.set("2", odd);
  ASSERT_TRUE(platform::writePropertyListFile(folder_ / "Baby.plist", file));
  BabyInfoManager store;
  ASSERT_EQ(store.babys().size(), 1u);
  EXPECT_EQ(store.babys()[0].index, "2");
  EXPECT_EQ(store.babys()[0].name, nullopt);
  EXPECT_TRUE(store.babys()[0].active);

  // A save keeps the entry it cannot read untouched rather than rewriting it.
  BabyInfo b = baby("3", "Le Le", true);
  store.saveBaby(b);
  const auto stored = storedFile();
  ASSERT_NE(stored.get("1"), nullptr);
  EXPECT_EQ(*stored.get("1")->string(), "not an entry");
  // Saving the active baby 3 rewrites entry 2 as "NO", while entry 1 stays a plain string.
  EXPECT_EQ(storedField("2", "kActive"), "NO");
}

TEST_F(BabyStoreTest, UnreadableFileIsKeptAsideNotOverwritten) {
  fs::create_directories(folder_);
  { std::ofstream(folder_ / "Baby.plist") << "<plist><dict><key>1</key>"; }
  BabyInfoManager store;
  EXPECT_TRUE(store.babys().empty());
  BabyInfo b = baby("4", "Mi Mi", true);
  store.saveBaby(b);
  BabyInfoManager::waitForWrites();
  // The save renames the unreadable file to Baby.plist.unreadable and then writes a new file
  // holding only the new baby.
  EXPECT_TRUE(fs::is_regular_file(folder_ / "Baby.plist.unreadable"));
  ASSERT_EQ(store.babys().size(), 1u);
  EXPECT_EQ(store.babys()[0].index, "4");
}

TEST_F(BabyStoreTest, RemoveCacheDeletesTheFolderButNotTheListInMemory) {
  BabyInfoManager store;
  BabyInfo a = baby("1", "Dou Dou", true);
  a.avatar = picture(1);
  store.saveBaby(a);
  // There is no waitForWrites here. The checks expect both files gone as soon as removeCache
  // returns, so the save still queued must not recreate them.
  store.removeCache();
  EXPECT_FALSE(fs::exists(folder_ / "Baby.plist"));
  EXPECT_FALSE(fs::exists(folder_ / "Dou Dou.png"));
  EXPECT_EQ(store.babys().size(), 1u);
  store.reloadBabys();
  EXPECT_TRUE(store.babys().empty());
  EXPECT_FALSE(store.getActiveBaby());
}

TEST_F(BabyStoreTest, ConcurrentSavesLoseNoBaby) {
  BabyInfoManager store;
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Four threads each save 8 babies with indexes t*100+i, which are all distinct, so 32 entries
    // are expected. getActiveBaby reads between the writes.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kEach; ++i) {
        BabyInfo b = baby(std::to_string(t * 100 + i), "baby" + std::to_string(t), false);
        store.saveBaby(b);
        (void)store.getActiveBaby();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store.babys().size(), size_t(kThreads * kEach));
  // The file as well as the memory must hold all 32 entries.
  EXPECT_EQ(storedFile().dictionary()->size(), size_t(kThreads * kEach));
}

TEST_F(BabyStoreTest, LastQueryDatePerEvent) {
  using namespace std::chrono;
  EXPECT_FALSE(QeuryDateCache::lastQeuryDateForEvent("notice"));
  // The time is 1765530000 s plus 700 ms. Only whole seconds are kept, so it reads back as
  // 1765530000, and the prize date reads as 1765530000 + 3600.
  const auto when = system_clock::time_point(seconds(1765530000)) + milliseconds(700);
  ASSERT_TRUE(QeuryDateCache::updateQeryDateForEvent("notice", when));
  ASSERT_TRUE(QeuryDateCache::updateQeryDateForEvent("prize", when + hours(1)));
  auto notice = QeuryDateCache::lastQeuryDateForEvent("notice");
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, system_clock::time_point(seconds(1765530000)));  // whole seconds
  EXPECT_EQ(*QeuryDateCache::lastQeuryDateForEvent("prize"),
            system_clock::time_point(seconds(1765530000 + 3600)));
  // The cache is a single file, LastQueryDate, in Documents under the current data root.
  EXPECT_TRUE(fs::is_regular_file(root_ / "Documents" / "LastQueryDate"));
  EXPECT_FALSE(QeuryDateCache::lastQeuryDateForEvent("cookbook"));
}

}  // namespace
}  // namespace kv::model
