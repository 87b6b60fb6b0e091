/*
 * The domain and code are always written: without a message, code 2 of SKErrorDomain gives
 * "(SKErrorDomain 2)".
 */
#include "framework/runtime/error.h"

namespace fw {

std::string Error::description() const {
    std::string text = message.empty() ? std::string() : message + " ";
    return text + "(" + domain + " " + std::to_string(code) + ")";
}

}  // namespace fw
