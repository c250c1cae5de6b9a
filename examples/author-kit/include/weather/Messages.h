#pragma once
// example::weather::Observation and Forecast: the bundle's two message types, plain values owned
// as std::unique_ptr<connector::Message> like every other message; not synchronised.
// deliverTo() answers with a failed future: no connector service takes weather messages here,
// they are only converted to and from JSON.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <connector/Address.h>
#include <connector/Context.h>
#include <connector/Future.h>
#include <connector/Message.h>
#include <connector/ServiceProvider.h>
#include <connector/detail/Visibility.h>

namespace example::weather {

// Named as the manifest's start triggers declare them: a name with a '/' is taken as it is.
class CONNECTOR_VISIBLE Observation final : public connector::Message {
 public:
  static constexpr const char* kTypeName = "weather/observation";

  Observation(std::string station, double celsius)
      : station_(std::move(station)), celsius_(celsius) {}

  const std::string& station() const noexcept { return station_; }
  double celsius() const noexcept { return celsius_; }

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("weather observations are not addressed to a connector service"));
  }

 private:
  std::string station_;
  double celsius_;
};

class CONNECTOR_VISIBLE Forecast final : public connector::Message {
 public:
  static constexpr const char* kTypeName = "weather/forecast";

  Forecast(std::string station, std::string summary)
      : station_(std::move(station)), summary_(std::move(summary)) {}

  const std::string& station() const noexcept { return station_; }
  const std::string& summary() const noexcept { return summary_; }

  connector::Future<std::unique_ptr<connector::Message>> deliverTo(
      std::shared_ptr<connector::ServiceProvider>, std::unique_ptr<connector::Message>&&,
      connector::Address&&, std::shared_ptr<connector::Context>&&) override {
    return connector::makeFailedFuture<std::unique_ptr<connector::Message>>(
        std::invalid_argument("weather forecasts are not addressed to a connector service"));
  }

 private:
  std::string station_;
  std::string summary_;
};

}  // namespace example::weather
