#ifndef TOLVA_BASE_ERROR_H_
#define TOLVA_BASE_ERROR_H_

#include <stdexcept>
#include <string>

namespace tolva {

// The root of every exception the system raises. Each layer derives its own kinds from it;
// thread bodies and the bus-message dispatch catch it (and std::exception), log the message
// and carry on.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tolva

#endif  // TOLVA_BASE_ERROR_H_
