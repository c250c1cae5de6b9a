#include "MessageConverter.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <connector/detail/TypeName.h>

#include "DisplayText.h"

namespace connector::host {

namespace {

constexpr std::size_t kSummaryWidth = 60;

std::string shortValue(const Poco::Dynamic::Var& value) {
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    return "{...}";
  }
  if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    return "[...]";
  }
  if (value.isEmpty()) {
    return "null";
  }
  return displayText(value.isString() ? "\"" + value.toString() + "\"" : value.toString());
}

// The top-level members of the message's own JSON, cut to one short line.
std::string summaryOf(const Poco::JSON::Object::Ptr& value) {
  if (value.isNull() || value->size() == 0) {
    return "no members";
  }
  std::string summary;
  for (const auto& [key, member] : *value) {
    if (!summary.empty()) {
      summary += ", ";
    }
    summary += displayText(key) + ": " + shortValue(member);
    if (summary.size() > 4 * kSummaryWidth) {
      break;  // enough to fill the line, whatever the rest holds
    }
  }
  return shortened(summary, kSummaryWidth);
}

// The reason to show for a failure: the exception's own text, never a bare class name.
std::string describe(const std::exception_ptr& failure);

std::string reasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Poco::Exception& e) {
    // Before std::exception, which it derives from: its what() is only the class of error.
    return e.displayText();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string describe(const std::exception_ptr& failure) {
  return displayText(reasonOf(failure));
}

std::string typeNameOf(const Poco::JSON::Object::Ptr& document) {
  const Poco::Dynamic::Var type = document->get("type");
  return type.isString() ? type.toString() : std::string("(no type)");
}

}  // namespace

MessageConverter::MessageConverter(DeferredComponents& deferredComponents,
                                   std::shared_ptr<connector::json::JsonSerializer> jsonSerializer,
                                   std::ostream& outputStream, std::ostream& problemStream)
    : components(deferredComponents),
      serializer(std::move(jsonSerializer)),
      out(outputStream),
      problems(problemStream) {}

bool MessageConverter::convert(InputMessage message) {
  const bool ok = convertObject(message);
  ++(ok ? convertedCount : failedCount);
  // The loader writes its records to stderr as they happen; flushing here keeps the two streams
  // in step on a terminal.
  out.flush();
  problems.flush();
  return ok;
}

bool MessageConverter::convertObject(InputMessage& message) {
  if (message.object.isNull()) {
    problems << message.label << ": " << displayText(message.problem) << "\n";
    return false;
  }
  const std::string typeName = typeNameOf(message.object);
  components.beforeMessage(typeName);
  out.flush();
  std::unique_ptr<connector::Message> converted;
  std::optional<std::string> failure;
  try {
    // The serializer may keep or change the object: it is the message's own, handed over, so
    // that a long message is not held twice.
    converted = serializer->deserialize(std::move(message.object));
  } catch (...) {
    failure = describe(std::current_exception());
  }
  // A failed message may have activated a service all the same.
  reportActivations(message);
  if (failure) {
    problems << message.label << ": cannot convert it: " << *failure << "\n";
    return false;
  }
  if (!converted) {
    problems << message.label << ": cannot convert it: the serializer returned no message\n";
    return false;
  }
  const auto cannotSerializeBack = [&](const std::exception_ptr& why) {
    problems << message.label << ": converted it, but cannot serialize it back: " << describe(why)
             << "\n";
    return false;
  };
  std::string summary;
  try {
    summary = summaryOf(serializer->serializeToJsonObject(converted));
  } catch (...) {
    return cannotSerializeBack(std::current_exception());
  }
  const connector::Message& typed = *converted;
  out << message.label << ": " << displayText(typeName) << " -> "
      << connector::detail::readableTypeName(typeid(typed)) << " (" << summary << ")\n"
      << "  back: ";
  // Written as it is made, so that a long message's text is not held whole, also not twice.
  DisplayTextBuffer shown(out);
  std::ostream back(&shown);
  std::exception_ptr unserializable;
  try {
    serializer->serialize(converted, back);
  } catch (...) {
    unserializable = std::current_exception();
  }
  shown.finish();
  out << "\n";
  return unserializable ? cannotSerializeBack(unserializable) : true;
}

void MessageConverter::reportActivations(const InputMessage& message) {
  for (const DeferredComponents::Change& change : components.afterMessage()) {
    if (change.activated) {
      out << message.label << ": activated " << displayText(change.component->name) << " (bundle "
          << displayText(change.component->bundle) << ")\n";
    } else {
      problems << message.label << ": could not activate " << displayText(change.component->name)
               << " (bundle " << displayText(change.component->bundle)
               << "): its creation failed\n";
    }
  }
}

}  // namespace connector::host
