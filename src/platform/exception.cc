/*
 * Defines the constructors and class names of the failure types. ClassName is virtual, so a report
 * that holds only an Exception reference still shows the name of the class raised.
 */
#include "platform/exception.h"

#include <utility>

namespace quarvel {

Exception::Exception(platform::NativeString message)
    : message_(std::move(message)) {}

Exception::~Exception() = default;

// A derived class without its own override would be reported under its base's name.
const char* Exception::ClassName() const { return "Exception"; }

const char* EStreamError::ClassName() const { return "EStreamError"; }

const char* EFileStreamError::ClassName() const { return "EFileStreamError"; }

const char* EFOpenError::ClassName() const { return "EFOpenError"; }

const char* EOutOfMemory::ClassName() const { return "EOutOfMemory"; }

EInOutError::EInOutError(platform::NativeString message,
                         std::int32_t error_code)
    : Exception(std::move(message)), ErrorCode(error_code) {}

const char* EInOutError::ClassName() const { return "EInOutError"; }

}  // namespace quarvel
