// Receives the failures that the book's event delivery catches.  The book
// never owns its logger.
#pragma once

#include <exception>
#include <string>

namespace vantrel {
namespace book {

class Logger {
 public:
  virtual void log_exception(const std::string &message, const std::exception &ex) = 0;
  virtual void log_message(const std::string &message) = 0;
};

}  // namespace book
}  // namespace vantrel
