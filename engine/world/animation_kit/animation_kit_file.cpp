// Reading skeleton files: the container (binary glTF, text glTF, or a "KVZ1" zlib
// wrapper of either), a bounded look at the JSON before it is parsed, the parse by
// tinygltf, and the mapping of the document onto the kit's info tree. tinygltf
// leaves most indices and ranges unchecked, so every index, accessor range, count
// and float is checked here before anything is read through it.
#include <tiny_gltf.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <set>

#include "engine/world/animation_kit/animation_kit_private.h"

namespace engine::anim::kit {

// Turns a block of bytes into a heap-allocated KitFile, or into a null pointer and a reason.
// kitReadFileFromMemory() unwraps an optional zlib layer, has parseDocument() fill the tinygltf
// model held here, and hands that model to a Mapper, which goes through nodes, skins, materials,
// models and animations. Vertex data of the meshes lands in shared arrays of the KitFile, while
// the info tree points into its own lists, so those lists must not grow once pointers are taken.
// Failures travel up as false with the text in `why`. The functions at the end give access to the
// result and release it, whole or by section.
struct KitDocument {
    tinygltf::Model model;
};

namespace {

// Compared with memcmp over 4 bytes: the array has no terminating zero, so string functions must
// not be used on it.
constexpr char kCompressedMagic[4] = {'K', 'V', 'Z', '1'};
// Nodes of one file: the hierarchy walks are linear, but bone frames walk a
// bone's ancestors once per bone.
constexpr size_t kMaxNodes = 65536;
// Mesh-node visits and primitives over all scenes: nodes may be listed by many
// scenes and meshes used by many nodes.
constexpr size_t kMaxNodeVisits = 4 * kMaxNodes;
constexpr size_t kMaxPrimitives = 65536;

// Builds the value byte by byte, lowest byte first, so it works at an unaligned address and on any
// host byte order: the bytes 14 00 00 00 give 20. The caller must have checked that 4 bytes are
// there.
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Longer text is cut to 511 characters plus the terminator, so a long name from a file
    // shortens the message and cannot overrun the buffer.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The layout is 4 magic bytes, 4 bytes of unpacked size, then the zlib stream from byte 8. The
// caller has already compared the magic. The result is accepted only if the stream ends exactly at
// the declared size.
bool inflateWrapped(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out, std::string& why) {
    if (size < 8) {
        why = "the compressed header is truncated";
        return false;
    }
    const uint32_t declared = readU32(bytes + 4);
    // Tested before the allocation below, so a tiny file cannot ask for more memory than
    // kKitMaxFileBytes.
    if (declared == 0 || declared > kKitMaxFileBytes) {
        why = format("the compressed stream declares %u bytes (at most %zu are read)", declared, kKitMaxFileBytes);
        return false;
    }
    out.assign(declared, 0);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        why = "zlib could not start";
        return false;
    }
    // zlib's input pointer is not const by default, but inflate does not write through it.
    stream.next_in = const_cast<Bytef*>(bytes + 8);
    stream.avail_in = static_cast<uInt>(size - 8);
    stream.next_out = out.data();
    // The output space is exactly the declared size: a stream that holds more runs out of room and
    // does not reach Z_STREAM_END.
    stream.avail_out = declared;
    const int result = inflate(&stream, Z_FINISH);
    // Read before inflateEnd(), which has to run on success and on failure alike to free zlib's
    // state.
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != declared) {
        why = result == Z_STREAM_END
                  ? format("the compressed stream holds %lu bytes, not the %u declared", produced, declared)
                  : format("the compressed stream is damaged or longer than the %u bytes declared", declared);
        return false;
    }
    return true;
}

// Nesting depth and value count of JSON text, without parsing it: the parser's
// tree and tinygltf's walk of "extras" grow with both.
bool checkJsonShape(const char* text, size_t size, std::string& why) {
    int depth = 0;
    // Openers, commas and colons are counted, which comes close to the number of values:
    // {"a":[1,2]} counts 4, for its object, its array and two numbers. Grammar is left to the
    // parser.
    size_t values = 0;
    // Brackets and commas inside a string are plain text, so the scan has to know where strings
    // end. One character after a backslash is passed over, which keeps an escaped quote from
    // ending the string.
    bool inString = false, escaped = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                // A depth equal to the limit still passes; the next opener fails.
                if (++depth > kKitMaxJsonDepth) {
                    why = format("the JSON nests deeper than %d levels", kKitMaxJsonDepth);
                    return false;
                }
                ++values;
                break;
            case ']':
            case '}': --depth; break;
            case ',':
            case ':': ++values; break;
            default: break;
        }
        if (values > kKitMaxJsonValues) {
            why = format("the JSON holds more than %zu values", kKitMaxJsonValues);
            return false;
        }
    }
    return true;
}

// The binary container, checked before the parser sees it.
bool checkBinaryContainer(const uint8_t* bytes, size_t size, std::string& why) {
    // These are 12 bytes of file header and 8 of the first chunk's header; the reads below reach
    // up to byte 19.
    if (size < 20) {
        why = "the binary glTF header is truncated";
        return false;
    }
    const uint32_t version = readU32(bytes + 4), length = readU32(bytes + 8);
    const uint32_t jsonLength = readU32(bytes + 12), jsonType = readU32(bytes + 16);
    if (version != 2) {
        why = format("binary glTF version %u (only 2 is read)", version);
        return false;
    }
    // The declared length may be smaller than the block but not larger. Later offsets are tested
    // against `length`, which from here on is known to lie within the bytes given.
    if (length > size || length < 20) {
        why = format("the binary glTF declares %u bytes but %zu are there", length, size);
        return false;
    }
    // The sum is made in 64 bits: in 32 bits a jsonLength of 0xFFFFFFF0 plus 20 would wrap to 4
    // and pass.
    if (jsonType != 0x4E4F534Au || uint64_t(20) + jsonLength > length) {
        why = "the JSON chunk is missing or runs past the end of the file";
        return false;
    }
    const uint64_t binAt = uint64_t(20) + jsonLength;
    // When binAt equals length the file has no binary chunk, which is allowed.
    if (binAt < length) {
        // The first test has to come first: it makes sure that the chunk's length field can be
        // read for the second one.
        if (binAt + 8 > length || binAt + 8 + readU32(bytes + binAt) > length) {
            why = "the binary chunk runs past the end of the file";
            return false;
        }
    }
    return checkJsonShape(reinterpret_cast<const char*>(bytes + 20), jsonLength, why);
}

// File-system callbacks that refuse every outside file: buffers must be embedded.
// Every name "exists", so that the parser goes on to read it and the refusal, with
// its reason, is what it reports.
bool anyExists(const std::string&, void*) { return true; }
// The path is passed on unexpanded, so the refusal names it as it came.
std::string keepPath(const std::string& path, void*) { return path; }
// Returning false makes the load fail, and the text appended to `err` is what parseDocument() then
// reports.
bool refuseRead(std::vector<unsigned char>*, std::string* err, const std::string& path, void*) {
    if (err) *err += "external file '" + path + "' refused: buffers must be embedded\n";
    return false;
}
bool refuseWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }
// Pixels are never decoded: only image names are used.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    // Reporting success lets the rest of the document load while the image is left without pixels.
    return true;
}

