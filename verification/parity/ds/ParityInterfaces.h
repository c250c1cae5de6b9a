#pragma once

// Service interfaces shared by the Declarative Services parity test and its bundle.
// IRecorder is implemented by the test and collects what the components report, from any
// thread; the others are implemented by one side and used by the other.

#include <memory>
#include <string>

namespace dsparity {

struct IRecorder {
  virtual ~IRecorder() = default;
  virtual void Record(const std::string& event) = 0;
  // 1 on the first call for `name` on this recorder, then 2, 3, ...
  virtual int Next(const std::string& name) = 0;
};

// Registered by the test, bound by the components' "Source" references.
struct ISource {
  virtual ~ISource() = default;
  virtual std::string Name() const = 0;
};

// Offered by the components whose references are followed: its registration must outlive a
// rebinding of a dynamic reference.
struct IFollower {
  virtual ~IFollower() = default;
};

// Offered by the components whose creation fails or whose scope is not singleton.
struct IProduct {
  virtual ~IProduct() = default;
  // Which instance of its component this is, counted from 1 per component and recorder.
  virtual int Instance() const = 0;
};

}  // namespace dsparity
