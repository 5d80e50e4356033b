#pragma once
// The error that ends a session through its exception handler.
#include <stdexcept>
#include <string>

class SessionError : public std::runtime_error {
 public:
  explicit SessionError(const std::string& message) : std::runtime_error(message) {}
};