// Picks the binary or the text loader by the first bytes and runs the matching shape check before
// the parser. Both loaders get an empty base directory. `why` is set whenever the result is false.
bool parseDocument(const uint8_t* bytes, size_t size, tinygltf::Model& model, std::string& why) {
    tinygltf::TinyGLTF parser;
    // The file callbacks and the image loader must be in place before a load call, as tinygltf may
    // otherwise use its own file access and image decoding.
    parser.SetFsCallbacks({&anyExists, &keepPath, &refuseRead, &refuseWrite, nullptr});
    parser.SetImageLoader(&skipImage, nullptr);
    std::string err, warn;
    bool ok = false;
    // The parser may throw, for example when memory runs out. Such an exception becomes a reason
    // in `why` and does not reach the caller.
    try {
        if (size >= 4 && std::memcmp(bytes, "glTF", 4) == 0) {
            if (!checkBinaryContainer(bytes, size, why)) return false;
            ok = parser.LoadBinaryFromMemory(&model, &err, &warn, bytes, static_cast<unsigned int>(size), "");
        } else {
            // Text glTF is recognised by its first character after white space, so foreign content
            // gets the plain message below and not a syntax error from the parser.
            size_t first = 0;
            while (first < size && std::strchr(" \t\r\n", bytes[first])) ++first;
            if (first == size || bytes[first] != '{') {
                why = "not a skeleton file (neither binary glTF, nor glTF JSON, nor a KVZ1 stream)";
                return false;
            }
            if (!checkJsonShape(reinterpret_cast<const char*>(bytes), size, why)) return false;
            ok = parser.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes),
                                            static_cast<unsigned int>(size), "");
        }
    } catch (const std::exception& e) {
        why = std::string("the glTF parser failed: ") + e.what();
        return false;
    } catch (...) {
        why = "the glTF parser failed";
        return false;
    }
    if (!ok) {
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
        // When the parser left no error text its warnings stand in for it, and a fixed text does
        // when both are empty.
        if (err.empty()) err = warn;
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
        why = "glTF: " + (err.empty() ? std::string("unreadable document") : err);
        return false;
    }
    return true;
}

// ---- the mapping onto the info tree ----

struct AccessorView {
    // Borrowed from a buffer of the model, so a view is valid only while the model lives and that
    // buffer is not resized. Mapper::accessor() fills the view after its range checks; get() and
    // getIndex() test neither e nor c.
    const uint8_t* base = nullptr;
    // Bytes from one element to the next, which is more than the element's size when attributes
    // are interleaved.
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;

    // Component c of element e as a float; integers scaled to [0, 1] or [-1, 1]
    // when `unit`.
    float get(size_t e, int c, bool unit) const {
        const uint8_t* p = base + e * stride;
        switch (componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float v;
                // Copied with memcpy because an offset taken from the file need not be aligned for
                // the type.
                std::memcpy(&v, p + size_t(c) * 4, 4);
                return v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
                const float v = p[c];
                return unit ? v / 255.0f : v;
            }
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                const float v = float(int8_t(p[c]));
                // A signed byte has one more negative value than positive ones: -128 / 127 is
                // about -1.008, so the result is clamped to -1.
                return unit ? std::max(v / 127.0f, -1.0f) : v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                uint16_t v;
                std::memcpy(&v, p + size_t(c) * 2, 2);
                return unit ? float(v) / 65535.0f : float(v);
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                int16_t v;
                std::memcpy(&v, p + size_t(c) * 2, 2);
                return unit ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                uint32_t v;
                std::memcpy(&v, p + size_t(c) * 4, 4);
                return float(v);
            }
            default: return 0;
        }
    }
    // Reads joint numbers and vertex indices without a detour through float, which holds whole
    // numbers exactly only up to 2^24.
    uint32_t getIndex(size_t e, int c) const {
        const uint8_t* p = base + e * stride;
        switch (componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return p[c];
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                uint16_t v;
                std::memcpy(&v, p + size_t(c) * 2, 2);
                return v;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                uint32_t v;
                std::memcpy(&v, p + size_t(c) * 4, 4);
                return v;
            }
            // The largest value fails the range test that callers make against a joint or vertex
            // count.
            default: return std::numeric_limits<uint32_t>::max();
        }
    }
};

