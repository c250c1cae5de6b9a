#pragma once

// Service interfaces of the introspection test bundle. Components report what happens to them
// through the dstest::IRecorder the test registers.

namespace introspection {

struct IAlpha {
  virtual ~IAlpha() = default;
  virtual int Value() const = 0;
};

struct IBeta {
  virtual ~IBeta() = default;
  virtual int Value() const = 0;
};

struct IBroken {
  virtual ~IBroken() = default;
};

}  // namespace introspection
