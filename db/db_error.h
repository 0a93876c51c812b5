// The dataset layer's general error. Every engine error derives from it, so the
// application's error report can show any of them by its message.
#pragma once

#include <stdexcept>
#include <string>

namespace db {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace db
