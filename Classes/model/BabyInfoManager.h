#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/model/BabyInfo.h"
#include "Platform/Core/PropertyList.h"

namespace kv::model {

// The account's babies, kept in memory and in "Baby.plist" inside the folder
// "BabydataFilePath" of the documents folder, with each baby's avatar as a PNG file
// beside it.
//
// The list in memory answers at once. A save changes it, and what the files are to hold,
// under one lock (`mutex_`, which guards the list and that picture of the files; nothing
// else is locked while it is held, and it is held across no disk work and no picture's
// encoding); the files are written on the process's queue "babyStore", in the order of
// the saves, each whole (a temporary file and a rename). So the baby switcher's save on
// the main thread and the account's baby query on a background queue wait for no disk.
// Readers get copies: a record a caller holds is never changed under it, and after a save
// the list holds new records.
class BabyInfoManager {
 public:
  // The process's store, made (and filled from the file) on first use.
  static BabyInfoManager& sharedManager();

  // A store over the documents folder of the current data root, filled from its file
  // (once the writes handed to the queue before are done).
  BabyInfoManager();
  BabyInfoManager(const BabyInfoManager&) = delete;
  BabyInfoManager& operator=(const BabyInfoManager&) = delete;

  // A copy of the list, in the order the file yields its entries.
  std::vector<BabyInfo> babys() const;
  // Rebuilds the list from the file, once the writes handed to the queue before are done;
  // a missing or unreadable file gives an empty list. It reads and decodes on the calling
  // thread (and may wait for the queue): not on the main thread. A save made meanwhile on
  // another thread is in the file but may be missing from the list until the next save.
  void reloadBabys();
  // The folder of the file and the avatars; made (with any missing parents) when absent.
  std::filesystem::path babyDataFilePath() const;
  // Puts `baby` into the list and has the queue write it into the file, replacing the
  // entry with its index, and its avatar beside it in a file of its own. The list is as
  // a reload would read it once written. Unset text fields of `baby` are set to the empty
  // text (an unset index to "0") in place. When `baby` is active every other entry is
  // marked inactive ("NO").
  void saveBaby(BabyInfo& baby);
  // The first active baby; else the first baby; none for an empty list.
  std::optional<BabyInfo> getActiveBaby() const;
  // The first baby whose index is `index`.
  std::optional<BabyInfo> getBaby(std::string_view index) const;
  // A baby's details changed on the server (name, sex, birthday, hobby and, when
  // `baby` has one, the picture) take the place of those of the baby with its index, in
  // memory only: the file keeps what the baby query wrote. False for an unknown index.
  bool updateInMemory(const BabyInfo& baby);
  // Deletes the folder with the file and every avatar, after the writes handed to the
  // queue before (it waits for them: not from the main thread). The list keeps its
  // babies until the next reload or save.
  void removeCache();
  // Returns once the files hold every save made so far (tests, tools).
  static void waitForWrites();

 private:
  // The folder, not made.
  std::filesystem::path folderPath() const;

  mutable std::mutex mutex_;
  std::vector<BabyInfo> babys_;
  // What "Baby.plist" holds once the queue has written what it was given (a dictionary).
  platform::PlistValue stored_;
  // The avatars by file name, as the folder holds them once written (none: unreadable).
  std::map<std::string, ImageRef> avatars_;
  // The file was there but unreadable when read: the next write keeps it aside first.
  std::optional<std::string> unreadable_;
};

// The store's work on the disk and on pictures, as tests count it: the observer is called
// on the thread that does the work, before it. Any thread.
enum class BabyStoreWork { ReadFile, DecodeAvatar, EncodeAvatar, WriteAvatar, WriteFile, RemoveFolder };
void setBabyStoreWorkObserverForTesting(std::function<void(BabyStoreWork)> observer);

// The name of a baby's avatar file: the name followed by ".png". A name is stored by
// the server and typed by people, so it must not reach outside the folder: "/" and NUL
// become "_", and so does each leading "."; an unset or empty name gives "_.png". A
// second baby of the same name gets "-2" (then "-3"...) before ".png" when saved, so
// each keeps its own picture; the entry records which file is whose.
std::string avatarFileName(const Text& name);

// Largest avatar file read back (bytes); a bigger file is taken as no picture.
inline constexpr std::uintmax_t kMaxAvatarFileBytes = 8u * 1024u * 1024u;

}  // namespace kv::model
