/*
 * Prints the deferred components as text or JSON and derives the exit status of `list`. run()
 * hands withFramework() a callback that receives the host; it prints the list first and then
 * reports what is missing on stderr, so standard output holds the list alone.
 */
#include "ListSubcommand.h"

#include <iostream>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>

#include <connector/json/JsonSerializer.h>

namespace connector::host {
namespace {

bool hasJsonSerializer(const cppmicroservices::BundleContext& frameworkContext) {
  // GetServiceReference() is not const, hence the copy. Only the reference is tested; the service
  // itself is not fetched.
  cppmicroservices::BundleContext context = frameworkContext;
  return static_cast<bool>(context.GetServiceReference<connector::json::JsonSerializer>());
}

int listComponents(const FrameworkHost& host, bool json) {
  DeferredComponents components(host.context());
  printDeferredServices(components, host, json, std::cout);
  int status = kAllWell;
  if (!hasJsonSerializer(host.context())) {
    std::cerr << kProgram << ": " << kNoSerializer << "\n";
    status = kSomeFailed;
  }
  // Checked even when the serializer is missing too, so one run reports both problems.
  if (!host.skipped().empty()) {
    std::cerr << kProgram << ": skipped " << host.skipped().size()
              << (host.skipped().size() == 1 ? " library\n" : " libraries\n");
    status = kSomeFailed;
  }
  return status;
}

}  // namespace

ListSubcommand::ListSubcommand(CLI::App& app)
    : Subcommand(app, "list",
                 "Show the deferred services: bundle, component, declared message types, state") {
  subcommand->add_flag("--json", json, "As one JSON document");
}

int ListSubcommand::run(const CommonOptions& common) const {
  return common.withFramework(
      [this](const FrameworkHost& host) { return listComponents(host, json); });
}

void printDeferredServices(DeferredComponents& components, const FrameworkHost& host, bool json,
                           std::ostream& out) {
  if (json) {
    // Only the JSON form carries the serializer flag and the skipped libraries; the text form
    // leaves them to the caller.
    printComponentsJson(components.all(), hasJsonSerializer(host.context()), host.skipped(), out);
  } else {
    printComponents(components.all(), out);
  }
}

}  // namespace connector::host
