// Runs the kvcli program with arguments and captures its standard output.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kvclitest {

// status is the child's exit code, or stays -1 when the spawn fails or the child ends by a signal;
// out holds every byte the child wrote to standard output.
struct CliRun {
  int status = -1;
  std::string out;
};

inline CliRun runKvcli(const std::vector<std::string>& args) {
  std::vector<std::string> all = {KVCLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into the strings of all, which outlive the spawn; argv ends with the null
  // pointer that posix_spawn requires.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  CliRun run;
  if (posix_spawn(&pid, KVCLI_PATH, &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent has closed its write end, so read returns 0 only after the child closes its output.
  // Reading everything before waitpid keeps a full pipe from stalling the child.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kvclitest
