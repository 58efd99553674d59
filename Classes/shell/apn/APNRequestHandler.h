// What the local profile server answers. Its addresses begin with a random token made
// for each run of the process ("/<token>/..."), which only this application hands out (in
// the address it opens and in the list page), so another local user on 127.0.0.1 cannot
// fetch the profiles and the passwords in them. Under it, it serves exactly two kinds of
// file of the documents folder, each read without following a symbolic link: the list
// page "/<token>/index.htm" and "/<token>/configs/<UUID>.mobileconfig" for the canonical
// UUID of a current entry. Every other path (the entries' passwords in "APNs.plist", the
// chats, babies, snapshots and recordings, any path without the token) is answered 404
// with a body that names no path, and methods other than GET and HEAD 405.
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
    // `token`: the first path segment of every address served (not empty).
    APNRequestHandler(std::filesystem::path documentRoot, std::string token);

    // The UUIDs whose profiles may be served (main thread).
    void setServedUUIDs(std::set<std::string> uuids);
    std::set<std::string> servedUUIDs() const;

    // Runs on the server's thread.
    net::HttpResponse answer(const net::HttpRequest& request) const;

private:
    std::filesystem::path m_root;
    std::string m_token;
    mutable std::mutex m_mutex; // guards m_served; nothing else is locked while it is held
    std::set<std::string> m_served;
};

} // namespace kv::shell
