#include "NearMiss.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace connector::host::check {

namespace {

// The interfaces a bundle of the connector offers or refers to; a reference or a service under
// a near miss of one of them is never matched by the framework.
const std::vector<std::string>& connectorInterfaces() {
  static const std::vector<std::string> known{"connector::common::DeferredService",
                                              "connector::json::JsonSerializer",
                                              "connector::ServiceProvider"};
  return known;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string lastName(const std::string& qualified) {
  const std::size_t at = qualified.rfind("::");
  return at == std::string::npos ? qualified : qualified.substr(at + 2);
}

}  // namespace

std::size_t editDistance(const std::string& a, const std::string& b) {
  const std::string x = lowered(a);
  const std::string y = lowered(b);
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string nearest(const std::string& name, const std::vector<std::string>& candidates,
                    std::size_t maxDistance) {
  std::string best;
  std::size_t bestDistance = maxDistance + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(name, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string intendedConnectorInterface(const std::string& interface) {
  const std::vector<std::string>& known = connectorInterfaces();
  // Only names in the connector's namespace: another project's interface of the same name is
  // its own.
  if (std::find(known.begin(), known.end(), interface) != known.end() ||
      lowered(interface).rfind("connector::", 0) != 0) {
    return {};
  }
  for (const std::string& candidate : known) {
    if (lowered(lastName(candidate)) == lowered(lastName(interface))) {
      return candidate;
    }
  }
  return nearest(interface, known, 2);
}

}  // namespace connector::host::check