// A result of 0 stands for an element type that is not read. accessor() compares the type with its
// caller's list before it asks here, and those lists hold only types named below.
int componentsOf(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

int componentSize(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

// One bit per component type, so a caller can allow several at once: kFloat | kUByte | kUShort is
// 7.
constexpr int kFloat = 1, kUByte = 2, kUShort = 4, kUInt = 8, kByte = 16, kShort = 32;

// A type without a bit gives 0, which matches no mask, so accessor() refuses it.
int maskOf(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return kFloat;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return kUByte;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return kUShort;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return kUInt;
        case TINYGLTF_COMPONENT_TYPE_BYTE: return kByte;
        case TINYGLTF_COMPONENT_TYPE_SHORT: return kShort;
        default: return 0;
    }
}

// Kept per glTF node and filled by nodes(): the local transform and matrix in a first pass,
// `world` in a second one, once the parent-first order is known. The matrices hold the translation
// in elements 12 to 14, which is how bindRigid() applies them.
struct NodeFacts {
    // Stays -1 for a root. While nodes() collects children, -1 also means that no parent has
    // claimed the node yet.
    int parent = -1;
    KitTransform local;
    float localMatrix[16];
    float world[16];
};

// Maps one parsed model onto one KitFile. Both are held by reference and must outlive the Mapper.
// After a failure the file is left half filled, so its owner has to drop it.
class Mapper {
public:
    Mapper(const tinygltf::Model& model, KitFile& file) : m(model), file(file) {}

    // The order matters: skins() needs the tree from nodes(), models() takes pointers into the
    // skeleton and material lists, and animations() uses the bone map from skins() and the name of
    // the first model. The chain stops at the first failure, so `why` keeps that step's text.
    bool run() { return nodes() && skins() && materials() && models() && animations(); }

    std::string why;

private:
    // Returns false so that a check can set the reason and end its method in one statement.
    bool fail(std::string text) {
        why = std::move(text);
        return false;
    }

    // Follows accessor, buffer view and buffer, testing each link before it is used, and fills
    // `view` only when the whole range fits; on failure `view` is untouched. `types` and
    // `componentMask` state what the caller is able to read.
    bool accessor(int index, const std::string& what, std::initializer_list<int> types, int componentMask,
                  AccessorView& view) {
        if (index < 0 || size_t(index) >= m.accessors.size())
            return fail(format("%s: accessor %d does not exist", what.c_str(), index));
        const tinygltf::Accessor& a = m.accessors[size_t(index)];
        if (a.sparse.isSparse) return fail(what + ": sparse accessors are not read");
        if (std::find(types.begin(), types.end(), a.type) == types.end())
            return fail(format("%s: accessor %d has the wrong element type", what.c_str(), index));
        if (!(maskOf(a.componentType) & componentMask))
            return fail(format("%s: accessor %d has a component type that is not allowed here", what.c_str(), index));
        if (a.bufferView < 0 || size_t(a.bufferView) >= m.bufferViews.size())
            return fail(format("%s: accessor %d has no buffer view", what.c_str(), index));
        const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
        if (v.buffer < 0 || size_t(v.buffer) >= m.buffers.size())
            return fail(format("%s: buffer view %d names no buffer", what.c_str(), a.bufferView));
        const auto& data = m.buffers[size_t(v.buffer)].data;
        // Written as a subtraction so that offset plus length cannot wrap: with a buffer of 100
        // bytes and an offset of 40, a length of 60 passes and 61 fails.
        if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset)
            return fail(format("%s: buffer view %d runs past its buffer", what.c_str(), a.bufferView));
        const size_t components = size_t(componentsOf(a.type));
        const size_t element = components * size_t(componentSize(a.componentType));
        // A byteStride of 0 means tightly packed elements: three floats then give a stride of 12.
        const size_t stride = v.byteStride ? v.byteStride : element;
        if (stride < element) return fail(format("%s: accessor %d has a stride below its size", what.c_str(), index));
        // Every element takes at least one byte, so this bounds the sums below.
        if (a.count > v.byteLength || a.byteOffset > v.byteLength)
            return fail(format("%s: accessor %d runs past its buffer view", what.c_str(), index));
        // The last element needs its own size and not a full stride: 3 elements of 12 bytes at
        // stride 16 end at 16 * 2 + 12 = 44. The count > 0 test keeps count - 1 from wrapping for
        // an empty accessor.
        if (a.count > 0 && a.byteOffset + stride * (a.count - 1) + element > v.byteLength)
            return fail(format("%s: accessor %d runs past its buffer view", what.c_str(), index));
        view.base = data.data() + v.byteOffset + a.byteOffset;
        view.stride = stride;
        view.count = a.count;
        view.componentType = a.componentType;
        view.components = int(components);
        view.normalized = a.normalized;
        return true;
    }

    // Floats of an accessor, every one checked finite.
    bool floats(int index, const std::string& what, std::initializer_list<int> types, int mask, bool unit,
                std::vector<float>& out, AccessorView& view) {
        if (!accessor(index, what, types, mask, view)) return false;
        // The values are packed without gaps, element after element, whatever the stride in the
        // file was. Anything `out` held before is overwritten.
        out.resize(view.count * size_t(view.components));
        for (size_t e = 0; e < view.count; ++e)
            for (int c = 0; c < view.components; ++c) {
                const float v = view.get(e, c, unit);
                if (!std::isfinite(v)) return fail(what + ": a value is not a finite number");
                out[e * size_t(view.components) + size_t(c)] = v;
            }
        return true;
    }

    // An empty list passes, so an absent translation, rotation or scale is accepted.
    static bool finiteAll(const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    }

    // The node tree: one parent at most, no cycles, transforms finite; world matrices
    // in a parent-first order.
    bool nodes() {
        const size_t count = m.nodes.size();
        if (count > kMaxNodes) return fail(format("%zu nodes (at most %zu are read)", count, kMaxNodes));
        facts.assign(count, {});
        for (size_t n = 0; n < count; ++n) {
            const tinygltf::Node& node = m.nodes[n];
            for (int child : node.children) {
                if (child < 0 || size_t(child) >= count)
                    return fail(format("node %zu has child %d, which does not exist", n, child));
                // Catches a node claimed by two parents or listed twice, and a node that lists
                // itself. Longer cycles pass this test and are found below by comparing the size
                // of `order` with the node count.
                if (facts[size_t(child)].parent >= 0 || size_t(child) == n)
                    return fail(format("node %d has more than one parent or a cycle", child));
                facts[size_t(child)].parent = int(n);
            }
            if (node.mesh >= 0 && size_t(node.mesh) >= m.meshes.size())
                return fail(format("node %zu names mesh %d, which does not exist", n, node.mesh));
            // -1 means that the node has no mesh or no skin; lower values are refused.
            if (node.mesh < -1 || node.skin < -1) return fail(format("node %zu has a negative index", n));
            if (node.skin >= 0 && size_t(node.skin) >= m.skins.size())
                return fail(format("node %zu names skin %d, which does not exist", n, node.skin));
            // Parts that the file does not give keep the values a KitTransform starts with.
            KitTransform& t = facts[n].local;
            if (!node.matrix.empty()) {
                if (node.matrix.size() != 16 || !finiteAll(node.matrix))
                    return fail(format("node %zu has a malformed matrix", n));
                float mat[16];
                for (int k = 0; k < 16; ++k) mat[k] = float(node.matrix[size_t(k)]);
                if (!kitDecomposeAffine4x4(mat, t)) return fail(format("node %zu has a singular matrix", n));
            } else {
                if ((!node.translation.empty() && node.translation.size() != 3) ||
                    (!node.rotation.empty() && node.rotation.size() != 4) ||
                    (!node.scale.empty() && node.scale.size() != 3) || !finiteAll(node.translation) ||
                    !finiteAll(node.rotation) || !finiteAll(node.scale))
                    return fail(format("node %zu has a malformed transform", n));
                for (size_t k = 0; k < node.translation.size(); ++k) t.position[k] = float(node.translation[k]);
                for (size_t k = 0; k < node.scale.size(); ++k) t.scale[k] = float(node.scale[k]);
                if (!node.rotation.empty()) {
                    // The rotation is brought to unit length in double precision: (0, 0, 3, 4) has
                    // length 5 and becomes (0, 0, 0.6, 0.8). A zero rotation has no direction to
                    // keep and is refused.
                    double length = 0;
                    for (double v : node.rotation) length += v * v;
                    length = std::sqrt(length);
                    if (!(length > 1e-12)) return fail(format("node %zu has a zero rotation", n));
                    for (size_t k = 0; k < 4; ++k) t.orientation[k] = float(node.rotation[k] / length);
                }
            }
            // Rebuilt from the decomposed transform even when the file gave a matrix, so that the
            // matrices used here and the bones' localTransform describe the same pose.
            kitTransformToMatrix(t, facts[n].localMatrix);
        }
        // Parent-first order from the roots; a node left out lies on a cycle.
        order.clear();
        order.reserve(count);
        std::vector<int> stack;
        for (size_t n = 0; n < count; ++n)
            if (facts[n].parent < 0) stack.push_back(int(n));
        // A node is pushed at most once, as a root or by its one parent, so the loop ends. Two
        // nodes that are each other's child both have a parent, so neither is reached, and `order`
        // comes out shorter than `count`.
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            order.push_back(n);
            const auto& children = m.nodes[size_t(n)].children;
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
        if (order.size() != count) return fail("the node hierarchy has a cycle");
        // The parent's world matrix is ready by the time its child is reached. The nearer matrix
        // is the first operand and the one above it the second, as in the other kitMultiply4x4
        // calls here.
        for (int n : order) {
            NodeFacts& f = facts[size_t(n)];
            if (f.parent < 0)
                std::memcpy(f.world, f.localMatrix, sizeof f.world);
            else
                kitMultiply4x4(f.world, f.localMatrix, facts[size_t(f.parent)].world);
        }
        return true;
    }

    // Bones, skinned mesh bindings and transform tracks all take their names from here, so a
    // nameless node 7 is "node_7" in each of them and the names still match.
    std::string nodeName(int n) const {
        const std::string& name = m.nodes[size_t(n)].name;
        return name.empty() ? format("node_%d", n) : name;
    }

    // Skeletons: one per skin, bones parent-first.
    bool skins() {
        // Sized once, since models() later keeps a pointer to the first skeleton.
        auto& skeletons = file.info.skeletons;
        skeletons.resize(m.skins.size());
        boneOfNode.assign(m.skins.size(), {});
        for (size_t s = 0; s < m.skins.size(); ++s) {
            const tinygltf::Skin& skin = m.skins[s];
            const size_t joints = skin.joints.size();
            // mesh() stores joint numbers in a byte, so kKitMaxBones must not go above 256.
            if (joints == 0 || joints > size_t(kKitMaxBones))
                return fail(format("skin %zu has %zu joints (1 to %d are read)", s, joints, kKitMaxBones));
            std::map<int, int> jointOfNode;
            for (size_t j = 0; j < joints; ++j) {
                const int n = skin.joints[j];
                if (n < 0 || size_t(n) >= m.nodes.size())
                    return fail(format("skin %zu names joint node %d, which does not exist", s, n));
                if (!jointOfNode.emplace(n, int(j)).second)
                    return fail(format("skin %zu names node %d twice: its joints are not a tree", s, n));
            }
            std::vector<float> inverseBinds;
            if (skin.inverseBindMatrices >= 0) {
                AccessorView view;
                if (!floats(skin.inverseBindMatrices, format("skin %zu inverse bind matrices", s), {TINYGLTF_TYPE_MAT4},
                            kFloat, false, inverseBinds, view))
                    return false;
                // More matrices than joints are accepted, and the surplus is not used.
                if (view.count < joints) return fail(format("skin %zu has fewer inverse bind matrices than joints", s));
                // Poses multiply them as affine matrices.
                for (size_t j = 0; j < joints; ++j) {
                    // Inside this loop `m` is the matrix and not the model. Elements 3, 7 and 11
                    // must be 0 and element 15 must be 1, each within 1e-6.
                    const float* m = &inverseBinds[j * 16];
                    if (std::fabs(m[3]) > 1e-6f || std::fabs(m[7]) > 1e-6f || std::fabs(m[11]) > 1e-6f ||
                        std::fabs(m[15] - 1) > 1e-6f)
                        return fail(format("skin %zu: inverse bind matrix %zu is not affine", s, j));
                }
            }
            // The nearest joint above each joint.
            std::vector<int> parentJoint(joints, -1);
            // Nodes that are not joints may lie in between: with joint nodes 2 and 5, where 5 is
            // below 3 and 3 below 2, the walk from 5 passes 3 and stops at 2. Without a joint
            // above, -1 remains.
            for (size_t j = 0; j < joints; ++j)
                for (int n = facts[size_t(skin.joints[j])].parent; n >= 0; n = facts[size_t(n)].parent) {
                    auto it = jointOfNode.find(n);
                    if (it != jointOfNode.end()) {
                        parentJoint[j] = it->second;
                        break;
                    }
                }
            // Parent-first, otherwise in joint order: each round takes the first joint
            // whose parent is placed.
            std::vector<int> boneOfJoint(joints, -1);
            std::vector<int> jointOfBone;
            jointOfBone.reserve(joints);
            // The search restarts at joint 0 after each placement. If joint 0 hangs below joint 1
            // and joint 1 below joint 2, the rounds place 2, then 1, then 0, so boneOfJoint
            // becomes {2, 1, 0}.
            while (jointOfBone.size() < joints) {
                bool placed = false;
                for (size_t j = 0; j < joints; ++j) {
                    if (boneOfJoint[j] >= 0 || (parentJoint[j] >= 0 && boneOfJoint[size_t(parentJoint[j])] < 0))
                        continue;
                    boneOfJoint[j] = int(jointOfBone.size());
                    jointOfBone.push_back(int(j));
                    placed = true;
                    break;
                }
                // nodes() has ruled out cycles, so each round finds a joint to place. The test
                // keeps the loop from running forever should that stop being true.
                if (!placed) return fail(format("skin %zu: its joints are not a tree", s));
            }
            KitSkeleton& skeleton = skeletons[s];
            skeleton.name = skin.name;
            skeleton.bones.resize(joints);
            for (size_t b = 0; b < joints; ++b) {
                const int j = jointOfBone[b];
                const int n = skin.joints[size_t(j)];
                KitBone& bone = skeleton.bones[b];
                bone.name = nodeName(n);
                // Turns joint numbers into bone numbers. The parent was placed earlier, so
                // parentIndex is below b.
                bone.parentIndex = parentJoint[size_t(j)] >= 0 ? boneOfJoint[size_t(parentJoint[size_t(j)])] : -1;
                bone.localTransform = facts[size_t(n)].local;
                // Without matrices in the file the inverse bind pose is the identity. Otherwise
                // the file lists them in joint order, so j picks the matrix and not b.
                if (inverseBinds.empty())
                    kitIdentity4x4(bone.inverseWorld4x4);
                else
                    std::memcpy(bone.inverseWorld4x4, &inverseBinds[size_t(j) * 16], 64);
                // Nodes between the bone and its parent bone (or the scene root).
                const int stop = parentJoint[size_t(j)] >= 0 ? skin.joints[size_t(parentJoint[size_t(j)])] : -1;
                float frame[16];
                kitIdentity4x4(frame);
                bool any = false;
                for (int p = facts[size_t(n)].parent; p >= 0 && p != stop; p = facts[size_t(p)].parent) {
                    // The nodes are multiplied in from the nearest one outwards. The result is
                    // written over the first operand, so kitMultiply4x4 has to allow that. With
                    // bone node 5 below node 3 below bone node 2, the frame is the local matrix of
                    // node 3.
                    kitMultiply4x4(frame, frame, facts[size_t(p)].localMatrix);
                    any = true;
                }
                // False when the bone hangs directly below its parent bone or is itself a root;
                // the frame is then the identity.
                bone.hasParentFrame = any;
                std::memcpy(bone.parentFrame4x4, frame, sizeof frame);
                boneOfNode[s][n] = int(b);
            }
        }
        // For rigid meshes: per node, the nearest joint of the model's skin above it
        // and the node's matrix relative to that joint.
        nearestJoint.assign(m.nodes.size(), -1);
        relative.assign(m.nodes.size(), {});
        // Going parent-first means that the parent's two entries are final when the child reads
        // them. A child of a joint takes that joint and keeps its local matrix as the relative
        // one.
        for (int n : order) {
            float* r = relative[size_t(n)].m;
            std::memcpy(r, facts[size_t(n)].localMatrix, 64);
            const int p = facts[size_t(n)].parent;
            // Without a parent, or in a file without skins, the node keeps -1, and bindRigid()
            // falls back on its world matrix.
            if (p < 0 || boneOfNode.empty()) continue;
            if (boneOfNode[0].count(p)) {
                nearestJoint[size_t(n)] = p;
            } else if (nearestJoint[size_t(p)] >= 0) {
                nearestJoint[size_t(n)] = nearestJoint[size_t(p)];
                // The parent's relative matrix is added to the chain: with joint 2 above node 3
                // above node 4, node 4 takes joint 2 over from node 3 and gets local 4 times local
                // 3.
                kitMultiply4x4(r, r, relative[size_t(p)].m);
            }
        }
        return true;
    }

    // Per glTF material a material with a "Diffuse Color" map; the map's material
    // (second half of the list) is named after the base-colour image.
    bool materials() {
        const size_t count = m.materials.size();
        auto& list = file.info.materials;
        // The first half holds the materials and the second half their maps: with 3 materials, the
        // map of material 1 is entry 4. The list gets its full size before the loop because
        // entries point into it, and it must not be resized later.
        list.resize(count * 2);
        for (size_t i = 0; i < count; ++i) {
            const tinygltf::Material& material = m.materials[i];
            list[i].name = material.name.empty() ? format("material_%zu", i) : material.name;
            // The material's own name stays in use when there is no texture, no image or no image
            // name.
            std::string diffuse = list[i].name;
            const int texture = material.pbrMetallicRoughness.baseColorTexture.index;
            if (texture >= 0) {
                if (size_t(texture) >= m.textures.size())
                    return fail(format("material %zu names texture %d, which does not exist", i, texture));
                const int image = m.textures[size_t(texture)].source;
                if (image >= 0) {
                    if (size_t(image) >= m.images.size())
                        return fail(format("texture %d names image %d, which does not exist", texture, image));
                    if (!m.images[size_t(image)].name.empty()) diffuse = m.images[size_t(image)].name;
                }
            }
            list[count + i].name = diffuse;
            list[i].maps.push_back({"Diffuse Color", &list[count + i]});
        }
        return true;
    }

    struct Primitive {
        const tinygltf::Primitive* source;
        AccessorView positions;
    };

    // Mesh nodes of every scene, in depth-first order; their vertices and indices.
    bool models() {
        auto& info = file.info;
        if (m.defaultScene >= 0 && size_t(m.defaultScene) >= m.scenes.size())
            return fail(format("the default scene %d does not exist", m.defaultScene));
        // All models share the skeleton of the first skin, or have none when the file has no
        // skins.
        const KitSkeleton* skeleton = info.skeletons.empty() ? nullptr : &info.skeletons[0];
        // Scenes in the order models are listed: the default scene first.
        std::vector<size_t> scenes;
        // Scene 0 takes the place of a default that is not given. With 3 scenes and default 1 the
        // order is 1, 0, 2.
        const size_t defaultScene = m.defaultScene >= 0 ? size_t(m.defaultScene) : 0;
        if (!m.scenes.empty()) scenes.push_back(defaultScene);
        for (size_t s = 0; s < m.scenes.size(); ++s)
            if (s != defaultScene) scenes.push_back(s);
        // Mesh nodes per model, and the vertex total before anything is allocated.
        std::vector<std::vector<int>> meshNodes(scenes.size());
        // The totals are kept in 64 bits and tested after each addition. A mesh used by many nodes
        // is copied for each of them, so the output can be far larger than the file.
        uint64_t vertices = 0, indices = 0;
        size_t visits = 0, primitives = 0;
        std::vector<uint8_t> seen;
        for (size_t i = 0; i < scenes.size(); ++i) {
            std::vector<int> stack;
            // Cleared per scene: a node that two scenes share is copied once for each of them.
            seen.assign(m.nodes.size(), 0);
            const auto& roots = m.scenes[scenes[i]].nodes;
            // Pushed in reverse so that the first root comes off the stack first; the children
            // below are handled the same way.
            for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
                if (*it < 0 || size_t(*it) >= m.nodes.size())
                    return fail(format("scene %zu names node %d, which does not exist", scenes[i], *it));
                stack.push_back(*it);
            }
            while (!stack.empty()) {
                const int n = stack.back();
                stack.pop_back();
                // A node listed twice in one scene (directly and below another) counts once.
                if (seen[size_t(n)]) continue;
                seen[size_t(n)] = 1;
                if (++visits > kMaxNodeVisits) return fail("the scenes list too many nodes");
                const tinygltf::Node& node = m.nodes[size_t(n)];
                if (node.mesh >= 0) {
                    meshNodes[i].push_back(n);
                    for (const auto& primitive : m.meshes[size_t(node.mesh)].primitives) {
                        if (++primitives > kMaxPrimitives)
                            return fail(format("more than %zu primitives", kMaxPrimitives));
                        auto it = primitive.attributes.find("POSITION");
                        // Refusing such a primitive here is what allows mesh() to fetch POSITION
                        // with at().
                        if (it == primitive.attributes.end())
                            return fail(format("mesh %d has a primitive without positions", node.mesh));
                        AccessorView view;
                        if (!accessor(it->second, format("mesh %d positions", node.mesh), {TINYGLTF_TYPE_VEC3}, kFloat,
                                      view))
                            return false;
                        vertices += view.count;
                        if (vertices > kKitMaxVertices) return fail(format("more than %u vertices", kKitMaxVertices));
                        // Without an index list the vertices are the triangle list.
                        if (primitive.indices >= 0 && !accessor(primitive.indices, format("mesh %d indices", node.mesh),
                                                                {TINYGLTF_TYPE_SCALAR}, kUByte | kUShort | kUInt, view))
                            return false;
                        // `view` now describes the index accessor if there is one, and otherwise
                        // still the positions: 300 vertices without an index list count as 300
                        // indices.
                        indices += view.count;
                        if (indices > kKitMaxIndices)
                            return fail(format("more than %u indices over its mesh nodes", kKitMaxIndices));
                    }
                }
                for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
            }
        }
        size_t meshCount = 0;
        for (const auto& list : meshNodes) meshCount += list.size();
        info.meshes.reserve(meshCount);
        // Both grow once: every visit appends to them.
        file.positions.reserve(size_t(vertices) * 3);
        file.indices.reserve(size_t(indices));
        info.models.resize(scenes.size());
        for (size_t i = 0; i < scenes.size(); ++i) {
            KitModel& model = info.models[i];
            model.name = m.scenes[scenes[i]].name;
            model.skeleton = skeleton;
            for (int n : meshNodes[i]) {
                info.meshes.emplace_back();
                if (!mesh(n, info.meshes.back())) return false;
            }
        }
        // Pointers only once the mesh list no longer moves.
        size_t next = 0;
        // The meshes were added scene by scene in this same order, so one running index is enough:
        // with 2 and 1 mesh nodes, the first model gets meshes 0 and 1 and the second gets mesh 2.
        for (size_t i = 0; i < scenes.size(); ++i)
            for (size_t k = 0; k < meshNodes[i].size(); ++k)
                info.models[i].meshBindings.push_back(&info.meshes[next++]);
        file.vertexCount = uint32_t(file.positions.size() / 3);
        return true;
    }

    // Grows an optional attribute array to cover every vertex so far, with a default.
    static void cover(std::vector<float>& array, size_t width, size_t vertices, float fill, float lastFill) {
        // The new part starts here. The old size is a multiple of the width, so for a width of 4,
        // old + 3 is the fourth component of the first new vertex.
        const size_t old = array.size();
        array.resize(vertices * width, fill);
        if (width == 4 && lastFill != fill)
            for (size_t k = old + 3; k < array.size(); k += 4) array[k] = lastFill;
    }

    // Appends the primitives of one mesh node to the shared arrays, with one triangle group per
    // primitive, and then binds the mesh to bones. A mesh's vertices and indices are contiguous,
    // and the mesh being built is the last one in the arrays, which bindRigid() relies on.
    bool mesh(int n, KitMesh& mesh) {
        const tinygltf::Node& node = m.nodes[size_t(n)];
        const tinygltf::Mesh& source = m.meshes[size_t(node.mesh)];
        // A glTF mesh used by several nodes becomes one kit mesh per node, so the node's name is
        // preferred over the shared one.
        mesh.name = !node.name.empty() ? node.name : !source.name.empty() ? source.name : format("mesh_%d", n);
        // A plain pointer back to the file, so the KitFile must stay at its address.
        mesh.file = &file;
        mesh.firstVertex = uint32_t(file.positions.size() / 3);
        mesh.firstIndex = uint32_t(file.indices.size());
        const bool skinned = node.skin >= 0;
        const int skinIndex = node.skin;
        std::vector<uint32_t> jointUse;  // per joint: used with a non-zero weight
        if (skinned) jointUse.assign(m.skins[size_t(skinIndex)].joints.size(), 0);
        const std::string what = format("mesh %d", node.mesh);
        std::map<int, int> materialSlot;
        for (const auto& primitive : source.primitives) {
            // A mode of -1 was not set in the file, which glTF reads as triangles.
            if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES)
                return fail(what + ": only triangle lists are read");
            const uint32_t base = uint32_t(file.positions.size() / 3);
            AccessorView view;
            // Scratch space that each attribute read below overwrites, together with `view`. That
            // is why the positions are copied out and their count is taken before the next read.
            std::vector<float> values;
            if (!floats(primitive.attributes.at("POSITION"), what + " positions", {TINYGLTF_TYPE_VEC3}, kFloat, false,
                        values, view))
                return false;
            const size_t count = view.count;
            file.positions.insert(file.positions.end(), values.begin(), values.end());
            const size_t total = file.positions.size() / 3;
            // An absent attribute comes back as -1, which the callers below treat as "none".
            auto attribute = [&](const char* name) {
                auto it = primitive.attributes.find(name);
                return it == primitive.attributes.end() ? -1 : it->second;
            };
            // Keeps the rule that an optional array is either empty or covers the vertices read so
            // far. Nothing is stored until a primitive brings the attribute; from then on,
            // primitives without it get the fill values.
            auto optional = [&](const char* name, std::vector<float>& array, size_t width,
                                std::initializer_list<int> types, int mask, float fill, float lastFill) {
                const int index = attribute(name);
                if (index < 0) {
                    if (!array.empty()) cover(array, width, total, fill, lastFill);
                    return true;
                }
                if (!floats(index, what + " " + name, types, mask, true, values, view)) return false;
                if (view.count != count) return fail(what + ": " + name + " does not match the positions in count");
                // Makes up for earlier vertices that lacked the attribute: if normals first turn
                // up at base 10, 30 fill values go in before them.
                cover(array, width, base, fill, lastFill);
                // Components that the source lacks are filled in: a three-component colour (0.2,
                // 0.4, 0.6) is stored with 1 as its fourth.
                for (size_t e = 0; e < count; ++e)
                    for (size_t c = 0; c < width; ++c)
                        array.push_back(c < size_t(view.components) ? values[e * size_t(view.components) + c]
                                                                    : (c == 3 ? lastFill : fill));
                return true;
            };
            // Where other primitives have the attribute, a missing colour becomes 1 in all four
            // components, and missing normals and texture coordinates become 0.
            if (!optional("NORMAL", file.normals, 3, {TINYGLTF_TYPE_VEC3}, kFloat, 0, 0) ||
                !optional("COLOR_0", file.colors, 4, {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4},
                          kFloat | kUByte | kUShort, 1, 1) ||
                !optional("TEXCOORD_0", file.texCoords0, 2, {TINYGLTF_TYPE_VEC2}, kFloat | kUByte | kUShort, 0, 0) ||
                !optional("TEXCOORD_1", file.texCoords1, 2, {TINYGLTF_TYPE_VEC2}, kFloat | kUByte | kUShort, 0, 0))
                return false;
            if (skinned) {
                const int joints = attribute("JOINTS_0"), weights = attribute("WEIGHTS_0");
                if (joints < 0 || weights < 0) return fail(what + ": a skinned primitive lacks joints or weights");
                AccessorView jointView;
                if (!accessor(joints, what + " joints", {TINYGLTF_TYPE_VEC4}, kUByte | kUShort, jointView))
                    return false;
                if (!floats(weights, what + " weights", {TINYGLTF_TYPE_VEC4}, kFloat | kUByte | kUShort, true, values,
                            view))
                    return false;
                if (jointView.count != count || view.count != count)
                    return fail(what + ": joints or weights do not match the positions in count");
                // Gives the vertices of earlier unskinned meshes a weight and index of 0, so that
                // both arrays stay in step with the positions.
                file.boneWeights.resize(size_t(base) * 4, 0);
                file.boneIndices.resize(size_t(base) * 4, 0);
                for (size_t e = 0; e < count; ++e)
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t joint = jointView.getIndex(e, c);
                        const float weight = values[e * 4 + size_t(c)];
                        // Tested even when the weight is 0, and before the number is cut down to a
                        // byte below.
                        if (joint >= jointUse.size())
                            return fail(format("%s: joint index %u is past the skin's %zu joints", what.c_str(), joint,
                                               jointUse.size()));
                        if (weight < 0) return fail(what + ": a weight is negative");
                        if (weight > 0) jointUse[joint] = 1;
                        // Joint numbers for now; binding positions once all are known.
                        file.boneIndices.push_back(uint8_t(joint));
                        file.boneWeights.push_back(weight);
                    }
            } else if (!file.boneWeights.empty()) {
                // Once a skinned mesh has been read, the unskinned ones after it need entries too,
                // or later vertices would find the wrong weights.
                file.boneWeights.resize(total * 4, 0);
                file.boneIndices.resize(total * 4, 0);
            }
            // Indices, mesh-local.
            const uint32_t meshBase = base - mesh.firstVertex;
            const size_t firstIndex = file.indices.size();
            if (primitive.indices >= 0) {
                AccessorView indexView;
                if (!accessor(primitive.indices, what + " indices", {TINYGLTF_TYPE_SCALAR}, kUByte | kUShort | kUInt,
                              indexView))
                    return false;
                if (indexView.count % 3 != 0) return fail(what + ": the index count is not a multiple of 3");
                for (size_t e = 0; e < indexView.count; ++e) {
                    const uint32_t index = indexView.getIndex(e, 0);
                    // Compared with this primitive's own vertex count, so an index cannot reach
                    // into a neighbouring primitive.
                    if (index >= count)
                        return fail(format("%s: index %u is past the %zu vertices", what.c_str(), index, count));
                    file.indices.push_back(index + meshBase);
                }
            } else {
                if (count % 3 != 0) return fail(what + ": the vertex count is not a multiple of 3");
                for (size_t e = 0; e < count; ++e) file.indices.push_back(uint32_t(e) + meshBase);
            }
            KitTriangleGroup group;
            if (primitive.material >= 0) {
                if (size_t(primitive.material) >= m.materials.size())
                    return fail(format("%s: material %d does not exist", what.c_str(), primitive.material));
                // Primitives with the same material share one slot in the mesh's list, as
                // emplace() leaves an existing entry alone. A primitive without a material keeps
                // the index that a new group starts with.
                auto [it, added] = materialSlot.emplace(primitive.material, int(mesh.materialBindings.size()));
                if (added) mesh.materialBindings.push_back({&file.info.materials[size_t(primitive.material)]});
                group.materialIndex = it->second;
            }
            // Counted in triangles from the start of the mesh: if the first primitive has 12
            // indices, its group is first 0, count 4, and the next group starts at 4.
            group.triangleFirst = int32_t((firstIndex - mesh.firstIndex) / 3);
            group.triangleCount = int32_t((file.indices.size() - firstIndex) / 3);
            mesh.triangleGroups.push_back(group);
        }
        mesh.vertexCount = int32_t(file.positions.size() / 3 - mesh.firstVertex);
        mesh.indexCount = int32_t(file.indices.size() - mesh.firstIndex);
        // Binding comes last because it rewrites stored vertex data and needs the final vertex
        // count of the mesh.
        if (skinned) return bindSkinned(mesh, skinIndex, jointUse);
        return bindRigid(mesh, n);
    }

    // Bindings are the joints used with weight, in joint order; vertex bone indices
    // become positions in that list.
    bool bindSkinned(KitMesh& mesh, int skinIndex, const std::vector<uint32_t>& jointUse) {
        const tinygltf::Skin& skin = m.skins[size_t(skinIndex)];
        // Leads from a joint number to its place in boneBindings. If joints 2 and 5 carry weight,
        // position[2] is 0 and position[5] is 1, and a vertex entry for joint 5 is rewritten to 1.
        std::vector<uint8_t> position(jointUse.size(), 0);
        for (size_t j = 0; j < jointUse.size(); ++j) {
            if (!jointUse[j]) continue;
            position[j] = uint8_t(mesh.boneBindings.size());
            mesh.boneBindings.push_back({nodeName(skin.joints[j])});
        }
        for (size_t v = mesh.firstVertex; v < mesh.firstVertex + size_t(mesh.vertexCount); ++v)
            for (size_t c = 0; c < 4; ++c) {
                // The entry is rewritten in place, so this must run just once for a mesh and stay
                // within its vertices. An entry without weight gets 0, since its joint may have no
                // binding. The positions stay as the file has them.
                uint8_t& index = file.boneIndices[v * 4 + c];
                index = file.boneWeights[v * 4 + c] > 0 ? position[index] : 0;
            }
        return true;
    }

    // An unskinned mesh follows the nearest joint above it (of the model's skin),
    // its vertices put where that joint's bind pose puts them; without one it stays
    // where the scene puts it.
    bool bindRigid(KitMesh& mesh, int n) {
        float place[16];
        const int joint = nearestJoint[size_t(n)];
        if (joint >= 0) {
            // nearestJoint holds a node index, which the first skin's map turns into a bone index.
            const KitBone& bone = file.info.skeletons[0].bones[size_t(boneOfNode[0].at(joint))];
            mesh.boneBindings.push_back({bone.name});
            // The node's matrix relative to the joint, then the joint's bind pose.
            float bind[16];
            // Inverting the inverse bind matrix gives back the joint's bind pose. This can fail
            // because skins() tests that the matrix is affine, not that it can be inverted.
            if (!kitInvertAffine4x4(bind, bone.inverseWorld4x4))
                return fail(format("joint '%s' has a singular inverse bind matrix", bone.name.c_str()));
            kitMultiply4x4(place, relative[size_t(n)].m, bind);
        } else {
            std::memcpy(place, facts[size_t(n)].world, sizeof place);
        }
        for (size_t v = mesh.firstVertex; v < mesh.firstVertex + size_t(mesh.vertexCount); ++v) {
            float* p = &file.positions[v * 3];
            // Copied first because p is overwritten during the loop. With no rotation or scaling
            // and a translation of (0, 2, 0) in elements 12 to 14, the point (1, 0, 0) becomes (1,
            // 2, 0).
            const float x = p[0], y = p[1], z = p[2];
            for (int k = 0; k < 3; ++k) p[k] = x * place[k] + y * place[4 + k] + z * place[8 + k] + place[12 + k];
            // If there are normals at all, they cover this mesh too, since mesh() extends the
            // array with each primitive.
            if (file.normals.empty()) continue;
            float* q = &file.normals[v * 3];
            const float a = q[0], b = q[1], c = q[2];
            float r[3];
            // The translation is left out because a normal is a direction.
            for (int k = 0; k < 3; ++k) r[k] = a * place[k] + b * place[4 + k] + c * place[8 + k];
            const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // A zero normal, such as the fill value for a primitive without normals, stays zero
            // and causes no division by zero.
            for (int k = 0; k < 3; ++k) q[k] = length > 0 ? r[k] / length : 0.0f;
        }
        // Finite input can still overflow in the products above. This mesh is the last one in the
        // array, so the loop may run to the end.
        for (size_t k = mesh.firstVertex * 3; k < file.positions.size(); ++k)
            if (!std::isfinite(file.positions[k])) return fail("a placed vertex is not finite");
        return true;
    }

    // A curve from a sampler; rotations normalised key by key.
    bool curve(const tinygltf::AnimationSampler& sampler, const std::string& path, const std::string& what,
               KitCurve& out, float& duration) {
        if (sampler.interpolation == "STEP")
            out.interpolation = KitInterpolation::Step;
        else if (sampler.interpolation == "CUBICSPLINE")
            out.interpolation = KitInterpolation::CubicSpline;
        else if (sampler.interpolation == "LINEAR" || sampler.interpolation.empty())
            out.interpolation = KitInterpolation::Linear;
        else
            return fail(what + ": unknown interpolation '" + sampler.interpolation + "'");
        AccessorView view;
        if (!floats(sampler.input, what + " times", {TINYGLTF_TYPE_SCALAR}, kFloat, false, out.times, view))
            return false;
        if (!keyTimes(out.times, what)) return false;
        const bool rotation = path == "rotation";
        out.rotation = rotation;
        out.dimension = rotation ? 4 : 3;
        // Rotations may be stored as integers, which are scaled to [-1, 1] or [0, 1] on reading;
        // translations and scales must be floats.
        if (!floats(sampler.output, what + " values", {rotation ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3},
                    rotation ? kFloat | kByte | kShort | kUByte | kUShort : kFloat, true, out.values, view))
            return false;
        // A cubic key has three values, the in-tangent, the value and the out-tangent, so 5 keys
        // need 15 values.
        const size_t perKey = out.interpolation == KitInterpolation::CubicSpline ? 3 : 1;
        if (view.count != out.times.size() * perKey)
            return fail(what + ": the value count does not match the key times");
        // Cubic output also holds tangents, which are not rotations and would be spoiled by
        // scaling to unit length, so it is left as read.
        if (rotation && out.interpolation != KitInterpolation::CubicSpline) {
            for (size_t k = 0; k < view.count; ++k) {
                float* q = &out.values[k * 4];
                const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                if (!(length > 1e-12f)) return fail(what + ": a rotation key is zero");
                for (int c = 0; c < 4; ++c) q[c] /= length;
            }
        }
        // Key times do not go back, so the last one is the largest. A curve without keys is
        // accepted and adds nothing.
        if (!out.times.empty()) duration = std::max(duration, out.times.back());
        return true;
    }

    bool keyTimes(const std::vector<float>& times, const std::string& what) {
        // Equal neighbours pass: 0, 0.5, 0.5 is accepted, while 0, 0.5, 0.4 is refused.
        for (size_t k = 0; k < times.size(); ++k)
            if (times[k] < 0 || (k > 0 && times[k] < times[k - 1]))
                return fail(what + ": key times must not be negative or go back");
        return true;
    }

    // Numbers of an "extras" array.
    bool numbers(const tinygltf::Value& array, const std::string& what, std::vector<float>& out) {
        if (!array.IsArray()) return fail(what + " is not an array");
        out.resize(array.ArrayLen());
        for (size_t k = 0; k < out.size(); ++k) {
            const tinygltf::Value& v = array.Get(int(k));
            // The NaN makes anything that is not a number fail the finite test below, so one
            // message serves both cases.
            const double d = v.IsNumber() ? v.GetNumberAsDouble() : std::nan("");
            // The bound lies a little below the largest float, about 3.4e38, so the conversion
            // below stays finite.
            if (!std::isfinite(d) || std::fabs(d) > 3.0e38) return fail(what + " holds something other than a number");
            out[k] = float(d);
        }
        return true;
    }

    // Vector and text tracks, which core glTF lacks, from the animation's extras.
    bool extraTracks(const tinygltf::Value& extras, const std::string& what, KitTrackGroup& group, float& duration) {
        // Extras are optional, so an animation without them is accepted and just has no such
        // tracks.
        if (!extras.IsObject()) return true;
        // Get() returns a null-type value for a missing key. This tells an absent list, which is
        // accepted, from one that is present but not an array, which is refused.
        const tinygltf::Value& vectors = extras.Get("vector_tracks");
        if (vectors.Type() != tinygltf::NULL_TYPE) {
            if (!vectors.IsArray()) return fail(what + ": vector_tracks is not an array");
            for (size_t i = 0; i < vectors.ArrayLen(); ++i) {
                const tinygltf::Value& entry = vectors.Get(int(i));
                const std::string where = format("%s vector track %zu", what.c_str(), i);
                if (!entry.IsObject() || !entry.Get("name").IsString()) return fail(where + " has no name");
                KitVectorTrack track;
                track.name = entry.Get("name").Get<std::string>();
                track.curve.dimension = 1;
                const tinygltf::Value& interpolation = entry.Get("interpolation");
                // STEP is set here; a missing interpolation or LINEAR leaves the curve with the
                // mode it starts with, and anything else is refused.
                if (interpolation.IsString() && interpolation.Get<std::string>() == "STEP")
                    track.curve.interpolation = KitInterpolation::Step;
                else if (interpolation.Type() != tinygltf::NULL_TYPE &&
                         !(interpolation.IsString() && interpolation.Get<std::string>() == "LINEAR"))
                    return fail(where + " has an unknown interpolation");
                // A missing "times" or "values" key is not an array either, so numbers() refuses
                // it.
                if (!numbers(entry.Get("times"), where + " times", track.curve.times) ||
                    !numbers(entry.Get("values"), where + " values", track.curve.values) ||
                    !keyTimes(track.curve.times, where))
                    return false;
                // Unlike a transform curve, a vector track must have keys, which also makes back()
                // valid below.
                if (track.curve.times.size() != track.curve.values.size() || track.curve.times.empty())
                    return fail(where + ": times and values differ in count or are empty");
                duration = std::max(duration, track.curve.times.back());
                group.vectorTracks.push_back(std::move(track));
            }
        }
        const tinygltf::Value& texts = extras.Get("text_tracks");
        if (texts.Type() != tinygltf::NULL_TYPE) {
            if (!texts.IsArray()) return fail(what + ": text_tracks is not an array");
            for (size_t i = 0; i < texts.ArrayLen(); ++i) {
                const tinygltf::Value& entry = texts.Get(int(i));
                const std::string where = format("%s text track %zu", what.c_str(), i);
                if (!entry.IsObject() || !entry.Get("name").IsString() || !entry.Get("entries").IsArray())
                    return fail(where + " needs a name and entries");
                KitTextTrack track;
                track.name = entry.Get("name").Get<std::string>();
                const tinygltf::Value& entries = entry.Get("entries");
                for (size_t k = 0; k < entries.ArrayLen(); ++k) {
                    const tinygltf::Value& e = entries.Get(int(k));
                    if (!e.IsObject() || !e.Get("time").IsNumber() || !e.Get("text").IsString())
                        return fail(where + ": an entry needs a time and a text");
                    const double time = e.Get("time").GetNumberAsDouble();
                    if (!std::isfinite(time) || time < 0 || time > 3.0e38)
                        return fail(where + ": an entry's time is not a time");
                    track.entries.push_back({float(time), e.Get("text").Get<std::string>()});
                    duration = std::max(duration, float(time));
                }
                // Entries may come in any order. The sort is stable, so texts with equal times
                // keep the file's order: a at 1.0, b at 0.5 and c at 1.0 become b, a, c.
                std::stable_sort(
                    track.entries.begin(), track.entries.end(),
                    [](const KitTextEntry& a, const KitTextEntry& b) { return a.timeStamp < b.timeStamp; });
                group.textTracks.push_back(std::move(track));
            }
        }
        return true;
    }

    // One track group per animation: transform tracks of the model skeleton's bones
    // (channels on other nodes, and morph weights, are skipped), then the extras.
    bool animations() {
        auto& list = file.info.animations;
        list.resize(m.animations.size());
        for (size_t a = 0; a < m.animations.size(); ++a) {
            const tinygltf::Animation& source = m.animations[a];
            KitAnimation& animation = list[a];
            animation.name = source.name.empty() ? format("animation_%zu", a) : source.name;
            const std::string what = "animation '" + animation.name + "'";
            animation.trackGroups.resize(1);
            KitTrackGroup& group = animation.trackGroups[0];
            // models() has already run, so this is the name of the model made from the default
            // scene.
            group.name = file.info.models.empty() ? std::string() : file.info.models[0].name;
            std::map<int, size_t> trackOfNode;
            for (const auto& channel : source.channels) {
                // Tested before the channel can be skipped, so a bad sampler index fails the file
                // even if the channel's target would not be used.
                if (channel.sampler < 0 || size_t(channel.sampler) >= source.samplers.size())
                    return fail(what + ": a channel names a sampler that does not exist");
                if (channel.target_node < 0) continue;
                if (size_t(channel.target_node) >= m.nodes.size())
                    return fail(what + ": a channel targets a node that does not exist");
                const std::string& path = channel.target_path;
                if (path != "translation" && path != "rotation" && path != "scale") continue;
                if (boneOfNode.empty() || !boneOfNode[0].count(channel.target_node)) continue;
                // There is one track per node, remembered by index because transformTracks may
                // move as it grows; the reference below is taken after the push. A node with only
                // a rotation channel keeps empty position and scale curves.
                auto [it, added] = trackOfNode.emplace(channel.target_node, group.transformTracks.size());
                if (added) group.transformTracks.push_back({nodeName(channel.target_node), {}, {}, {}});
                KitTransformTrack& track = group.transformTracks[it->second];
                KitCurve& target = path == "translation" ? track.position
                                   : path == "rotation"  ? track.orientation
                                                         : track.scale;
                // Skipped channels do not reach this call, so their key times add nothing to the
                // animation's duration.
                if (!curve(source.samplers[size_t(channel.sampler)], path, what + " " + path, target,
                           animation.duration))
                    return false;
            }
            if (!extraTracks(source.extras, what, group, animation.duration)) return false;
        }
        return true;
    }

    const tinygltf::Model& m;
    KitFile& file;
    // Indexed by glTF node number, like nearestJoint and relative below.
    std::vector<NodeFacts> facts;
    // Node numbers with each parent before its children; nodes() and skins() rely on this to read
    // a parent's results.
    std::vector<int> order;
    // Per skin: node index -> bone index.
    std::vector<std::map<int, int>> boneOfNode;
    // Wraps the 16 floats because a plain array cannot be the element type of a vector.
    struct Matrix {
        float m[16];
    };
    // Holds node numbers of joints in the first skin, or -1. relative[n] is measured from that
    // joint and is used only where this entry is not -1.
    std::vector<int> nearestJoint;
    std::vector<Matrix> relative;
};

}  // namespace

