// A host carrying thousands of bundles (startup/: generated, each with a static initializer, five
// message types and real handlers registered in Activate), in the two deferred forms and eager:
// "deferred" components have no reference and reach the serializer through their bundle context
// (connector::json::TypeRegistration), "referenced" ones have it injected through a reference.
// - ready/<form>/<N>: in-process, from the framework's creation to N deferred bundles started
//   with their placeholders registered (framework, Declarative Services, the JSON bundle, every
//   bundle installed and started), the work that install/<N> is compared against; its
//   per_bundle_ms counter compares sizes.
// - host/<variant>/<N>: whole connector-json-host processes with N bundles. The time is how long
//   the process takes to be ready: the above plus starting the process (exec, dynamic linking,
//   the host's own libraries) and the host's table of deferred components; counters give the
//   first message's latency, the per-message cost of `convert` once the type is loaded, peak
//   RSS, the libraries mapped and the time to stop.
// - install/<N>: installing the N bundle libraries alone into a started framework, in-process.
// - first_use/<form>/<N>: in-process, the first message of a deferred type with N deferred
//   bundles installed, its library loaded for the first time.
//
// Readiness is observed from outside, without relying on log formats: the host reads its input
// only once it is ready, and its first input line is not JSON, which it reports on stderr at
// once without touching the serializer.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <Poco/JSON/Object.h>
#include <benchmark/benchmark.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <connector/json/JsonSerializer.h>
#include <foundation/cppmicroservices/Framework.h>

#include "ratio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStartupDir = QZ_STARTUP_DIR;
constexpr int kBundles = QZ_STARTUP_BUNDLES;
constexpr int kEagerBundles = QZ_STARTUP_EAGER_BUNDLES;
// Host runs that stop answering are given up after this long, so a broken build cannot hang
// `make bench`.
constexpr std::chrono::seconds kHostTimeout(120);
// How long, at least, the per-message figure is measured over.
constexpr std::chrono::milliseconds kConvertTime(250);

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string bundleName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "qzb_%05d", index);
  return name;
}

// The plug-in folders of a host with the first n bundles of a variant (see startup/CMakeLists.txt):
// folder a holds bundle 1, b up to 100, c up to 500, d up to 1000, e up to 2000.
std::vector<std::string> pluginFolders(const std::string& variant, int n) {
  const std::string base = std::string(kStartupDir) + "/" + variant + "/";
  std::vector<std::string> folders{std::string(kStartupDir) + "/json"};
  const char* const groups[] = {"a", "b", "c", "d", "e"};
  const int firstOf[] = {1, 2, 101, 501, 1001};
  for (int group = 0; group < 5 && firstOf[group] <= n; ++group) {
    folders.push_back(base + groups[group]);
  }
  return folders;
}

std::vector<std::string> bundleFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".so") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Counts so that a host with another number of bundles than asked for is caught, not measured.
std::vector<std::string> bundleLibraries(const std::string& variant, int n) {
  std::vector<std::string> files;
  const std::vector<std::string> folders = pluginFolders(variant, n);
  for (auto it = folders.begin() + 1; it != folders.end(); ++it) {
    for (std::string& file : bundleFiles(*it)) {
      files.push_back(std::move(file));
    }
  }
  if (static_cast<int>(files.size()) != n) {
    throw std::runtime_error("expected " + std::to_string(n) + " " + variant + " bundles under " +
                             kStartupDir + ", found " + std::to_string(files.size()));
  }
  return files;
}

std::string recordDocument(int bundle, int sequence) {
  return "{\"type\":\"bench/" + bundleName(bundle) +
         "/record0\",\"value\":{\"source\":\"boiler-temperature-7\",\"unit\":\"celsius\","
         "\"value\":71.25,\"sequence\":" +
         std::to_string(sequence) + "}}";
}

