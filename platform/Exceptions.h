// Errors that leave an event handler and reach the standard exception display.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not an integer ("'<text>' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// "Cannot create file <path>" / "Cannot open file <path>".
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// "Unable to write to <path>".
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// The client socket's own report of an error, and its refusal of a bad address or port.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// A setting of the service that can't be used: one clear message, and exit code 2.
class EConfig : public Exception {
 public:
  using Exception::Exception;
};
