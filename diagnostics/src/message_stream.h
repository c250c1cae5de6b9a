#pragma once
// Streams that compose the text of one record, kept per thread for reuse. A record's "Message"
// attribute is the same std::string value a Boost.Log record stream would give it; what saves
// time is that a reused stream keeps its locale and its cached facets while the global locale
// stays the same, where a Boost.Log record stream is imbued afresh for every record.
//
// open_message() may throw std::bad_alloc; close_message() never throws. A stream belongs to
// the thread that opened it and goes back to that thread's spares when closed; statements that
// nest (a piece that logs) each get one of their own.
#include <boost/log/core/record.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

namespace connector::diagnostics::detail {

// Gives `record` an empty "Message" (replacing one it has) and a stream attached to it, in the
// state of a fresh Boost.Log record stream.
boost::log::formatting_ostream* open_message(boost::log::record& record);

// Moves what the stream still buffers into the message, detaches it and keeps it for reuse.
// Call before the record is handed over or released.
void close_message(boost::log::formatting_ostream* stream) noexcept;

}  // namespace connector::diagnostics::detail