// One child process with its three standard streams on pipes, driven by pump().
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) {
      throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The host's default severities: a debug mask in the caller's environment would time
      // the log sink instead.
      unsetenv("QZ_LOG_MASK");
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input = in[1];
    output = out[0];
    errors = err[0];
    fcntl(input, F_SETFL, O_NONBLOCK);
  }

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  ~HostProcess() {
    closeInput();
    if (output >= 0) {
      close(output);
    }
    if (errors >= 0) {
      close(errors);
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void send(const std::string& text) { pending += text; }

  void closeInput() {
    if (input >= 0) {
      close(input);
      input = -1;
    }
  }

  // Writes what is pending and reads both output streams until `done` holds; throws when the
  // host ends or stops answering first.
  void pumpUntil(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + kHostTimeout;
    while (!done()) {
      if (output < 0 && errors < 0) {
        throw std::runtime_error("the host ended early; its stderr:\n" + errorText);
      }
      pollOnce(deadline);
    }
  }

  // Reads to the end of both streams and reaps the process; returns its exit status.
  int wait() {
    closeInput();
    const Clock::time_point deadline = Clock::now() + kHostTimeout;
    while (output >= 0 || errors >= 0) {
      pollOnce(deadline);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A line of /proc/<pid>/status, in KiB ("VmHWM", "VmRSS").
  double statusKiB(const std::string& key) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, key.size() + 1, key + ":") == 0) {
        return std::strtod(line.c_str() + key.size() + 1, nullptr);
      }
    }
    throw std::runtime_error("no " + key + " in /proc/" + std::to_string(pid) + "/status");
  }

  // Distinct shared libraries in the process's address space.
  int librariesMapped() const {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
      const std::size_t path = line.find('/');
      if (path == std::string::npos) {
        continue;
      }
      const std::string file = line.substr(path);
      const std::string name = fs::path(file).filename().string();
      if (name.size() > 3 && (name.find(".so.") != std::string::npos ||
                              name.compare(name.size() - 3, 3, ".so") == 0)) {
        libraries.insert(file);
      }
    }
    return static_cast<int>(libraries.size());
  }

  pid_t pid = -1;
  std::size_t converted = 0;             // messages converted: their "  back: " lines
  std::vector<std::string> activations;  // "line N: activated ..." lines of stdout
  std::vector<std::string> errLines;
  std::string errorText;

 private:
  void pollOnce(Clock::time_point deadline) {
    pollfd fds[3];
    nfds_t count = 0;
    const bool writing = input >= 0 && written < pending.size();
    if (writing) {
      fds[count++] = {input, POLLOUT, 0};
    }
    if (output >= 0) {
      fds[count++] = {output, POLLIN, 0};
    }
    if (errors >= 0) {
      fds[count++] = {errors, POLLIN, 0};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("the host did not answer within " +
                               std::to_string(kHostTimeout.count()) + " s");
    }
    const int ready = poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (fds[i].fd == input) {
        const ssize_t n = write(input, pending.data() + written, pending.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == pending.size()) {
            pending.clear();
            written = 0;
          }
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          closeInput();  // the host closed its end; what it says next tells why
        }
      } else {
        const bool isOutput = fds[i].fd == output;
        read(isOutput ? output : errors, isOutput ? outBuffer : errBuffer, isOutput);
      }
    }
  }

  void read(int& fd, std::string& buffer, bool isOutput) {
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      return;
    }
    if (n <= 0) {
      if (!buffer.empty()) {
        take(buffer, isOutput);
      }
      close(fd);
      fd = -1;
      return;
    }
    if (!isOutput) {
      errorText.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      take(buffer.substr(start, end - start), isOutput);
    }
    buffer.erase(0, start);
  }

  // Standard output runs to tens of thousands of lines; only what the driver asks about is kept.
  void take(const std::string& line, bool isOutput) {
    if (!isOutput) {
      errLines.push_back(line);
    } else if (line.rfind("  back: ", 0) == 0) {
      ++converted;
    } else if (line.find(": activated ") != std::string::npos) {
      activations.push_back(line);
    }
  }

  int input = -1;
  int output = -1;
  int errors = -1;
  std::string pending;
  std::size_t written = 0;
  std::string outBuffer;
  std::string errBuffer;
};

std::size_t countPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

struct HostFigures {
  double readySeconds = 0;
  double firstMessageMs = 0;
  double messageMs = 0;
  double peakRssMiB = 0;
  double libraries = 0;
  double stopMs = 0;
};

