#pragma once
// One log statement whose severity bit was found set: opens a record, takes the pieces and
// hands the record to the Boost.Log core when the statement ends. Used only by CONNECTOR_LOG.
//
// The pieces go into a boost::log::formatting_ostream that writes the record's "Message", in the
// state a fresh Boost.Log record stream starts in; the stream is one of the thread's spares, so
// that composing a record neither builds a stream nor imbues one while the global locale stays.
//
// Construction does nothing more when the core's logging is switched off or its filters reject
// the record (then the object tests false). A piece that throws while the record is composed
// keeps the record from being handed over; the exception goes on. Failures of the core or of a
// sink while the record is handed over propagate from the destructor, as with Boost.Log's own
// statements. Lives on one thread, within one statement.
#include <cstdint>

#include <boost/log/core/record.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include <foundation/log/basic_diagnostic_logger.h>

namespace connector::diagnostics::detail {

class log_statement {
 public:
  using logger_type = foundation::log::basic_diagnostic_logger<char>;

  // Opens a record of `level` on `target`, unless the core is off or its filters reject it.
  log_statement(logger_type& target, std::uint32_t level);
  // Hands an opened record to the core unless a piece threw; what the core or a sink throws
  // propagates.
  ~log_statement() noexcept(false);

  log_statement(const log_statement&) = delete;
  log_statement& operator=(const log_statement&) = delete;

  // Whether a record was opened (and write() may be called).
  explicit operator bool() const noexcept { return stream != nullptr; }

  // Streams the pieces, in order, into the record's message; a piece that throws keeps the record
  // back and the exception goes on.
  template <class... Pieces>
  void write(const Pieces&... pieces) {
    (*stream << ... << pieces);
  }

 private:
  logger_type& logger;
  boost::log::record record;
  boost::log::formatting_ostream* stream = nullptr;  // attached to the record's message
  int exceptions = 0;
  std::uint32_t severity;
  std::uint32_t* slot = nullptr;  // this thread's severity slot
};

}  // namespace connector::diagnostics::detail
