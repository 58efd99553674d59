// What the local profile server answers. Its addresses begin with a random token made
// for each run of the process ("/<token>/..."), which only this application hands out (in
// the list page, a file of its own user), so another local user on 127.0.0.1 cannot
// fetch the profiles and the passwords in them. Under it, it serves exactly two kinds of
// file of the documents folder, each read without following a symbolic link: the list
// page "/<token>/index.htm" and "/<token>/configs/<UUID>.mobileconfig" for the canonical
// UUID of a current entry. Every other path (the entries' passwords in "APNs.plist", the
// chats, babies, snapshots and recordings, any path without the token or a secret below)
// is answered 404 with a body that names no path, and methods other than GET and HEAD 405.
//
// The address "安装" opens goes to the desktop's browser on its command line, which every
// local user can read for as long as the browser runs: it carries no run token but a
// secret of its own, "/<secret>/configs/<UUID>.mobileconfig", good for that profile alone,
// for one download (a GET) and until its time is up (the replaceable clock).
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Net/HttpServer.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

    // `secret` (not empty) fetches the profile of `uuid` once, before `expires` (main
    // thread). Secrets whose time is up are forgotten here.
    void addOneTimeSecret(std::string secret, std::string uuid, platform::Clock::TimePoint expires);

    // Runs on the server's thread.
    net::HttpResponse answer(const net::HttpRequest& request) const;

    // Secrets kept at most: one is made at each "安装", and an unused one is no use once
    // its time is up; past this the oldest goes.
    static constexpr std::size_t kMaxOneTimeSecrets = 32;

private:
    struct OneTimeSecret {
        std::string secret;
        std::string uuid;
        platform::Clock::TimePoint expires;
    };
    // The UUID of a profile path "/configs/<UUID>.mobileconfig", or none.
    static std::optional<std::string> profileUUID(const std::string& path);
    net::HttpResponse profile(const std::string& uuid) const;
    net::HttpResponse answerOneTime(const std::string& method, const std::string& secret,
                                    const std::string& path) const;

    std::filesystem::path m_root;
    std::string m_token;
    // Guards m_served and m_oneTime; nothing else is locked while it is held.
    mutable std::mutex m_mutex;
    std::set<std::string> m_served;
    mutable std::vector<OneTimeSecret> m_oneTime; // a download uses its secret up
};

} // namespace kv::shell
