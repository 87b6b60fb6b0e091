// Localized strings on any bytes: the strict UTF-8 form, the placeholder parse,
// every argument form, copies and flattening, plus the number formatter checked
// against the standard stream it stands in for.
//
// Input: byte 0 chooses the number's alternative (bits 0-2) and the options (bit 3
// plus sign, bit 4 scientific); byte 1 is the precision (signed); bytes 2-9 are the
// number's bytes; the rest is the text, split in half: the template, and the text
// argument.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/class_info.h"
#include "engine/foundation/log.h"
#include "engine/localization/lstring.h"
#include "engine/localization/testing/references.h"

using namespace engine::localization;

namespace {

template <class T>
T read(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

NumberArgument makeNumber(unsigned tag, const uint8_t* bytes) {
    switch (tag) {
        case 0: return read<uint16_t>(bytes);
        case 1: return read<int16_t>(bytes);
        case 2: return read<uint32_t>(bytes);
        case 3: return read<int32_t>(bytes);
        case 4: return read<uint64_t>(bytes);
        case 5: return read<int64_t>(bytes);
        case 6: return read<float>(bytes);
        default: return read<double>(bytes);
    }
}

void checkDecoding(std::string_view text) {
    CodePointBuffer decoded;
    const size_t consumed = decodeUtf8(text, decoded);
    if (consumed > text.size()) std::abort();
    for (uint32_t c : decoded)
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
    // Exactly the accepted bytes, and a real stop: nothing decodes where it stopped.
    if (testing::encodeUtf8(decoded) != text.substr(0, consumed)) std::abort();
    CodePointBuffer rest;
    if (consumed < text.size() && decodeUtf8(text.substr(consumed), rest) != 0) std::abort();
}

std::string flat(const lstring& text) {
    CodePointBuffer out;
    text.appendTo(out);
    return testing::encodeUtf8(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    engine::casting::class_info_metadata::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10 || size > 4096) return 0;
    NumberFormatOptions options;
    options.plus_sign = data[0] & 8;
    options.scientific = data[0] & 16;
    options.precision = static_cast<int8_t>(data[1]);
    const NumberArgument number = makeNumber(data[0] & 7, data + 2);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 10), size - 10);
    const std::string_view templateText = bytes.substr(0, bytes.size() / 2);
    const std::string_view argumentText = bytes.substr(bytes.size() / 2);

    checkDecoding(bytes);
    std::string formatted;
    NumberFormatter(formatted, options).format(number);
    if (formatted != testing::streamText(number, options)) std::abort();

    lstring text(templateText);
    CodePointBuffer decoded;
    decodeUtf8(templateText, decoded);
    CodePointBuffer unfilled;
    text.appendTo(unfilled);
    // Placeholders and escapes only ever take characters away.
    if (unfilled.size() > decoded.size()) std::abort();

    const lstring before(text);
    unsigned form = 0;
    for (const auto& node : before.nodes) {
        auto* argument = ArgumentNode::fastCast(node.get());
        if (!argument) continue;
        switch (form++ % 3) {
            case 0: text.arg(argument->index, argumentText); break;
            case 1: text.arg(argument->index, number, options); break;
            default: text.arg(argument->index, before); break;
        }
    }
    lstring copy(text);
    lstring assigned;
    assigned = text;
    const std::string filled = flat(text);
    if (flat(copy) != filled || flat(assigned) != filled) std::abort();
    // Filling the copy never reaches the original.
    if (copy.findArgument(0)) {
        copy.arg(0, "x");
        if (flat(text) != filled) std::abort();
    }
    if (flat(before) != testing::encodeUtf8(unfilled)) std::abort();

    CodePointBuffer characters;
    lstring::fromCharacters(bytes).appendTo(characters);
    for (uint32_t c : characters)
        if (c > 0xFF) std::abort();
    return 0;
}
