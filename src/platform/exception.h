// The failures that end a run. Every failure is an object of a class derived
// from Exception, which carries the message text, knows its class name and
// remembers the code address it was raised at. The program catches none of
// them; the default handling at the program entry reports them.

#ifndef QUARVEL_PLATFORM_EXCEPTION_H_
#define QUARVEL_PLATFORM_EXCEPTION_H_

#include <cstdint>

#include "platform/native_string.h"

namespace quarvel {

class Exception {
 public:
  explicit Exception(platform::NativeString message);
  virtual ~Exception();

  // The class name as the failure report shows it, e.g. "EFOpenError".
  virtual const char* ClassName() const;
  const platform::NativeString& Message() const { return message_; }

  // Where the failure was raised; null until Raise has set it.
  const void* CodeAddress() const { return code_address_; }
  void SetCodeAddress(const void* address) { code_address_ = address; }

 private:
  platform::NativeString message_;
  const void* code_address_ = nullptr;
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override;
};

class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const override;
};

// A file that exists but cannot be opened for reading.
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
  const char* ClassName() const override;
};

// An allocation that failed: memory ran out.
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override;
};

// A failed write to standard output, raised by the output check after a line
// end. ErrorCode is the Windows error number of the failure on every build.
class EInOutError : public Exception {
 public:
  EInOutError(platform::NativeString message, std::int32_t error_code);
  const char* ClassName() const override;

  std::int32_t ErrorCode;
};

// Raises `failure` with the address of the call as its code address. Kept out
// of line so that the return address is the raising code's own.
template <typename Failure>
[[noreturn]] __attribute__((noinline)) void Raise(Failure failure) {
  failure.SetCodeAddress(
      __builtin_extract_return_addr(__builtin_return_address(0)));
  throw failure;
}

}  // namespace quarvel

#endif  // QUARVEL_PLATFORM_EXCEPTION_H_
