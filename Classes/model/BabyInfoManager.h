#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Classes/model/BabyInfo.h"

namespace kv::model {

// The account's babies, kept in memory and in "Baby.plist" inside the folder
// "BabydataFilePath" of the documents folder, with each baby's avatar as a PNG file
// beside it.
//
// The account's baby query saves from a background queue while the screens read on
// the main thread, so every operation runs under one lock (`mutex_`, which guards the
// list and the files; nothing else is locked while it is held). Readers get copies:
// a record a caller holds is never changed under it, and after a save the list holds
// new records.
class BabyInfoManager {
 public:
  // The process's store, made (and filled from the file) on first use.
  static BabyInfoManager& sharedManager();

  // A store over the documents folder of the current data root, filled from its file.
  BabyInfoManager();
  BabyInfoManager(const BabyInfoManager&) = delete;
  BabyInfoManager& operator=(const BabyInfoManager&) = delete;

  // A copy of the list, in the order the file yields its entries.
  std::vector<BabyInfo> babys() const;
  // Rebuilds the list from the file; a missing or unreadable file gives an empty list.
  void reloadBabys();
  // The folder of the file and the avatars; made (with any missing parents) when absent.
  std::filesystem::path babyDataFilePath() const;
  // Writes `baby` into the file, replacing the entry with its index, and its avatar
  // beside it in a file of its own, then reloads. Unset text fields of `baby` are set to the empty text (an
  // unset index to "0") in place. When `baby` is active every other entry is marked
  // inactive ("NO").
  void saveBaby(BabyInfo& baby);
  // The first active baby; else the first baby; none for an empty list.
  std::optional<BabyInfo> getActiveBaby() const;
  // The first baby whose index is `index`.
  std::optional<BabyInfo> getBaby(std::string_view index) const;
  // A baby's details changed on the server (name, sex, birthday, hobby and, when
  // `baby` has one, the picture) take the place of those of the baby with its index, in
  // memory only: the file keeps what the baby query wrote. False for an unknown index.
  bool updateInMemory(const BabyInfo& baby);
  // Deletes the folder with the file and every avatar. The list keeps its babies until
  // the next reload or save.
  void removeCache();

 private:
  std::vector<BabyInfo> readFile() const;  // under mutex_

  mutable std::mutex mutex_;
  std::vector<BabyInfo> babys_;
};

// The name of a baby's avatar file: the name followed by ".png". A name is stored by
// the server and typed by people, so it must not reach outside the folder: "/" and NUL
// become "_", and so does each leading "."; an unset or empty name gives "_.png". A
// second baby of the same name gets "-2" (then "-3"...) before ".png" when saved, so
// each keeps its own picture; the entry records which file is whose.
std::string avatarFileName(const Text& name);

// Largest avatar file read back (bytes); a bigger file is taken as no picture.
inline constexpr std::uintmax_t kMaxAvatarFileBytes = 8u * 1024u * 1024u;

}  // namespace kv::model
