// The platform queries of kwyplay: one subcommand after the login options,
// its lines written to `out`, exit status 0 or 1 (with "kwyplay: SUBCOMMAND:
// CODE (meaning)" on standard error).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kwyplay {

struct SubcommandArgs {
    std::string name;               // "tree", "groups", "streams", "search", "gps"
    std::vector<std::string> args;  // what follows the name
    std::string puid;               // --puid, or empty
    int index = -1;                 // --index, or -1
};

// Whether the subcommand and its arguments are well formed (usage error otherwise).
bool SubcommandIsValid(const SubcommandArgs& a);

// Runs a well-formed subcommand on a logged-in SDK.
int RunSubcommand(const SubcommandArgs& a, FILE* out);

// "kwyplay: WHAT: CODE (meaning)" on standard error; returns 1.
int Fail(const std::string& what, int32_t code);

}  // namespace kwyplay
