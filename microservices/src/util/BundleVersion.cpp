/*
 * Reads, checks, prints and orders versions made of three numbers and a text qualifier. Every
 * constructor that sets a qualifier runs Validate, and a failed check throws, so no object is left
 * holding a bad one. Beside the numbers there is an undefined state: the getters go through
 * CheckDefined and throw in that state, while ToString and operator== accept it.
 */
#include "cppmicroservices/BundleVersion.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace cppmicroservices {

namespace {
// A part as the real framework reads it: empty is 0, otherwise what an unsigned int extraction
// takes, whole (so "-1" wraps as it does there).
unsigned int ParsePart(const std::string& part) {
  if (part.empty()) {
    return 0;
  }
  std::istringstream in(part);
  unsigned int value = 0;
  in >> value;
  // Extraction fails on non-numeric text and on a number too large for unsigned int; the peek then
  // refuses leftovers, such as the 'x' in "1x" or the blank in "1 ". A leading blank is skipped by
  // >>, so "1. 2" reads as 1.2.0.
  if (in.fail() || in.peek() != std::istringstream::traits_type::eof()) {
    throw std::invalid_argument("invalid format");
  }
  return value;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos) {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(" \t\n\v\f\r") - first + 1);
}
}  // namespace

BundleVersion::BundleVersion(bool isUndefined) : undefined(isUndefined) {}

BundleVersion::BundleVersion(unsigned int major, unsigned int minor, unsigned int micro)
    : majorVersion(major), minorVersion(minor), microVersion(micro), undefined(false) {}

BundleVersion::BundleVersion(unsigned int major, unsigned int minor, unsigned int micro,
                             std::string text)
    : majorVersion(major),
      minorVersion(minor),
      microVersion(micro),
      qualifier(std::move(text)),
      undefined(false) {
  Validate();
}

// Blank text gives the undefined version, not 0.0.0. Missing or empty number parts count as 0, so
// "1..3" is 1.0.3, while "1.2.3.4.5" has five parts and throws.
BundleVersion::BundleVersion(const std::string& version) : undefined(false) {
  const std::string text = Trim(version);
  if (text.empty()) {
    undefined = true;
    return;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // For the last part the length is npos, which takes the rest. After a trailing dot, start
    // equals the size, where substr still returns an empty part.
    parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts.size() > 4) {
    throw std::invalid_argument("invalid format");
  }
  majorVersion = ParsePart(parts[0]);
  minorVersion = parts.size() > 1 ? ParsePart(parts[1]) : 0;
  microVersion = parts.size() > 2 ? ParsePart(parts[2]) : 0;
  qualifier = parts.size() > 3 ? parts[3] : std::string();
  Validate();
}

BundleVersion::BundleVersion(const BundleVersion& version) = default;
BundleVersion& BundleVersion::operator=(const BundleVersion& v) = default;

BundleVersion BundleVersion::EmptyVersion() {
  return BundleVersion(0, 0, 0);
}

BundleVersion BundleVersion::UndefinedVersion() {
  return BundleVersion(true);
}

// Differs from the string constructor only for blank text, which becomes 0.0.0 here.
BundleVersion BundleVersion::ParseVersion(const std::string& version) {
  if (Trim(version).empty()) {
    return EmptyVersion();
  }
  return BundleVersion(version);
}

void BundleVersion::Validate() {
  for (char c : qualifier) {
    // The cast matters because isalnum is undefined for negative char values. Refusing dots and
    // blanks also lets the ToString text of a defined version be parsed back to an equal one.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-') {
      throw std::invalid_argument("invalid qualifier: " + qualifier);
    }
  }
}

void BundleVersion::CheckDefined() const {
  if (undefined) {
    throw std::logic_error("Version undefined");
  }
}

bool BundleVersion::IsUndefined() const {
  return undefined;
}

unsigned int BundleVersion::GetMajor() const {
  CheckDefined();
  return majorVersion;
}

unsigned int BundleVersion::GetMinor() const {
  CheckDefined();
  return minorVersion;
}

unsigned int BundleVersion::GetMicro() const {
  CheckDefined();
  return microVersion;
}

std::string BundleVersion::GetQualifier() const {
  CheckDefined();
  return qualifier;
}

std::string BundleVersion::ToString() const {
  if (undefined) {
    return "undefined";
  }
  std::string text = std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." +
                     std::to_string(microVersion);
  if (!qualifier.empty()) {
    text += "." + qualifier;
  }
  return text;
}

bool BundleVersion::operator==(const BundleVersion& other) const {
  if (undefined || other.undefined) {
    // Two undefined versions are equal, and an undefined one never equals a defined one; Compare
    // throws in both cases.
    return undefined && other.undefined;
  }
  return majorVersion == other.majorVersion && minorVersion == other.minorVersion &&
         microVersion == other.microVersion && qualifier == other.qualifier;
}

int BundleVersion::Compare(const BundleVersion& other) const {
  if (undefined || other.undefined) {
    throw std::logic_error("Cannot compare undefined version");
  }
  const unsigned int mine[] = {majorVersion, minorVersion, microVersion};
  const unsigned int theirs[] = {other.majorVersion, other.minorVersion, other.microVersion};
  // The first differing number decides, by value: 1.10.0 is above 1.9.0.
  for (int i = 0; i < 3; ++i) {
    if (mine[i] != theirs[i]) {
      return mine[i] < theirs[i] ? -1 : 1;
    }
  }
  // Qualifiers compare as text, so an empty one sorts first (1.0.0 before 1.0.0.beta) and "10"
  // sorts before "9".
  const int order = qualifier.compare(other.qualifier);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::ostream& operator<<(std::ostream& os, const BundleVersion& v) {
  return os << v.ToString();
}

}  // namespace cppmicroservices