// One host process with n bundles: ready, the first message of the last bundle's first type, as
// many more of that type as fit in kConvertTime, then the end of its input and its exit.
HostFigures runHost(const std::string& variant, int n) {
  // Only the bench's own folders: the build's plug-in folder holds the examples too.
  std::vector<std::string> args{QZ_STARTUP_HOST, "--no-default-plugins"};
  for (const std::string& folder : pluginFolders(variant, n)) {
    args.push_back("--plugins");
    args.push_back(folder);
  }
  args.push_back("convert");

  HostFigures figures;
  const Clock::time_point start = Clock::now();
  HostProcess host(args);
  host.send("not a message\n");
  host.pumpUntil([&] { return countPrefixed(host.errLines, "connector-json-host: line 1:") == 1; });
  figures.readySeconds = secondsSince(start);
  if (host.errLines.size() != 1) {
    throw std::runtime_error("the host had problems starting:\n" + host.errorText);
  }
  figures.libraries = host.librariesMapped();

  // Every converted message ends with its "  back: " line on stdout.
  std::size_t sent = 0;
  const auto sendRecords = [&](std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
      lines += recordDocument(n, static_cast<int>(++sent)) + "\n";
    }
    host.send(lines);
    host.pumpUntil([&] { return host.converted == sent || host.errLines.size() > 1; });
    if (host.errLines.size() > 1) {
      throw std::runtime_error("the host did not convert a record:\n" + host.errorText);
    }
  };
  const Clock::time_point first = Clock::now();
  sendRecords(1);
  figures.firstMessageMs = secondsSince(first) * 1e3;
  const Clock::time_point converting = Clock::now();
  std::size_t batch = 8;
  std::size_t converted = 0;
  while (Clock::now() - converting < kConvertTime || converted < 16) {
    sendRecords(batch);
    converted += batch;
    batch = std::min<std::size_t>(batch * 2, 256);
  }
  figures.messageMs = secondsSince(converting) * 1e3 / static_cast<double>(converted);
  figures.peakRssMiB = host.statusKiB("VmHWM") / 1024;

  const Clock::time_point stopping = Clock::now();
  const int status = host.wait();
  figures.stopMs = secondsSince(stopping) * 1e3;
  // The first line is not a message, so "some failed" is the expected outcome.
  if (status != 1 || host.errLines.size() != 2) {
    throw std::runtime_error("the host ended with status " + std::to_string(status) +
                             "; its stderr:\n" + host.errorText);
  }
  // Checked at the end, as the host may name an activation after the message that caused it.
  const std::size_t expected = variant == "eager" ? 0 : 1;
  if (host.activations.size() != expected) {
    throw std::runtime_error("the " + variant + " host reported " +
                             std::to_string(host.activations.size()) + " activations, expected " +
                             std::to_string(expected));
  }
  return figures;
}

