#pragma once
// A bundle's version: major.minor.micro[.qualifier], as in its "bundle.version" header.
//
// Numbers are unsigned decimals (an empty one is 0), the qualifier is of [A-Za-z0-9_-].
// Parsing trims white space; more than four parts, a part that is no number or one past
// unsigned int throw std::invalid_argument("invalid format"), a bad qualifier
// std::invalid_argument("invalid qualifier: <qualifier>"). The empty text makes the undefined
// version through the constructor and 0.0.0 through ParseVersion. The undefined version prints
// as "undefined", equals only itself, and its Get* and Compare throw std::logic_error
// ("Version undefined", "Cannot compare undefined version"). Compare orders by the numbers, then
// the qualifier as text; it returns <0, 0 or >0. Immutable once made (not assignable, as on the
// real framework); thread-safe.

#include <string>

#include "cppmicroservices/FrameworkExport.h"

namespace cppmicroservices {

class US_Framework_EXPORT BundleVersion {
 public:
  static BundleVersion EmptyVersion();
  static BundleVersion UndefinedVersion();

  BundleVersion(unsigned int majorVersion, unsigned int minorVersion, unsigned int microVersion);
  BundleVersion(unsigned int majorVersion, unsigned int minorVersion, unsigned int microVersion,
                std::string qualifier);
  BundleVersion(const std::string& version);
  BundleVersion(const BundleVersion& version);

  static BundleVersion ParseVersion(const std::string& version);

  bool IsUndefined() const;
  unsigned int GetMajor() const;
  unsigned int GetMinor() const;
  unsigned int GetMicro() const;
  std::string GetQualifier() const;
  std::string ToString() const;
  bool operator==(const BundleVersion& object) const;
  int Compare(const BundleVersion& object) const;

 private:
  friend class BundlePrivate;
  explicit BundleVersion(bool undefined = false);
  BundleVersion& operator=(const BundleVersion& v);
  void Validate();
  void CheckDefined() const;

  unsigned int majorVersion{0};
  unsigned int minorVersion{0};
  unsigned int microVersion{0};
  std::string qualifier;
  bool undefined;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& os, const BundleVersion& v);

}  // namespace cppmicroservices
