#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace rackfs {

// A failed open or transfer on a bus. Carries only its message.
class I2cError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bus used without an open descriptor.
class I2cStateError : public std::logic_error {
 public:
  I2cStateError() : std::logic_error("I2C file descriptor is not set.") {}
};

// A module index, channel, raw value or voltage out of range. what() is the
// message alone; the parameter name and offending value travel beside it.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(std::string param_name, std::string message,
                std::optional<std::string> actual_value = std::nullopt)
      : std::invalid_argument(std::move(message)),
        param_name_(std::move(param_name)),
        actual_value_(std::move(actual_value)) {}

  const std::string& ParamName() const { return param_name_; }
  const std::optional<std::string>& ActualValue() const { return actual_value_; }

 private:
  std::string param_name_;
  std::optional<std::string> actual_value_;
};

}  // namespace rackfs
