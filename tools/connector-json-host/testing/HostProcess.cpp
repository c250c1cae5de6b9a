/*
 * Starts a program with fork and execve and gathers what it leaves behind. The public functions
 * only choose the program and fill in ChildStreams, then call run, which opens the files and
 * builds the argument and environment arrays, forks, waits for the child and reads its output
 * back. The scratch folder lives in run's frame, so it outlasts both the child and the reading.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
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

namespace connector::host {

namespace {

// A file that was never created reads as an empty string, as standard output does when it was
// closed.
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
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

int openOrThrow(const std::string& path, int flags) {
  // The copies dup2 makes on 0, 1 and 2 do not inherit close-on-exec and survive execve, while
  // this descriptor closes there.
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  }
  return descriptor;
}

// Between fork and exec only async-signal-safe calls: the test may run threads.
[[noreturn]] void becomeChild(int in, int out, int err, const ChildStreams& streams, char** argv,
                              char** envp) {
  const long openFileLimit = streams.openFileLimit;
  if (dup2(in, 0) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  if (out >= 0 ? dup2(out, 1) < 0 : close(1) < 0) {
    _exit(126);
  }
  if (openFileLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(openFileLimit), static_cast<rlim_t>(openFileLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      _exit(126);
    }
  }
  if (streams.userId >= 0) {
    const auto id = static_cast<uid_t>(streams.userId);
    // Groups go first: once setuid has given up root, the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      _exit(126);
    }
  }
  // This returns only on failure. The parent then sees an ordinary exit status, 127 here or 126
  // when an earlier step failed, not an exception.
  execve(argv[0], argv, envp);
  _exit(127);
}

HostRun run(const std::string& program, const std::vector<std::string>& arguments,
            const ChildStreams& streams) {
  Scratch scratch;
  const auto inPath = scratch.dir / "in";
  const auto outPath = scratch.dir / "out";
  const auto errPath = scratch.dir / "err";
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the file is opened for reading.
  std::ofstream(inPath) << streams.input;

  int in = streams.inputDescriptor;
  if (in < 0) {
    in = openOrThrow(streams.inputPath.empty() ? inPath.string() : streams.inputPath, O_RDONLY);
  }
  // A given descriptor wins over closeOutput and outputPath. With closeOutput and no descriptor,
  // out stays negative, which tells becomeChild to close descriptor 1.
  int out = streams.outputDescriptor;
  if (out < 0 && !streams.closeOutput) {
    out = openOrThrow(streams.outputPath.empty() ? outPath.string() : streams.outputPath,
                      O_WRONLY | O_CREAT | O_TRUNC);
  }
  const int err = openOrThrow(errPath.string(), O_WRONLY | O_CREAT | O_TRUNC);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into argv's strings, so argv must stay unchanged from here on. Both arrays are
  // built before the fork because allocating memory is not async-signal-safe.
  std::vector<char*> argvp;
  for (std::string& a : argv) {
    argvp.push_back(a.data());
  }
  argvp.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // The 12 characters compared include the equals sign, so a variable whose name merely begins
    // with QZ_LOG_MASK is kept.
    if (std::strncmp(*e, "QZ_LOG_MASK=", 12) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    becomeChild(in, out, err, streams, argvp.data(), envp.data());
  }
  // Saved at once, since the close calls below may overwrite errno.
  const int forkError = errno;
  if (in != streams.inputDescriptor) {
    close(in);
  }
  if (out >= 0 && out != streams.outputDescriptor) {
    close(out);
  }
  close(err);
  if (child < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(forkError));
  }
  int wstatus = 0;
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  HostRun result;
  // A child killed by SIGSEGV, signal 11, gives 139.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = streams.outputPath.empty() && streams.outputDescriptor < 0 ? readFile(outPath) : "";
  result.err = readFile(errPath);
  return result;
}

}  // namespace

HostRun runHost(const std::vector<std::string>& arguments, const std::string& input) {
  return runHostAt(QZ_TEST_HOST, arguments, input);
}

HostRun runHostAt(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input) {
  ChildStreams streams;
  streams.input = input;
  return run(program, arguments, streams);
}

HostRun runHostWith(const std::vector<std::string>& arguments, const ChildStreams& streams) {
  return run(QZ_TEST_HOST, arguments, streams);
}

}  // namespace connector::host
