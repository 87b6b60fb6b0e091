#pragma once
// The layout of one interleaved vertex: a stride and eight fixed slots (position,
// normal, colour, two texture-coordinate sets, point size, bone weights, bone
// indices), each absent or one packed word of type, count, offset and size. A plain
// value: compared and hashed on the packed words, never allocating.

#include <array>
#include <cstdint>
#include <string_view>

namespace engine {

class VertexDescription {
public:
    enum Slot : uint32_t {
        SlotVertex = 0,
        SlotNormal,
        SlotColor,
        SlotTexCoord,
        SlotTexCoord2,
        SlotPointSize,
        SlotBoneWeights,
        SlotBoneIndices,
        SlotCount
    };

    // Codes 0-6 follow GL's component types, so renderers map them with a table.
    enum class DataType : uint32_t { I8 = 0, U8, I16, U16, I32, U32, F32, F64 };

    // bits 0-9 size in bytes, 10-19 offset, 20-27 component count, 28-31 data type.
    struct Element {
        uint32_t word = 0;

        static constexpr Element make(DataType type, uint32_t count, uint32_t offset, uint32_t size) {
            return {(static_cast<uint32_t>(type) << 28) | ((count & 255u) << 20) | ((offset & 1023u) << 10) |
                    (size & 1023u)};
        }
        constexpr uint32_t size() const { return word & 1023u; }
        constexpr uint32_t offset() const { return (word >> 10) & 1023u; }
        constexpr uint32_t count() const { return (word >> 20) & 255u; }
        constexpr DataType type() const { return static_cast<DataType>(word >> 28); }
        constexpr void setOffset(uint32_t offset) { word = (word & ~(1023u << 10)) | ((offset & 1023u) << 10); }
    };

    // Largest stride the text form accepts: layouts come from files and scripts, and
    // a vertex is allocated per `add`.
    static constexpr uint32_t kMaxStride = 2048;

    static const VertexDescription Vertex;
    static const VertexDescription VertexColor;
    static const VertexDescription VertexTexCoords;

    // "vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>"; an invalid count or type gives
    // the empty description with a log line.
    static VertexDescription fromString(std::string_view text);

    constexpr bool has(uint32_t slot) const { return (m_present >> slot) & 1u; }
    // Only meaningful when has(slot).
    constexpr Element element(uint32_t slot) const { return m_elements[slot]; }
    constexpr void setElement(uint32_t slot, Element element) {
        m_elements[slot] = element;
        m_present |= 1u << slot;
    }
    constexpr void clearElement(uint32_t slot) {
        m_elements[slot] = {};
        m_present &= ~(1u << slot);
    }

    // Takes the element out and closes the gap it leaves.
    void removeElement(uint32_t slot);
    // (255 − required slots missing here) × 65536 + agreements in type and count.
    uint32_t matchScore(const VertexDescription& required) const;

    // Strides, and per slot presence, size, offset and type; counts are not compared.
    friend bool operator==(const VertexDescription& a, const VertexDescription& b);

    uint32_t stride = 0;

private:
    std::array<Element, SlotCount> m_elements{};
    uint32_t m_present = 0;
};

// MurmurHash3 chained over the stride and the eight slot words (0xFFFFFFFF when absent).
uint32_t hash_value(const VertexDescription& description);

}  // namespace engine
