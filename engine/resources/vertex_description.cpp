/*
 * Turns the text form of a vertex layout into packed elements and a stride, and also edits,
 * scores, compares and hashes such layouts. Parsing rewrites the punctuation as spaces, cuts the
 * text at each bar and reads a name, a type and a count from the piece. A running byte offset
 * places each element and ends up as the stride. The other functions check a slot's presence bit
 * before they use its word.
 */
#include "engine/resources/vertex_description.h"

#include <climits>
#include <cstring>
#include <string>

#include "engine/foundation/log.h"
#include "engine/foundation/murmur_hash.h"

namespace engine {
namespace {

using DataType = VertexDescription::DataType;
using Element = VertexDescription::Element;

// Indexed by Slot, so the order must follow that enum: fromString uses the matching index as the
// slot number.
constexpr const char* kSlotNames[VertexDescription::SlotCount] = {
    "vertex", "normal", "color", "tex_coord", "tex_coord2", "point_size", "bone_weights", "bone_indices"};
// Indexed by DataType code; fromString casts the matching index straight to the enum. kTypeBytes
// below runs in the same order.
constexpr const char* kTypeTokens[] = {"i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64"};
constexpr uint32_t kTypeBytes[] = {1, 1, 2, 2, 4, 4, 4, 8};

// The stride is taken as given, not summed from the elements, so callers must keep the two in
// step: a colour of 16 bytes at offset 12 needs a stride of 28.
constexpr VertexDescription makeBuiltin(std::initializer_list<std::pair<uint32_t, Element>> elements, uint32_t stride) {
    VertexDescription d;
    for (auto& [slot, element] : elements) d.setElement(slot, element);
    d.stride = stride;
    return d;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The scan "%20s %3s %d" of one token, without sscanf's undefined behaviour on an
// out-of-range count: an overflowing count saturates.
struct Scan {
    std::string_view text;
    size_t at = 0;

    void skipSpace() {
        while (at < text.size() && isSpace(text[at])) ++at;
    }
    // Stops after `width` characters and leaves the rest for the next read, so "f323" read with
    // width 3 gives "f32" and the count 3.
    bool word(size_t width, std::string& out) {
        skipSpace();
        size_t start = at;
        while (at < text.size() && at - start < width && !isSpace(text[at])) ++at;
        out.assign(text.substr(start, at - start));
        return at > start;
    }
    bool integer(long long& out) {
        skipSpace();
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
        size_t start = at;
        long long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Past 2^40 further digits are consumed but no longer added, so the value stays below
            // about 1.1e13 and the later multiplication by at most 8 bytes cannot overflow.
            if (value < (1LL << 40)) value = value * 10 + (text[at] - '0');
            ++at;
        }
        if (at == start) return false;
        out = negative ? -value : value;
        return true;
    }
};

}  // namespace

// Constant-initialized: other files' static initializers may read them.
constinit const VertexDescription VertexDescription::Vertex =
    makeBuiltin({{SlotVertex, Element::make(DataType::F32, 3, 0, 12)}}, 12);
constinit const VertexDescription VertexDescription::VertexColor = makeBuiltin(
    {{SlotVertex, Element::make(DataType::F32, 3, 0, 12)}, {SlotColor, Element::make(DataType::F32, 4, 12, 16)}}, 28);
constinit const VertexDescription VertexDescription::VertexTexCoords = makeBuiltin(
    {{SlotVertex, Element::make(DataType::F32, 3, 0, 12)}, {SlotTexCoord, Element::make(DataType::F32, 2, 12, 8)}}, 20);

VertexDescription VertexDescription::fromString(std::string_view text) {
    // Spaces go first, so "ver tex < f32 , 3 >" reads as "vertex<f32,3>"; the
    // brackets and commas then separate the three fields.
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        // Only the space character is dropped here; tabs and line breaks stay and separate fields
        // in the scan.
        if (c == ' ') continue;
        cleaned.push_back(c == '<' || c == ',' || c == '>' ? ' ' : c);
    }

