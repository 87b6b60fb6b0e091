/*
 * Turns protobuf-lite messages into bytes and back, a parse passing range and size checks, then a
 * bounded merge, then a required-field check.
 */
#include "engine/files/messages.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <cstdint>

#include "engine/foundation/log.h"

namespace engine {

namespace {
constexpr int kRecursionLimit = 64;
// 64 << 20 is 67108864; a message of exactly that length still passes.
constexpr int kTotalBytesLimit = 64 << 20;
}  // namespace

bool parseMessage(google::protobuf::MessageLite& message, const void* bytes, int length) {
    // Cleared before the checks, so a refused range leaves no old fields, and the merge below has
    // nothing to add to.
    message.Clear();
    if (length < 0 || (length > 0 && bytes == nullptr)) {
        dbg::print("parseMessage - invalid byte range for message of type '%s'", message.GetTypeName().c_str());
        return false;
    }
    if (length > kTotalBytesLimit) {
        dbg::print("parseMessage - message of type '%s' is %d bytes, over the limit of %d",
                   message.GetTypeName().c_str(), length, kTotalBytesLimit);
        return false;
    }
    // Gives the stream a non-null address when length is 0; the byte itself is not read.
    static const uint8_t empty = 0;
    const uint8_t* data = length > 0 ? static_cast<const uint8_t*>(bytes) : &empty;
    google::protobuf::io::CodedInputStream input(data, length);
    input.SetRecursionLimit(kRecursionLimit);
    input.SetTotalBytesLimit(kTotalBytesLimit);
    // An end-group tag stops the parse early: then the input was not consumed whole.
    if (!message.MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        return false;
    }
    // The partial merge lets missing required fields through, so they are caught here.
    if (!message.IsInitialized()) {
        dbg::print("parseMessage - can't parse message of type '%s' because it is missing required fields",
                   message.GetTypeName().c_str());
        return false;
    }
    return true;
}

bool serializeMessage(const google::protobuf::MessageLite& message, std::string& out) {
    out.clear();
    // Succeeds even with required fields unset, though parseMessage would then reject the bytes.
    return message.SerializePartialToString(&out);
}

bool isTextFormat() { return false; }

}  // namespace engine
