/*
 * Compares Any values, turns them into text or JSON and reports failed casts. Any's methods settle
 * the empty case themselves and otherwise delegate to `_content`; the any_value_to_* overloads for
 * Any lead back to these methods, so nested values are written recursively.
 */
#include "cppmicroservices/Any.h"

#include <cxxabi.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace cppmicroservices {

namespace detail {

// Gives an empty string if the name cannot be demangled.
std::string GetDemangledName(const std::type_info& typeInfo) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeInfo.name(), nullptr, nullptr, &status);
  std::string result;
  if (status == 0 && demangled != nullptr) {
    result = demangled;
  }
  // The demangler allocated this with malloc; freeing null is harmless.
  std::free(demangled);
  return result;
}

void ThrowBadAnyCastException(const std::string& funcName, const std::type_info& source,
                              const std::type_info& target) {
  std::string msg("cppmicroservices::BadAnyCastException: ");
  msg += funcName + ": Failed to convert from cppmicroservices::Any type " +
         GetDemangledName(source) + " to target type " + GetDemangledName(target);
  throw BadAnyCastException(msg);
}

// An increment of 0 means compact output and writes nothing. A negative indent counts as 0, since
// the cast would make it a huge length.
void json_newline(std::ostream& os, const uint8_t increment, const int32_t indent) {
  if (increment > 0) {
    os << '\n' << std::string(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
  }
}

void json_quoted(std::ostream& os, const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  os << '"';
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes would be negative and wrongly escaped as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        os << "\\\"";
        break;
      case '\\':
        os << "\\\\";
        break;
      case '\n':
        os << "\\n";
        break;
      case '\r':
        os << "\\r";
        break;
      case '\t':
        os << "\\t";
        break;
      case '\b':
        os << "\\b";
        break;
      case '\f':
        os << "\\f";
        break;
      default:
        if (c < 0x20) {
          os << "\\u00" << hex[c >> 4] << hex[c & 0xF];
        } else {
          os << ch;
        }
    }
  }
  os << '"';
}

}  // namespace detail

// An empty Any prints as nothing instead of throwing.
std::ostream& any_value_to_string(std::ostream& os, const Any& any) {
  return os << any.ToStringNoExcept();
}

std::ostream& any_value_to_json(std::ostream& os, const Any& val, const uint8_t increment,
                                const int32_t indent) {
  return os << val.ToJSON(increment, indent);
}

std::ostream& any_value_to_json(std::ostream& os, const std::string& val, uint8_t const,
                                int32_t const) {
  detail::json_quoted(os, val);
  return os;
}

// A plain stream would print 1 or 0.
std::ostream& any_value_to_json(std::ostream& os, bool val, uint8_t const, int32_t const) {
  return os << (val ? "true" : "false");
}

// Two empty values are equal; an empty and a filled one are not.
bool Any::operator==(const Any& rhs) const {
  if (Empty() || rhs.Empty()) {
    return Empty() && rhs.Empty();
  }
  return _content->Equals(*rhs._content);
}

std::string Any::ToString() const {
  if (Empty()) {
    throw std::logic_error("empty any");
  }
  std::ostringstream os;
  _content->ToString(os);
  return os.str();
}

// Failure and emptiness look alike to the caller.
std::string Any::ToStringNoExcept() const {
  if (Empty()) {
    return std::string();
  }
  try {
    std::ostringstream os;
    _content->ToString(os);
    return os.str();
  } catch (...) {
    return std::string();
  }
}

std::string Any::ToJSON(const uint8_t increment, const int32_t indent) const {
  if (Empty()) {
    return "null";
  }
  std::ostringstream os;
  _content->ToJSON(os, increment, indent);
  return os.str();
}

// Pretty printing indents by 4 per level, starting at column 0.
std::string Any::ToJSON(bool prettyPrint) const {
  return ToJSON(prettyPrint ? 4 : 0, 0);
}

}  // namespace cppmicroservices
