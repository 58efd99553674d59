// kv-standin-comments [--port N] [--ping-interval MS] [--ping-timeout MS]
//                     [--comments FILE.json] [--user INDEX:NAME[:PHOTO_URL]]...
// Serves until SIGINT or SIGTERM; prints its port on standard output first.
// FILE.json: {CAMERA_INDEX: [comment objects]}.
#include "Standin/CommentServer/CommentServer.h"
#include "Standin/Common/ProgramMain.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: kv-standin-comments [--port N] [--ping-interval MS] [--ping-timeout MS]\n"
                         "                           [--comments FILE.json] [--user INDEX:NAME[:PHOTO_URL]]...\n");
    return 2;
}

// Accepts only a whole decimal number from 1 to 3600000 (one hour). For "250ms", strtol stops at
// 'm', so it fails; empty text, zero and negatives fail too, and out is left unchanged.
bool parseMs(const char* text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 3600 * 1000)
        return false;
    out = std::chrono::milliseconds(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = 0;
    standin::CommentServer::Options options;
    std::string commentsFile;
    std::vector<std::string> users;
    // Every option takes a value: a pair at a time.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        // An option given without a value after it, such as a lone trailing "--port", is a usage
        // error.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return usage();
        if (a == "--port") {
            if (!standin::parsePort(value, port))
                return usage();
        } else if (a == "--ping-interval") {
            if (!parseMs(value, options.pingInterval))
                return usage();
        } else if (a == "--ping-timeout") {
            if (!parseMs(value, options.pingTimeout))
                return usage();
        } else if (a == "--comments") {
            commentsFile = value;
        } else if (a == "--user") {
            users.push_back(value);
        } else {
            return usage();
        }
    }
    const sigset_t signals = standin::blockStopSignals();
    standin::CommentServer server(options);
    if (!commentsFile.empty()) {
        std::ifstream in(commentsFile);
        // Parsing runs with exceptions off, so a missing file or malformed JSON gives a discarded
        // value instead of a throw; both end with status 1.
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded() || !server.loadComments(doc)) {
            std::fprintf(stderr, "kv-standin-comments: %s is not {CAMERA_INDEX: [comments]}\n", commentsFile.c_str());
            return 1;
        }
    }
    for (const std::string& u : users) {
        // Splits at the first two colons. "7:Ann:a:b" gives index "7", name "Ann" and photo "a:b";
        // "7:Ann" gives an empty photo; no colon is a usage error.
        const std::size_t c1 = u.find(':');
        if (c1 == std::string::npos)
            return usage();
        const std::size_t c2 = u.find(':', c1 + 1);
        server.setUser(u.substr(0, c1), u.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1),
                       c2 == std::string::npos ? "" : u.substr(c2 + 1));
    }
    if (!server.start(port)) {
        std::fprintf(stderr, "kv-standin-comments: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // The port is printed only after start() succeeds, so with port 0 the caller reads the real
    // port. The flush pushes it out before the process blocks waiting for a signal.
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    standin::waitForStopSignal(signals);
    server.stop();
    return 0;
}
