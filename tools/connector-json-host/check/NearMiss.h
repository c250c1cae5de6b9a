#pragma once
// Near misses of names the checker knows, so that a typo is reported with what was meant
// instead of passing as some other name (an interface nobody offers, a symbol nobody calls).
// Names are compared case-insensitively by edit distance (insertions, deletions, substitutions).
// Plain functions; any thread; throw std::bad_alloc only.
#include <cstddef>
#include <string>
#include <vector>

namespace connector::host::check {

std::size_t editDistance(const std::string& a, const std::string& b);

// The candidate nearest to `name` within `maxDistance` edits (the first of equals), or "".
std::string nearest(const std::string& name, const std::vector<std::string>& candidates,
                    std::size_t maxDistance);

// The connector interface that `interface`, a name in the connector's namespace, almost names,
// or "" when it names one exactly or none closely: the same last name in another of the
// connector's namespaces ("connector::JsonSerializer"), or two edits away at most
// ("connector::common::DeferedService").
std::string intendedConnectorInterface(const std::string& interface);

}  // namespace connector::host::check
