#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/meshes/mesh_readers.h"

namespace engine::meshes {
namespace {

struct Vec3 {
    float x, y, z;
};
struct Vec2 {
    float u, v;
};
// 32 bits: an index past that range can only fail the check, so it is kept as the
// nearest 32-bit value, which fails it the same way.
struct Corner {
    int32_t position, texture, normal;
};
struct Triangle {
    Corner corners[3];
};

// A cursor over one line; never reads at or past `end`.
struct Cursor {
    const char* p;
    const char* end;

    void skipBlanks() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    }
    bool literal(char c) {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    // A keyword as the scan patterns read it: blanks, the letters, then blanks.
    bool keyword(const char* word) {
        const char* start = p;
        skipBlanks();
        for (; *word; ++word) {
            if (!literal(*word)) {
                p = start;
                return false;
            }
        }
        return true;
    }

    // A decimal float the way "%f" reads one, in any locale: blanks, a sign, then
    // digits with a point and exponent, or "inf"/"nan".
    bool number(float& out) {
        skipBlanks();
        const char* q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        if (q < end && *q == '+') return false;  // one sign only
        double value = 0;
        auto [next, ec] = std::from_chars(q, end, value, std::chars_format::general);
        if (next == q) return false;
        if (ec == std::errc::result_out_of_range) {
            // As the C library does: infinity past the largest double, zero below
            // the smallest; a negative exponent is what makes a number too small.
            const char* e = q;
            while (e < next && *e != 'e' && *e != 'E') ++e;
            value = e + 1 < next && e[1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
        }
        if (negative) value = -value;
        // Out-of-range doubles do not convert to float: saturate to infinity first.
        if (value > std::numeric_limits<float>::max())
            out = std::numeric_limits<float>::infinity();
        else if (value < -std::numeric_limits<float>::max())
            out = -std::numeric_limits<float>::infinity();
        else
            out = static_cast<float>(value);
        p = next;
        return true;
    }

    // An integer the way "%i" reads one: blanks, a sign, then 0x hexadecimal,
    // 0 octal or decimal. Values past the 32-bit range count as out of range
    // (they can only fail the index check).
    bool integer(int32_t& out) {
        skipBlanks();
        const char* q = p;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        int base = 10;
        if (q < end && *q == '0') {
            base = 8;
            if (q + 2 < end && (q[1] == 'x' || q[1] == 'X') && std::isxdigit(uint8_t(q[2]))) {
                base = 16;
                q += 2;
            }
        }
        uint64_t value = 0;
        const char* digits = q;
        for (; q < end; ++q) {
            int d;
            const char c = *q;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            if (d >= base) break;
            if (value < (uint64_t(1) << 40)) value = value * base + d;
        }
        if (q == digits) return false;
        const int64_t limited = static_cast<int64_t>(std::min<uint64_t>(value, uint64_t(1) << 40));
        const int64_t signedValue = negative ? -limited : limited;
        out = static_cast<int32_t>(std::clamp<int64_t>(signedValue, INT32_MIN, INT32_MAX));
        p = q;
        return true;
    }

    bool corner(Corner& c) {
        return integer(c.position) && literal('/') && integer(c.texture) && literal('/') && integer(c.normal);
    }
};

// Open addressing over vertex indices; the hash treats -0 as 0 so that it agrees
// with comparing the floats for equality.
class VertexTable {
public:
    explicit VertexTable(size_t expected) {
        size_t capacity = 64;
        while (capacity < expected * 2) capacity <<= 1;
        m_slots.assign(capacity, kEmpty);
    }

    // The index of the first vertex equal to `v`, or kEmpty.
    uint32_t find(const float* v, const std::vector<float>& vertices, size_t& slot) const {
        const size_t mask = m_slots.size() - 1;
        for (slot = hash(v) & mask;; slot = (slot + 1) & mask) {
            const uint32_t index = m_slots[slot];
            if (index == kEmpty) return kEmpty;
            if (equal(v, vertices.data() + size_t(index) * 8)) return index;
        }
    }
    void insert(size_t slot, uint32_t index, const std::vector<float>& vertices) {
        m_slots[slot] = index;
        if (++m_used * 2 > m_slots.size()) grow(vertices);
    }

    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

private:
    static bool equal(const float* a, const float* b) {
        for (int i = 0; i < 8; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }
    static size_t hash(const float* v) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 8; ++i) {
            uint32_t bits;
            const float f = v[i] == 0.0f ? 0.0f : v[i];
            std::memcpy(&bits, &f, 4);
            h = (h ^ bits) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h ^ (h >> 32));
    }
    void grow(const std::vector<float>& vertices) {
        std::vector<uint32_t> old(m_slots.size() * 2, kEmpty);
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (uint32_t index : old) {
            if (index == kEmpty) continue;
            size_t slot = hash(vertices.data() + size_t(index) * 8) & mask;
            while (m_slots[slot] != kEmpty) slot = (slot + 1) & mask;
            m_slots[slot] = index;
        }
    }

    std::vector<uint32_t> m_slots;
    size_t m_used = 0;
};

bool inRange(int32_t index, size_t count) { return index >= 1 && uint64_t(index) <= count; }

}  // namespace

const VertexDescription& staticMeshLayout() {
    static const VertexDescription s_layout = [] {
        using VD = VertexDescription;
        VD d;
        d.setElement(VD::SlotVertex, VD::Element::make(VD::DataType::F32, 3, 0, 12));
        d.setElement(VD::SlotNormal, VD::Element::make(VD::DataType::F32, 3, 12, 12));
        d.setElement(VD::SlotTexCoord, VD::Element::make(VD::DataType::F32, 2, 24, 8));
        d.stride = 32;
        return d;
    }();
    return s_layout;
}

bool readObj(const char* text, size_t length, MeshData& out, std::string& error) {
    std::vector<Vec3> positions;
    std::vector<Vec2> texCoords;
    std::vector<Vec3> normals;

    // Two passes: the data lines first, then the faces, which may refer to data
    // further down. Faces are then checked and turned into vertices as they come,
    // in file order, without being stored. A statement's keyword is its first
    // character past the blanks, so each pass looks at its own lines only.
    const char* const end = text + length;
    auto forEachLine = [&](char kind, auto&& visit) {
        for (const char* line = text; line < end;) {
            const char* stop = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
            if (!stop) stop = end;
            Cursor c{line, stop};
            line = stop < end ? stop + 1 : end;
            Cursor probe = c;
            probe.skipBlanks();
            if (probe.p < stop && *probe.p == kind && !visit(c)) return false;
        }
        return true;
    };

    // A line holds at most one statement: reserving that many spares the copies of
    // growing, and reserved pages that are never written cost nothing.
    const size_t lines = size_t(std::count(text, end, '\n')) + 1;
    positions.reserve(lines);
    texCoords.reserve(lines);
    normals.reserve(lines);
    size_t faceLines = 0;
    forEachLine('v', [&](Cursor c) {
        float a, b, d;
        Cursor s = c;
        if (s.keyword("v") && s.number(a) && s.number(b) && s.number(d)) {
            positions.push_back({a, b, d});
            return true;
        }
        s = c;
        if (s.keyword("vt") && s.number(a) && s.number(b)) {
            texCoords.push_back({a, b});
            return true;
        }
        s = c;
        if (s.keyword("vn") && s.number(a) && s.number(b) && s.number(d)) normals.push_back({a, b, d});
        return true;
    });
    forEachLine('f', [&](Cursor) {
        ++faceLines;
        return true;
    });

    std::vector<float> vertices;
    vertices.reserve(std::min(positions.size(), faceLines * 3) * 8 + 8);
    std::vector<uint16_t> indices;
    indices.reserve(faceLines * 3);
    // Most files have about as many distinct vertices as positions; the table grows
    // past that.
    VertexTable table(std::min(positions.size(), faceLines * 3) + 1);
    uint32_t triangleCount = 0;
    const bool built = forEachLine('f', [&](Cursor s) {
        Triangle t;
        if (!(s.keyword("f") && s.corner(t.corners[0]) && s.corner(t.corners[1]) && s.corner(t.corners[2])))
            return true;
        ++triangleCount;
        for (const Corner& c : t.corners) {
            if (!inRange(c.position, positions.size()) || !inRange(c.texture, texCoords.size()) ||
                !inRange(c.normal, normals.size())) {
                error = "face " + std::to_string(triangleCount) +
                        " refers to a vertex, texture coordinate or normal that is not in the file";
                return false;
            }
        }
        for (const Corner& c : t.corners) {
            const Vec3& p = positions[size_t(c.position - 1)];
            const Vec3& n = normals[size_t(c.normal - 1)];
            const Vec2& uv = texCoords[size_t(c.texture - 1)];
            const float v[8] = {p.x, p.y, p.z, n.x, n.y, n.z, uv.u, uv.v};
            size_t slot = 0;
            uint32_t index = table.find(v, vertices, slot);
            if (index == VertexTable::kEmpty) {
                index = static_cast<uint32_t>(vertices.size() / 8);
                if (index > 0xFFFF) {
                    error = "more than 65536 distinct vertices do not fit 16-bit indices";
                    return false;
                }
                vertices.insert(vertices.end(), v, v + 8);
                // A vertex with a NaN never equals another, so it is never looked up.
                bool comparable = true;
                for (float f : v) comparable = comparable && f == f;
                if (comparable) table.insert(slot, index, vertices);
            }
            indices.push_back(static_cast<uint16_t>(index));
        }
        return true;
    });
    if (!built) return false;

    out = MeshData();
    out.description = staticMeshLayout();
    out.indexSize = 2;
    out.triangleCount = triangleCount;
    out.indexCount = static_cast<uint32_t>(indices.size());
    if (!vertices.empty()) {
        out.vertexBytes.resize(vertices.size() * sizeof(float));
        std::memcpy(out.vertexBytes.data(), vertices.data(), out.vertexBytes.size());
        out.indexBytes.resize(indices.size() * 2);
        std::memcpy(out.indexBytes.data(), indices.data(), out.indexBytes.size());
        AABB<float> box{{vertices[0], vertices[1], vertices[2]}, {vertices[0], vertices[1], vertices[2]}};
        for (size_t i = 0; i < vertices.size(); i += 8) {
            box.min.x = std::min(box.min.x, vertices[i]);
            box.min.y = std::min(box.min.y, vertices[i + 1]);
            box.min.z = std::min(box.min.z, vertices[i + 2]);
            box.max.x = std::max(box.max.x, vertices[i]);
            box.max.y = std::max(box.max.y, vertices[i + 1]);
            box.max.z = std::max(box.max.z, vertices[i + 2]);
        }
        out.bounds = box;
    }
    return true;
}

}  // namespace engine::meshes
