#include "cppmicroservices/Any.h"

#include <cxxabi.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace cppmicroservices {

namespace detail {

std::string GetDemangledName(std::type_info const& typeInfo) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeInfo.name(), nullptr, nullptr, &status);
  std::string result;
  if (status == 0 && demangled != nullptr) {
    result = demangled;
  }
  std::free(demangled);
  return result;
}

void ThrowBadAnyCastException(std::string const& funcName, std::type_info const& source,
                              std::type_info const& target) {
  std::string msg("cppmicroservices::BadAnyCastException: ");
  msg += funcName + ": Failed to convert from cppmicroservices::Any type " +
         GetDemangledName(source) + " to target type " + GetDemangledName(target);
  throw BadAnyCastException(msg);
}

void json_newline(std::ostream& os, uint8_t const increment, int32_t const indent) {
  if (increment > 0) {
    os << '\n' << std::string(static_cast<std::size_t>(indent > 0 ? indent : 0), ' ');
  }
}

void json_quoted(std::ostream& os, std::string const& text) {
  static char const hex[] = "0123456789abcdef";
  os << '"';
  for (char ch : text) {
    auto const c = static_cast<unsigned char>(ch);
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

std::ostream& any_value_to_string(std::ostream& os, Any const& any) {
  return os << any.ToStringNoExcept();
}

std::ostream& any_value_to_json(std::ostream& os, Any const& val, uint8_t const increment,
                                int32_t const indent) {
  return os << val.ToJSON(increment, indent);
}

std::ostream& any_value_to_json(std::ostream& os, std::string const& val, uint8_t const,
                                int32_t const) {
  detail::json_quoted(os, val);
  return os;
}

std::ostream& any_value_to_json(std::ostream& os, bool val, uint8_t const, int32_t const) {
  return os << (val ? "true" : "false");
}

bool Any::operator==(Any const& rhs) const {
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

std::string Any::ToJSON(uint8_t const increment, int32_t const indent) const {
  if (Empty()) {
    return "null";
  }
  std::ostringstream os;
  _content->ToJSON(os, increment, indent);
  return os.str();
}

std::string Any::ToJSON(bool prettyPrint) const {
  return ToJSON(prettyPrint ? 4 : 0, 0);
}

}  // namespace cppmicroservices