    VertexDescription result;
    // 64 bits wide, so a huge padding count cannot wrap round before the stride check sees it.
    uint64_t offset = 0;
    std::string name, type;
    size_t start = 0;
    while (true) {
        size_t bar = cleaned.find('|', start);
        std::string_view token(cleaned.data() + start, (bar == std::string::npos ? cleaned.size() : bar) - start);
        Scan scan{token};
        long long count = 0;
        // A piece that lacks any of the three fields is skipped without a log line and takes no
        // bytes, so empty text gives the empty description.
        if (scan.word(20, name) && scan.word(3, type) && scan.integer(count)) {
            if (count < 0) {
                dbg::print(
                    "VertexDescription::fromString - ERROR - '%d' is not a valid element count for '%s', "
                    "returning empty VertexDescription.",
                    count < INT_MIN ? INT_MIN : static_cast<int>(count), name.c_str());
                return {};
            }
            int typeCode = -1;
            for (int i = 0; i < 8; ++i) {
                if (type == kTypeTokens[i]) typeCode = i;
            }
            if (typeCode < 0) {
                dbg::print(
                    "VertexDescription::fromString - ERROR - '%s' is not a valid data type, returning empty "
                    "VertexDescription.",
                    type.c_str());
                return {};
            }
            // For "vertex<f32,3>|tex_coord<f32,2>" the sizes are 12 and 8, the offsets 0 and 12,
            // and the stride 20.
            uint64_t size = static_cast<uint64_t>(count) * kTypeBytes[typeCode];
            int slot = -1;
            for (int i = 0; i < int(SlotCount); ++i) {
                if (name == kSlotNames[i]) slot = i;
            }
            if (slot >= 0) {
                result.setElement(slot, Element::make(static_cast<DataType>(typeCode), static_cast<uint32_t>(count),
                                                      static_cast<uint32_t>(offset), static_cast<uint32_t>(size)));
                // Advances by the ten bits the element keeps, the same number size() returns and
                // removeElement later subtracts.
                offset += size & 1023u;
            } else {
                if (name != "padding") {
                    dbg::print(
                        "VertexDescription::fromString - WARNING - '%s' is not a valid name specifier, "
                        "treating as padding.",
                        name.c_str());
                }
                offset += size;
            }
            // Padding is unbounded in the text; a stride no vertex can have is refused
            // before anyone allocates vertices of it.
            if (offset > kMaxStride) {
                dbg::print(
                    "VertexDescription::fromString - ERROR - the stride exceeds %u bytes, returning empty "
                    "VertexDescription.",
                    kMaxStride);
                return {};
            }
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    result.stride = static_cast<uint32_t>(offset);
    return result;
}

// Taking the position out of VertexColor moves the colour from offset 12 to 0 and cuts the stride
// from 28 to 16. Padding bytes stay, and an absent or out-of-range slot changes nothing.
void VertexDescription::removeElement(uint32_t slot) {
    if (slot >= SlotCount || !has(slot)) return;
    Element removed = m_elements[slot];
    for (uint32_t i = 0; i < SlotCount; ++i) {
        if (i == slot || !has(i)) continue;
        if (m_elements[i].offset() > removed.offset()) m_elements[i].setOffset(m_elements[i].offset() - removed.size());
    }
    stride -= removed.size();
    clearElement(slot);
}

// Eight slots give at most 16 agreements, so one missing slot always outweighs them. Vertex scored
// against VertexColor misses the colour and agrees twice: 254 × 65536 + 2 = 16646146. Slots
// present here but not required cost nothing.
uint32_t VertexDescription::matchScore(const VertexDescription& required) const {
    uint32_t missing = 0;
    uint32_t agreements = 0;
    for (uint32_t i = 0; i < SlotCount; ++i) {
        if (!required.has(i)) continue;
        if (!has(i)) {
            ++missing;
            continue;
        }
        if (m_elements[i].type() == required.m_elements[i].type()) ++agreements;
        if (m_elements[i].count() == required.m_elements[i].count()) ++agreements;
    }
    return (255u - missing) * 65536u + agreements;
}

bool operator==(const VertexDescription& a, const VertexDescription& b) {
    // Equal presence bits let the loop test only a.has(i).
    if (a.stride != b.stride || a.m_present != b.m_present) return false;
    constexpr uint32_t kCompared = 0xF00FFFFFu;  // everything but the count
    for (uint32_t i = 0; i < VertexDescription::SlotCount; ++i) {
        if (a.has(i) && ((a.m_elements[i].word ^ b.m_elements[i].word) & kCompared)) return false;
    }
    return true;
}

uint32_t hash_value(const VertexDescription& description) {
    uint32_t h = murmurHash3(&description.stride, 4, 0);
    for (uint32_t i = 0; i < VertexDescription::SlotCount; ++i) {
        // The marker for an absent slot cannot equal a real element's word, as its type bits would
        // read 15 and the codes end at 7.
        uint32_t word = description.has(i) ? description.element(i).word : 0xFFFFFFFFu;
        // Each result seeds the next call, so the same word in a different slot leads to a
        // different chain.
        h = murmurHash3(&word, 4, h);
    }
    return h;
}

}  // namespace engine
