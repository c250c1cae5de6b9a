/*
 * Builds the reports' JSON values with Poco and writes each finished report to a stream.
 */
#include "JsonReport.h"

namespace connector::host {

Poco::JSON::Object::Ptr orderedObject() {
  return new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
}

Poco::Dynamic::Var textOrNull(const std::string& text) {
  return text.empty() ? Poco::Dynamic::Var() : Poco::Dynamic::Var(text);
}

void writeReport(std::ostream& out,
                 std::initializer_list<std::pair<const char*, Poco::Dynamic::Var>> members) {
  Poco::JSON::Object document(Poco::JSON_PRESERVE_KEY_ORDER);
  document.set("version", 1);
  for (const auto& [key, value] : members) {
    document.set(key, value);
  }
  // Without an indent stringify() adds no line breaks, so the newline below is what ends the
  // report's single line.
  document.stringify(out);
  out << "\n";
}

}  // namespace connector::host
