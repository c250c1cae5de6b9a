/*
 * Each run gets its own temporary directory holding three files that become the child's standard
 * input, output and error. The input is written before the spawn, and the outputs are read only
 * after the wait, when the child has finished writing. The directory goes away when the run
 * returns or throws.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace connector::host::testing {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Output goes to files, not pipes: the child may write more than a pipe holds before the
// parent reads, and files need no reading loop.
struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzhost.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

}  // namespace

HostRun runHost(const std::vector<std::string>& arguments, const std::string& input) {
  return runHostAt(QZ_TEST_HOST, arguments, input);
}

HostRun runHostAt(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input) {
  Scratch scratch;
  const auto in = scratch.dir / "in";
  const auto out = scratch.dir / "out";
  const auto err = scratch.dir / "err";
  // The temporary stream closes at the end of this statement, which flushes the input before the
  // child opens it.
  std::ofstream(in) << input;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvp;
  for (std::string& a : argv) {
    // These pointers refer into argv's strings, so argv must stay unchanged until the spawn.
    argvp.push_back(a.data());
  }
  argvp.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // The 12 characters include the '=', so a variable such as QZ_LOG_MASK_X is kept.
    if (std::strncmp(*e, "QZ_LOG_MASK=", 12) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);

  pid_t child = 0;
  const int spawned = posix_spawn(&child, argvp[0], &files, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno.
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  }
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  HostRun run;
  // A child killed by signal 9 gives 128 + 9 = 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

}  // namespace connector::host::testing
