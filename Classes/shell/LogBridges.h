// The logs of the C base, the message channel and the video platform SDK, bridged into
// platform's log: every line is masked there and goes to the one log a user sends, with
// its level kept.
//
//   C base (XXprintf and its levels)   tag "MOS": XX and IM info, EX and UC warning,
//                                      CR error, levels registered by name debug
//   message channel (llMC_Log)         tag "MC": failure error, progress debug,
//                                      dropped or unusual traffic warning
//   SDK request and response trace     tag "SDK", debug; only when asked for
//
// The channel writes each line both to its callback and to the C base's log; the copy
// reaching the C base's bridge is dropped there, so each line arrives once, at the
// channel's level.
#pragma once

namespace kv::shell {

// Installs the bridges, process-wide. `sdkTrace` also bridges the SDK's request and
// response trace, which is off by default. Installing again replaces nothing but the
// trace choice.
void installLogBridges(bool sdkTrace = false);
// Removes them: the C base's lines are dropped again, the channel's and the SDK's stay
// with their own outputs.
void removeLogBridges();

} // namespace kv::shell
