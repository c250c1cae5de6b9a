#pragma once

// Service interfaces shared by the runtime's tests and their test bundles.
// IRecorder is implemented by the test and collects what components report; it must be safe
// from any thread.

#include <memory>
#include <string>

namespace dstest {

struct IRecorder {
  virtual ~IRecorder() = default;
  virtual void Record(const std::string& event) = 0;
};

struct IGreeter {
  virtual ~IGreeter() = default;
  virtual std::string Greet() const = 0;
};

struct ISource {
  virtual ~ISource() = default;
  virtual std::string Name() const = 0;
};

struct ICounter {
  virtual ~ICounter() = default;
  // How many instances of the component the process had activated, this one included.
  virtual int Activation() const = 0;
};

}  // namespace dstest
