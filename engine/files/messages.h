#pragma once
// The three operations through which the engine reads and writes its protobuf-lite
// messages. Messages are always the binary wire format; there is no text format.

#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace engine {

// Clears `message` and parses exactly `length` bytes into it. False when the bytes
// are malformed, do not end at a message boundary, nest deeper than 64 levels, exceed
// 64 MB, or leave a required field missing; what was parsed before a failure stays.
// Fields the schema does not know are kept and written out again.
bool parseMessage(google::protobuf::MessageLite& message, const void* bytes, int length);

// Replaces `out` with the message's encoding. Required fields are not checked.
bool serializeMessage(const google::protobuf::MessageLite& message, std::string& out);

// Whether stored messages are in a text form: never.
bool isTextFormat();

}  // namespace engine
