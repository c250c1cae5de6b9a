#pragma once
// connector::Context: the caller's side of one delivery, shared by everyone who handles it
// (held by std::shared_ptr). Carries a correlation id chosen by the caller; providers pass it on
// untouched. Immutable after construction, hence safe to read from any thread. Polymorphic, so a
// host may derive richer contexts.
#include <string>
#include <utility>

#include "connector/detail/Visibility.h"

namespace connector {

class CONNECTOR_VISIBLE Context {
 public:
  // A context with an empty correlation id.
  Context() = default;
  explicit Context(std::string correlationId) : correlationId_(std::move(correlationId)) {}
  virtual ~Context() = default;

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The id given at construction, valid as long as this context lives.
  const std::string& correlationId() const noexcept { return correlationId_; }

 private:
  std::string correlationId_;
};

}  // namespace connector
