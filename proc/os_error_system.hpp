#pragma once
// The system's own text for an error code of IoError (an errno value, or on Windows the
// system's error code), one implementation per platform (os_error.cpp, os_error_windows.cpp).
#include <string>

namespace proc {

std::string system_message(int code);

}  // namespace proc
