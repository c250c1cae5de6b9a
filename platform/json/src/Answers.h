/*
 * Wraps a message or a caught exception in a future that is already resolved, so providers that do
 * their work within the call can still answer through the asynchronous interface.
 */
#pragma once
// Already resolved futures for the providers' answers.
#include <exception>
#include <memory>
#include <utility>

#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/Promise.h>

namespace connector::json::detail {

inline Future<std::unique_ptr<Message>> answerWith(std::unique_ptr<Message> message) {
  Promise<std::unique_ptr<Message>> promise;
  promise.setValue(std::move(message));
  return promise.getFuture();
}

inline Future<std::unique_ptr<Message>> answerWithFailure(std::exception_ptr error) {
  Promise<std::unique_ptr<Message>> promise;
  promise.setException(error);
  return promise.getFuture();
}

}  // namespace connector::json::detail
