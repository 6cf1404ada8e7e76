#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace rackfs {

// A failed open or transfer on a bus: the errno of the failed call as its
// code, and the whole message (which already names the error) as what().
class BusError : public std::system_error {
 public:
  BusError(int error, const std::string& message)
      : std::system_error(error, std::generic_category()), message_(message) {}

  int Errno() const { return code().value(); }
  const char* what() const noexcept override { return message_.what(); }

 private:
  std::runtime_error message_;  // shares its text when copied, as thrown errors are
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
