#pragma once
// ListSubcommand: `list [--json]`, which shows the deferred services of the started framework:
// bundle, component, declared message types and state, as text or as one JSON document. A list
// that shows components which can never activate (no JSON serializer), or that leaves plug-ins
// out, is not a clean result: it gives kSomeFailed and says why on stderr.
//
// printDeferredServices() is the same table for `convert --list-after`. Used by one thread.
#include <ostream>

#include <CLI/CLI.hpp>

#include "CommonOptions.h"
#include "DeferredComponents.h"
#include "FrameworkHost.h"

namespace connector::host {

class ListSubcommand final : public Subcommand {
 public:
  explicit ListSubcommand(CLI::App& app);
  int run(const CommonOptions& common) const;

 private:
  bool json = false;
};

void printDeferredServices(DeferredComponents& components, const FrameworkHost& host, bool json,
                           std::ostream& out);

}  // namespace connector::host
