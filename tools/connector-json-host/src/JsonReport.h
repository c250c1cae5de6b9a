#pragma once
// The program's JSON reports (`list --json`, `check --json`): one object per line, opening with
// "version": 1, its members in the order they are set, as a script reading them expects. Plain
// functions; any thread; they throw std::bad_alloc and what the stream throws only.
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

namespace connector::host {

// An empty object that keeps its members in the order they are set.
Poco::JSON::Object::Ptr orderedObject();

// `text`, or JSON null for an empty text (a member the report has no value for).
Poco::Dynamic::Var textOrNull(const std::string& text);

// Writes {"version": 1, `members`...} and a newline to `out`.
void writeReport(std::ostream& out,
                 std::initializer_list<std::pair<const char*, Poco::Dynamic::Var>> members);

}  // namespace connector::host
