#include "message_stream.h"

#include <locale>
#include <string>
#include <utility>

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/detail/default_attribute_names.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>

namespace connector::diagnostics::detail {

namespace {

struct pooled_stream final : boost::log::formatting_ostream {
  pooled_stream* next = nullptr;
};

// The thread's spare streams. Plain thread-locals stay usable while the thread's destructors
// run; the keeper frees the spares when the thread ends, and streams closed after that are
// freed at once.
thread_local pooled_stream* t_spares = nullptr;
thread_local bool t_ended = false;

struct spare_keeper {
  ~spare_keeper() {
    t_ended = true;
    while (pooled_stream* s = t_spares) {
      t_spares = s->next;
      delete s;
    }
  }
};

pooled_stream* take_stream() {
  if (pooled_stream* s = t_spares) {
    t_spares = s->next;
    return s;
  }
  if (!t_ended) {
    // Constructed on the thread's first miss, so that threads that never log pay nothing.
    static thread_local spare_keeper keeper;
    (void)keeper;
  }
  return new pooled_stream();
}

const boost::log::attribute_name& message_name() {
  static const boost::log::attribute_name name =
      boost::log::aux::default_attribute_names::message();
  return name;
}

}  // namespace

boost::log::formatting_ostream* open_message(boost::log::record& record) {
  using message_impl = boost::log::attributes::attribute_value_impl<std::string>;
  boost::intrusive_ptr<message_impl> text = new message_impl(std::string());
  boost::log::attribute_value value(text);
  auto inserted = record.attribute_values().insert(message_name(), value);
  if (!inserted.second)
    const_cast<boost::log::attribute_value&>(inserted.first->second).swap(value);

  pooled_stream* stream = take_stream();
  // What a fresh record stream starts with; the locale only when it is not the global one
  // already, as imbuing looks up every cached facet again.
  stream->exceptions(std::ios_base::goodbit);
  stream->flags(std::ios_base::dec | std::ios_base::skipws | std::ios_base::boolalpha);
  stream->width(0);
  stream->precision(6);
  stream->fill(' ');
  const std::locale global;
  if (!(stream->getloc() == global))
    stream->imbue(global);
  stream->attach(const_cast<std::string&>(text->get()));
  return stream;
}

void close_message(boost::log::formatting_ostream* stream) noexcept {
  auto* pooled = static_cast<pooled_stream*>(stream);
  pooled->detach();
  if (t_ended) {
    delete pooled;
    return;
  }
  pooled->next = t_spares;
  t_spares = pooled;
}

}  // namespace connector::diagnostics::detail
