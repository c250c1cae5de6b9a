#pragma once
// runCheck: what `connector-json-host check` and qz-bundle-check do with their arguments. Each
// path is a bundle library, or a folder searched for bundle libraries as the host searches a
// plug-in folder (findBundleFiles); each library is checked against the framework this process
// runs on (checkLibrary). The findings go to `out`, one line each (describe(), or
// "<library>: no problems found"), or with `json` as one document:
//   {"version":1,"libraries":[{"library":"<path>","problems":[{"component":"<name or null>",
//     "text":"<text>"}]}],"problems":<count>}
// `err` gets the closing count and the lines of the program's own, each starting with `program`.
// Returns 0 when every library is clean, 1 when a problem was found, 2 when a path does not
// exist or a folder holds no bundle library (nothing was checked that the user meant).
// Throws std::bad_alloc only.
#include <ostream>
#include <string>
#include <vector>

namespace connector::host::check {

int runCheck(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err,
             const std::string& program);

}  // namespace connector::host::check
