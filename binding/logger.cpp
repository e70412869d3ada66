// Logger: the receiver of the failures a book's event delivery catches.
// No class of the module implements it; Python only passes loggers on.
#include "frame/kit.h"
#include "frame/table.h"

#include "book/logger.h"

#include <exception>
#include <string>

namespace {

using namespace kit;
using vantrel::book::Logger;

using LoggerSelf = Self<Logger, types::Logger, "vantrel::book::Logger *">;

typedef const Target<Logger> &G;

Table functions{
    def<"Logger_log_exception", [](G g, const std::string &message, const std::exception &ex) {
          g->log_exception(message, ex);
        }, LoggerSelf, String<"std::string const &">,
        Ref<const std::exception, types::StdException, "std::exception const &">>(),
    def<"Logger_log_message", [](G g, const std::string &message) { g->log_message(message); }, LoggerSelf,
        String<"std::string const &">>(),
    // Logger is abstract and its destructor is not virtual: deleting one
    // through this type would not destroy the object its implementer made.
    // The wrapper lets go of it; its implementer owns it.
    def<"delete_Logger", [](G g) { detach(g); }, Doomed<Logger, types::Logger, "vantrel::book::Logger *">>(),
};

}  // namespace