// The caller owns the returned file and gives it back through kitFreeFile(). On failure the result
// is null and `error`, if given, holds the reason; on success `error` is not touched.
KitFile* kitReadFileFromMemory(size_t byteCount, const void* bytes, std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) -> KitFile* {
        if (error) *error = text;
        return nullptr;
    };
    if (!bytes || byteCount == 0) return fail("the file is empty");
    if (byteCount > kKitMaxFileBytes)
        return fail(format("the file has %zu bytes (at most %zu are read)", byteCount, kKitMaxFileBytes));
    const auto* data = static_cast<const uint8_t*>(bytes);
    // Must outlive the parse, because `data` may point into it. The model keeps its own copies of
    // the buffers, so this one can go when the function returns.
    std::vector<uint8_t> inflated;
    if (byteCount >= 4 && std::memcmp(data, kCompressedMagic, 4) == 0) {
        if (!inflateWrapped(data, byteCount, inflated, why)) return fail(why);
        data = inflated.data();
        byteCount = inflated.size();
        // Just one layer is unpacked, so the single declared size checked in inflateWrapped()
        // bounds the whole expansion.
        if (byteCount >= 4 && std::memcmp(data, kCompressedMagic, 4) == 0)
            return fail("a compressed stream holds another compressed stream");
    }
    auto document = std::make_shared<KitDocument>();
    if (!parseDocument(data, byteCount, document->model, why)) return fail(why);
    auto* file = new KitFile;
    // Moved in before the Mapper is made, which reaches the model through the file; `document` is
    // empty from here on.
    file->document = std::move(document);
    file->sectionLoaded[kKitSectionDocument] = true;
    Mapper mapper(file->document->model, *file);
    bool mapped = false;
    // `file` is a plain pointer at this point, so an exception has to be caught for the delete
    // below to run.
    try {
        mapped = mapper.run();
    } catch (const std::exception& e) {
        mapper.why = std::string("the file could not be mapped: ") + e.what();
    }
    if (!mapped) {
        delete file;
        return fail(mapper.why);
    }
    return file;
}

