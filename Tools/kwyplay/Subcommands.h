// The platform queries of kwyplay: one subcommand after the login options,
// its lines written to `out`, exit status 0 or 1 (with "kwyplay: SUBCOMMAND:
// CODE (meaning)" on standard error).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KWYLib/Classes/PUResourceInfo.h"

namespace kwyplay {

struct SubcommandArgs {
    std::string name;               // "tree", "groups", "streams", "search", "gps", "download", "replay", "preset"
    std::vector<std::string> args;  // what follows the name
    std::string puid;               // --puid, or empty
    int index = -1;                 // --index, or -1
    bool cefs = false;              // --cefs
    long frames = -1;               // --frames (replay), or -1
    std::string outDir;             // --out (replay), or empty
    const sigset_t* stop = nullptr;  // the signals that stop a download (blocked, waited for)
};

// Whether the subcommand and its arguments are well formed (usage error otherwise).
bool SubcommandIsValid(const SubcommandArgs& a);

// Runs a well-formed subcommand on a logged-in SDK.
int RunSubcommand(const SubcommandArgs& a, FILE* out);

// Seconds since 1970 as the command line gives them (decimal, 32 bits).
bool ParseSeconds(const std::string& text, uint32_t& out);
// A node of the caller's for --puid and --index with the type word.
omtx2_sdk::TPUResourceInfo Node(const SubcommandArgs& a, const char* type);
// Reads the root domain's PUs (where the storage unit is listed).
int ReadRootDomain();
// "-" for an empty text.
std::string OrDash(const std::string& s);

// "kwyplay: WHAT: CODE (meaning)" on standard error; returns 1.
int Fail(const std::string& what, int32_t code);

}  // namespace kwyplay
