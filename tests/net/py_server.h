// A Python server script the test wrote, run by Debian's interpreter (its
// packages are the ones installed) as a child of the test: it prints the
// port it listens on as its first line, and is stopped when this goes.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

struct PyServerProcess {
  pid_t pid = -1;
  int port = 0;
  explicit PyServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<char*> argv = {const_cast<char*>("python3")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    if (in && std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
  }
  ~PyServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  PyServerProcess(const PyServerProcess&) = delete;
  PyServerProcess& operator=(const PyServerProcess&) = delete;
};
