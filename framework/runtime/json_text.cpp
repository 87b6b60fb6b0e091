/*
 * Turns both ways jsoncpp reports a fault, a false return with text and an exception, into one
 * false answer with a one-line error.
 */
#include "framework/runtime/json_text.h"

#include <exception>
#include <memory>

namespace fw {

bool parseJsonText(std::string_view text, Json::Value& root, std::string& error, int maxDepth) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = maxDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!parsed) {
        // Without a newline find gives npos, and substr then keeps the whole text.
        error = errors.substr(0, errors.find('\n'));
        // Drops whatever was read before the fault, so a failed parse leaves root null.
        root = Json::Value();
    }
    return parsed;
}

}  // namespace fw