// The info tree is a part of the file, so the pointer is valid only until kitFreeFile().
KitFileInfo* kitGetFileInfo(KitFile* file) { return file ? &file->info : nullptr; }

// Gives back the memory of one section but leaves the info tree alone, so its counts and ranges go
// on describing arrays that may now be empty. Section numbers outside 1 to 5 are ignored.
void kitFreeFileSection(KitFile* file, int section) {
    if (!file || section < 1 || section > 5) return;
    // Swapping with an empty vector returns the memory, whereas clear() would keep the capacity.
    // The decay turns the reference type of vector[0] into the element type.
    auto release = [](auto& vector) { std::vector<std::decay_t<decltype(vector[0])>>().swap(vector); };
    switch (section) {
        case kKitSectionVertices:
            release(file->positions);
            release(file->normals);
            break;
        case kKitSectionSurface:
            release(file->colors);
            release(file->texCoords0);
            release(file->texCoords1);
            break;
        case kKitSectionBoneWeights:
            release(file->boneWeights);
            release(file->boneIndices);
            break;
        case kKitSectionIndices: release(file->indices); break;
        // Drops this file's hold on the parsed model. The vertex arrays and curves are copies and
        // stay usable.
        case kKitSectionDocument: file->document.reset(); break;
        default: break;
    }
    file->sectionLoaded[section] = false;
}

bool kitFileSectionIsLoaded(const KitFile* file, int section) {
    // The range test has to come before the array is indexed; a null file counts as having nothing
    // loaded.
    return file && section >= 1 && section <= 5 && file->sectionLoaded[section];
}

// Null is accepted, as delete does nothing then. Pointers into the info tree are invalid
// afterwards.
void kitFreeFile(KitFile* file) { delete file; }

}  // namespace engine::anim::kit
