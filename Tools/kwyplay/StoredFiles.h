// kwyplay's stored files: finding them as `search` does, downloading one
// (`download`), and checking a recording (`replay`: its replay description,
// the download, and its pictures decoded by the SDK's H.264 decoder).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "KWYLib/Classes/Search/CCSearch.h"
#include "Tools/kwyplay/Subcommands.h"

namespace kwyplay {

// The files of a camera for a search kind: kinds 0 and 1 from the platform,
// 2 and 3 from the device (with a.cefs the CEFS lists, asked again until
// 16465, until a call adds no file or moves the start no further). The
// last search result.
int FindFiles(const SubcommandArgs& a, int kind, std::vector<omtx2_sdk::_TPUResFileInfo>& results);

// The path a file is known by: a CEFS file by its own path, the others by
// path and name.
std::string StoredPath(const omtx2_sdk::_TPUResFileInfo& entry, const omtx2_sdk::_TStorageFileInfo& file);

// A file name from the storage made safe to create inside a folder: its
// last path part, characters other than letters, digits, ".", "_" and "-"
// replaced by "_", leading dots dropped; "recording" when nothing is left.
std::string LocalName(const std::string& peerName);

int Download(const SubcommandArgs& a, FILE* out);
int Replay(const SubcommandArgs& a, FILE* out);

}  // namespace kwyplay
