#pragma once
// The bundle checker: what can be seen wrong with a bundle library without loading it, so that
// no code of it runs. It reads the library's embedded manifest with the framework subset's own
// archive reader (the same bytes, the same JSON rules as installing it) and the library's
// dynamic symbol table and needed libraries with ElfImage, and compares them:
// - not a bundle, an unreadable archive, a manifest that is not JSON (with the line and column
//   where it goes wrong);
// - a component whose factory pair NewInstance_<name>/DeleteInstance_<name> ("::" as "_"),
//   the bundle's _us_set_bundle_context_instance_<symbolic name>, or a declared activator's
//   entry points are not exported, naming the nearest exported symbol of the kind when one is
//   close (a renamed factory);
// - a service or reference interface that is a near miss of a connector interface
//   ("connector::JsonSerializer"), naming the one meant; "qz" start triggers on a component
//   that does not offer connector::common::DeferredService (the loader would never see them);
// - a DeferredService component that is immediate (it would never be deferred); what the
//   runtimes refuse in a component: a name used twice, "immediate": false without a service,
//   references without a name or an interface, named twice, with unknown choices or a target
//   filter that does not parse (or is nested too deep to be parsed safely);
// - start triggers that are not texts or text-to-text map entries, empty names, a type declared
//   twice;
// - a needed framework library other than the one the checking process runs on, which would
//   bring a second copy of the framework into the process;
// - a library the loader could not map whole (its segments or tables past the end of the file);
// - a file, or a folder on its way from the file system's root, that users other than its owner
//   may write (PluginPermissions.h), which the host refuses to load.
//
// Plain functions over values; thread-safe. They report problems instead of throwing, except
// std::bad_alloc.
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace connector::host::check {

struct Problem {
  std::string library;
  std::string component;  // empty for a problem of the library or the bundle as a whole
  std::string text;
};
// "<library>: component <component>: <text>", one line: control characters are shown as \xNN.
std::string describe(const Problem& problem);

// The framework libraries this process has loaded, by file name stem ("libCppMicroServices.so"),
// each with its soname. Empty entries are left out.
std::map<std::string, std::string> loadedFrameworkLibraries();

// Why loading the library at `path` would bring a second copy of a framework library into a
// process that has `loaded` (see loadedFrameworkLibraries); empty when it would not or when
// the file cannot be read (the installer then says what is wrong with it).
std::string secondFrameworkCopy(const std::string& path,
                                const std::map<std::string, std::string>& loaded);

// Every problem of the library at `path`, in the order found.
std::vector<Problem> checkLibrary(const std::string& path,
                                  const std::map<std::string, std::string>& loaded);

// What `check LIBRARY...` does: checks each library against the framework this process runs
// on and writes each problem on `out`, one line each, or "<library>: no problems found"; a
// closing count goes to `summary`. Returns 0 when all are clean, 1 otherwise.
int checkLibraries(const std::vector<std::string>& libraries, std::ostream& out,
                   std::ostream& summary, const std::string& program);

// The same for a library's bytes in memory, named `name` in the problems; for the fuzz target.
std::vector<Problem> checkBytes(const std::string& name, const std::string& bytes,
                                const std::map<std::string, std::string>& loaded);

}  // namespace connector::host::check
