// What the local profile server answers. It serves exactly two kinds of file of the
// documents folder, each read without following a symbolic link: the list page
// "/index.htm" and "/configs/<UUID>.mobileconfig" for the canonical UUID of a current
// entry. Everything else of the folder (the entries' passwords in "APNs.plist", the
// chats, babies, snapshots and recordings) is answered 404 with a body that names no
// path, and methods other than GET and HEAD 405.
#pragma once

#include "Platform/Net/HttpServer.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace kv::shell {

inline constexpr const char* kIndexContentType = "text/html; charset=utf-8";
// The content type the phone's browser hands to the profile installer.
inline constexpr const char* kProfileContentType = "application/x-apple-aspen-config";
// Largest file the server reads; profiles and the page are a few kilobytes.
inline constexpr std::size_t kMaxServedFileBytes = 1024 * 1024;

class APNRequestHandler {
public:
    explicit APNRequestHandler(std::filesystem::path documentRoot);

    // The UUIDs whose profiles may be served (main thread).
    void setServedUUIDs(std::set<std::string> uuids);
    std::set<std::string> servedUUIDs() const;

    // Runs on the server's thread.
    net::HttpResponse answer(const net::HttpRequest& request) const;

private:
    std::filesystem::path m_root;
    mutable std::mutex m_mutex; // guards m_served; nothing else is locked while it is held
    std::set<std::string> m_served;
};

} // namespace kv::shell
