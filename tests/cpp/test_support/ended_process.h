// The id of a process that has ended: a writer's id that names no running
// process, for the sweeps that tell an abandoned file by its writer's id.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hx::test {

// Forks a child that exits at once and reaps it.
inline pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace hx::test