void BM_Host(benchmark::State& state, const std::string& variant) {
  const int n = static_cast<int>(state.range(0));
  HostFigures sum;
  try {
    bundleLibraries(variant, n);
    for (auto _ : state) {
      const HostFigures run = runHost(variant, n);
      state.SetIterationTime(run.readySeconds);
      sum.readySeconds += run.readySeconds;
      sum.firstMessageMs += run.firstMessageMs;
      sum.messageMs += run.messageMs;
      sum.peakRssMiB += run.peakRssMiB;
      sum.libraries += run.libraries;
      sum.stopMs += run.stopMs;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto average = [](double value) {
    return benchmark::Counter(value, benchmark::Counter::kAvgIterations);
  };
  state.counters["ready_ms"] = average(sum.readySeconds * 1e3);
  state.counters["first_message_ms"] = average(sum.firstMessageMs);
  state.counters["message_ms"] = average(sum.messageMs);
  state.counters["peak_rss_mib"] = average(sum.peakRssMiB);
  state.counters["libraries"] = average(sum.libraries);
  state.counters["stop_ms"] = average(sum.stopMs);
}

// A host is measured from a fresh process's heap. Without this, what one round's teardown freed
// (hundreds of thousands of small blocks) is merged by the allocator at the next round's first
// large allocation, inside the timed part: a cost of the previous round that no real start pays.
// One large allocation does that merge here, untimed, and keeps the pages (unlike malloc_trim).
void settleHeap() {
  void* large = std::malloc(std::size_t{1} << 16);
  benchmark::DoNotOptimize(large);
  std::free(large);
}

// Installing alone: a started framework without Declarative Services, the n libraries, nothing
// started.
void BM_Install(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> files;
  try {
    files = bundleLibraries("deferred", n);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    cppmicroservices::FrameworkFactory factory;
    cppmicroservices::Framework framework = factory.NewFramework();
    framework.Start();
    cppmicroservices::BundleContext context = framework.GetBundleContext();
    std::size_t installed = 0;
    settleHeap();
    const Clock::time_point start = Clock::now();
    for (const std::string& file : files) {
      installed += context.InstallBundles(file).size();
    }
    state.SetIterationTime(secondsSince(start));
    framework.Stop();
    framework.WaitForStop(std::chrono::milliseconds::zero());
    if (installed != files.size()) {
      state.SkipWithError("a library did not install as one bundle");
      return;
    }
  }
}

// RTLD_NOLOAD only looks; the handle it returns holds a reference that must be given back.
bool libraryLoaded(const std::string& file) {
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

// A framework set up as connector-json-host sets it up, in this process.
class InProcessHost {
 public:
  InProcessHost() {
    cppmicroservices::FrameworkFactory factory;
    framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    try {
      for (cppmicroservices::Bundle& bundle :
           context().InstallBundles(QZ_STARTUP_DECLARATIVE_SERVICES)) {
        bundle.Start();
      }
      for (const std::string& file : bundleFiles(std::string(kStartupDir) + "/json")) {
        installAndStart(file);
      }
      const auto reference = context().GetServiceReference<connector::json::JsonSerializer>();
      if (reference) {
        serializer = context().GetService(reference);
      }
      if (!serializer) {
        throw std::runtime_error("no JSON serializer service");
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // The next benchmark brings up a framework of its own; this one must be gone by then.
  ~InProcessHost() { stop(); }

  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  cppmicroservices::BundleContext context() const { return framework->GetBundleContext(); }

  cppmicroservices::Bundle installAndStart(const std::string& file) {
    std::vector<cppmicroservices::Bundle> bundles = context().InstallBundles(file);
    if (bundles.size() != 1) {
      throw std::runtime_error(file + " did not install as one bundle");
    }
    bundles.front().Start();
    return bundles.front();
  }

  std::shared_ptr<connector::json::JsonSerializer> serializer;

 private:
  void stop() noexcept {
    serializer.reset();
    try {
      framework->Stop();
      framework->WaitForStop(std::chrono::milliseconds::zero());
    } catch (...) {
      // Stopping is all that is left to do; a failure here has nothing to add to the figures.
    }
    foundation::cppmicroservices::clearFramework();
  }

  std::shared_ptr<cppmicroservices::Framework> framework;
};

// The names bundle `index` declares (startup/manifest-deferred.json.in).
std::vector<std::string> declaredNames(int index) {
  std::vector<std::string> names;
  for (int type = 0; type < 5; ++type) {
    names.push_back("bench/" + bundleName(index) + "/record" + std::to_string(type));
  }
  return names;
}

// Ready in-process: from the framework's creation until every bundle of n is started and its
// placeholders are registered, as the issue defines it; no process, no host program around it.
// The placeholders are registered while each bundle starts (Declarative Services registers its
// service, the loader hears of it), so they are checked once the time is taken; a name missing
// then would mean that this figure stopped too early, and fails the run.
void BM_Ready(benchmark::State& state, const std::string& form) {
  const int n = static_cast<int>(state.range(0));
  try {
    const std::vector<std::string> files = bundleLibraries(form, n);
    // Where the time goes: installing the libraries, which install/<N> measures alone, and
    // starting them, which is what deferred loading adds.
    double installSeconds = 0;
    double startSeconds = 0;
    double readySeconds = 0;
    for (auto _ : state) {
      settleHeap();
      const Clock::time_point start = Clock::now();
      InProcessHost host;
      for (const std::string& file : files) {
        const Clock::time_point installing = Clock::now();
        std::vector<cppmicroservices::Bundle> bundles = host.context().InstallBundles(file);
        const Clock::time_point starting = Clock::now();
        if (bundles.size() != 1) {
          throw std::runtime_error(file + " did not install as one bundle");
        }
        bundles.front().Start();
        startSeconds += secondsSince(starting);
        installSeconds += std::chrono::duration<double>(starting - installing).count();
      }
      state.SetIterationTime(secondsSince(start));
      readySeconds += secondsSince(start);
      // registerTypeIfNotRegistered refuses a name taken: by then, the placeholder.
      const connector::json::JsonSerializer::ToJson toJson =
          [](const std::unique_ptr<connector::Message>&) { return Poco::JSON::Object::Ptr(); };
      const connector::json::JsonSerializer::FromJson fromJson = [](Poco::JSON::Object::Ptr) {
        return std::unique_ptr<connector::Message>();
      };
      for (int index = 1; index <= n; ++index) {
        for (const std::string& name : declaredNames(index)) {
          if (host.serializer->registerTypeIfNotRegistered(name, "", toJson, fromJson)) {
            throw std::runtime_error("no placeholder for " + name + " once its bundle started");
          }
        }
      }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["install_ms"] = installSeconds * 1e3 / runs;
    state.counters["start_ms"] = startSeconds * 1e3 / runs;
    state.counters["per_bundle_ms"] = readySeconds * 1e3 / runs / n;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The first message of bundle 1's first type, with bundles 2..n deferred beside it. Each round
// installs a fresh copy of bundle 1 under a new path, so that its library is loaded for the first
// time, as at a real first use; the library stays mapped afterwards, like every loaded bundle's.
void BM_FirstUse(benchmark::State& state, const std::string& form) {
  const int n = static_cast<int>(state.range(0));
  std::error_code ignored;
  // Paths never used before in this process: the dynamic loader takes a path it has loaded
  // already for that library, even once the file is gone.
  static int runs = 0;
  const fs::path copies =
      fs::temp_directory_path() /
      ("qz-bench-startup-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
  try {
    const std::vector<std::string> files = bundleLibraries(form, n);
    InProcessHost host;
    for (auto it = files.begin() + 1; it != files.end(); ++it) {
      host.installAndStart(*it);
    }
    int round = 0;
    for (auto _ : state) {
      const fs::path copy = copies / std::to_string(round++) / fs::path(files.front()).filename();
      fs::create_directories(copy.parent_path());
      fs::copy_file(files.front(), copy);
      cppmicroservices::Bundle bundle = host.installAndStart(copy.string());
      Poco::JSON::Object::Ptr document = new Poco::JSON::Object;
      document->set("type", "bench/" + bundleName(1) + "/record0");
      Poco::JSON::Object::Ptr value = new Poco::JSON::Object;
      value->set("source", std::string("boiler-temperature-7"));
      value->set("value", 71.25);
      value->set("sequence", round);
      document->set("value", value);

      if (libraryLoaded(copy.string())) {
        throw std::runtime_error("bundle 1's library was loaded before its first message");
      }

      const Clock::time_point start = Clock::now();
      connector::json::JsonSerializer::MessagePtr message =
          host.serializer->deserialize(std::move(document));
      state.SetIterationTime(secondsSince(start));
      if (!message) {
        throw std::runtime_error("the first record of bundle 1 gave no message");
      }
      if (!libraryLoaded(copy.string())) {
        throw std::runtime_error("bundle 1's first message did not load its library");
      }
      message.reset();
      bundle.Uninstall();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  fs::remove_all(copies, ignored);
}

constexpr int kLarge = kBundles;
constexpr int kEagerLarge = kEagerBundles;
constexpr int kHostRuns = 3;
constexpr int kInstallRuns = 5;
constexpr int kFirstUses = 30;
// The sizes measured: 100 and 500, then up to every bundle generated.
constexpr int kSizes[] = {100, 500, 1000, 2000};
constexpr const char* kForms[] = {"deferred", "referenced"};

std::vector<int> sizesUpTo(int largest) {
  std::vector<int> sizes;
  for (const int n : kSizes) {
    if (n <= largest) {
      sizes.push_back(n);
    }
  }
  return sizes;
}

std::string hostRun(const std::string& variant, int n) {
  return "host/" + variant + "/" + std::to_string(n) + "/iterations:" + std::to_string(kHostRuns) +
         "/manual_time";
}

std::string installRun(int n) {
  return "install/" + std::to_string(n) + "/iterations:" + std::to_string(kInstallRuns) +
         "/manual_time";
}

std::string readyRun(const std::string& form, int n) {
  return "ready/" + form + "/" + std::to_string(n) + "/iterations:" + std::to_string(kInstallRuns) +
         "/manual_time";
}

std::string firstUseRun(const std::string& form, int n) {
  return "first_use/" + form + "/" + std::to_string(n) +
         "/iterations:" + std::to_string(kFirstUses) + "/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  // A host that dies while its input is being written must end the run, not the benchmark.
  signal(SIGPIPE, SIG_IGN);

  for (const std::string variant : {"deferred", "referenced", "eager"}) {
    auto* bench = benchmark::RegisterBenchmark(("host/" + variant).c_str(), BM_Host, variant);
    if (variant == "deferred") {
      bench->Arg(1);
    }
    for (const int n : sizesUpTo(variant == "eager" ? kEagerLarge : kLarge)) {
      bench->Arg(n);
    }
    bench->UseManualTime()->Iterations(kHostRuns)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("install", BM_Install)
      ->Arg(500)
      ->UseManualTime()
      ->Iterations(kInstallRuns)
      ->Unit(benchmark::kMillisecond);
  for (const std::string form : kForms) {
    auto* ready = benchmark::RegisterBenchmark(("ready/" + form).c_str(), BM_Ready, form);
    auto* firstUse = benchmark::RegisterBenchmark(("first_use/" + form).c_str(), BM_FirstUse, form);
    ready->Arg(1);
    firstUse->Arg(1);
    for (const int n : sizesUpTo(kLarge)) {
      ready->Arg(n);
      if (n != 100) {
        firstUse->Arg(n);
      }
    }
    ready->UseManualTime()->Iterations(kInstallRuns)->Unit(benchmark::kMillisecond);
    firstUse->UseManualTime()->Iterations(kFirstUses)->Unit(benchmark::kMillisecond);
  }

  const std::string large = std::to_string(kLarge);
  std::vector<qz::bench::Figure> figures;
  for (const std::string variant : {"deferred", "referenced", "eager"}) {
    for (const int n : sizesUpTo(variant == "eager" ? kEagerLarge : kLarge)) {
      const std::string suffix = "_" + std::to_string(n) + "_" + variant;
      const std::string run = hostRun(variant, n);
      figures.push_back({"host_ready" + suffix, run, "ready_ms", "ms"});
      figures.push_back({"peak_rss" + suffix, run, "peak_rss_mib", "MiB"});
      figures.push_back({"libraries_mapped" + suffix, run, "libraries"});
      figures.push_back({"first_message" + suffix, run, "first_message_ms", "ms"});
      figures.push_back({"convert_message" + suffix, run, "message_ms", "ms"});
      figures.push_back({"stop" + suffix, run, "stop_ms", "ms"});
    }
  }
  // The fixed part of the above: a host with one bundle.
  figures.push_back({"host_ready_1_deferred", hostRun("deferred", 1), "ready_ms", "ms"});
  figures.push_back({"convert_message_1_deferred", hostRun("deferred", 1), "message_ms", "ms"});
  for (const std::string form : kForms) {
    std::vector<int> sizes = sizesUpTo(kLarge);
    sizes.insert(sizes.begin(), 1);
    for (const int n : sizes) {
      const std::string suffix = "_" + std::to_string(n) + "_" + form;
      figures.push_back({"ready" + suffix, readyRun(form, n), "", "ms"});
      if (n != 100) {
        figures.push_back({"first_use" + suffix, firstUseRun(form, n), "", "ms"});
      }
    }
  }
  figures.push_back(
      {"ready_500_deferred_installing", readyRun("deferred", 500), "install_ms", "ms"});
  figures.push_back({"ready_500_deferred_starting", readyRun("deferred", 500), "start_ms", "ms"});
  figures.push_back({"install_500", installRun(500), "", "ms"});

  return qz::bench::runWithRatios(
      argc, argv,
      {{"ready_500_deferred/install_500", readyRun("deferred", 500), installRun(500), "<=", 1.35},
       {"ready_" + large + "/ready_500 per bundle", readyRun("deferred", kLarge),
        readyRun("deferred", 500), "<=", 1.3, "per_bundle_ms"},
       {"first_use_" + large + "/first_use_1", firstUseRun("deferred", kLarge),
        firstUseRun("deferred", 1), "<=", 1.5},
       {"convert_message_" + large + "/convert_message_1", hostRun("deferred", kLarge),
        hostRun("deferred", 1), "<=", 1.2, "message_ms"}},
      figures);
}
