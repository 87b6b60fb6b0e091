// make_sample_skeleton: writes skeleton files at build time (no binary files in the
// repository). Every byte follows from this source, so two runs give the same files.
//
//   make_sample_skeleton --arm FILE        the sample bundle's arm
//   make_sample_skeleton --variants DIR    the arm in every form the loader reads,
//                                          the loader's edge cases, and under DIR/bad
//                                          the malformed files it must refuse
//
// The arm: bones Root -> Upper -> Lower, each 1 unit up the y axis. A skinned tube
// in two sub-meshes ({Root, Upper} from y 0 to 2, {Upper, Lower} from y 2 to 3)
// and a rigid "hand" box under Lower. Animation "swing": Lower turns about z from
// 0 to 60 degrees and back over 1 s (linear), with text entries "start", "peak" and
// "end" at 0.1, 0.5 and 0.9 s and "Lower_visibility" stepping from 1 to 0 at 0.8 s.
// Animation "idle": Upper at 0 then 10 degrees about z, stepped, keys at 0 and 0.5 s.

#include <json/json.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// glTF's componentType codes. Their element sizes are 4, 1, 2 and 4 bytes, which the typed helpers
// below must match when they turn a value count into a byte length.
constexpr int kFloat = 5126, kUByte = 5121, kUShort = 5123, kUInt = 5125;

// A binary glTF under construction: the JSON document and the binary chunk.
struct Glb {
    Json::Value doc{Json::objectValue};
    // Buffer views in doc refer to this by byte offset, so data may be added at the end or
    // overwritten in place, but nothing may be inserted or removed before existing data.
    std::vector<uint8_t> bin;

    Glb() {
        doc["asset"]["version"] = "2.0";
        doc["asset"]["generator"] = "make_sample_skeleton";
    }

    // Returns the index of the new element, which is how glTF objects refer to each other. A
    // member that does not exist yet arrives as a null value and becomes an array on its first
    // append, so callers need not create "nodes", "meshes" and the like beforehand.
    static int append(Json::Value& array, Json::Value value) {
        array.append(std::move(value));
        return int(array.size()) - 1;
    }

    // Copies raw bytes to the end of bin and returns the index of a view over them. The padding
    // comes first, so each view starts on a multiple of 4, as glTF's alignment rule needs for
    // float and 32-bit data. After a list of 3 bytes, for instance, one zero is added and the next
    // view starts at offset 4. The padding is not counted in any byteLength.
    int view(const void* data, size_t bytes) {
        while (bin.size() % 4) bin.push_back(0);
        Json::Value v;
        v["buffer"] = 0;
        v["byteOffset"] = Json::UInt64(bin.size());
        v["byteLength"] = Json::UInt64(bytes);
        const auto* p = static_cast<const uint8_t*>(data);
        bin.insert(bin.end(), p, p + bytes);
        return append(doc["bufferViews"], v);
    }

    // Describes a whole view as typed elements. No byteOffset is written, so element 0 sits at the
    // view's first byte; the patching in writeVariants relies on that.
    int accessor(int bufferView, int componentType, size_t count, const char* type, bool normalized = false) {
        Json::Value a;
        a["bufferView"] = bufferView;
        a["componentType"] = componentType;
        a["count"] = Json::UInt64(count);
        a["type"] = type;
        if (normalized) a["normalized"] = true;
        return append(doc["accessors"], a);
    }

    // The width is the number of components per element and must agree with the type name: 48
    // floats as "MAT4" with width 16 give a count of 3. Bytes are copied as they lie in memory,
    // and glTF stores numbers little-endian, so the host must be little-endian too.
    int floats(const std::vector<float>& values, const char* type, int width) {
        return accessor(view(values.data(), values.size() * 4), kFloat, values.size() / size_t(width), type);
    }
    int u16(const std::vector<uint16_t>& values, const char* type, int width) {
        return accessor(view(values.data(), values.size() * 2), kUShort, values.size() / size_t(width), type);
    }
    int u32(const std::vector<uint32_t>& values) {
        return accessor(view(values.data(), values.size() * 4), kUInt, values.size(), "SCALAR");
    }
    int u8(const std::vector<uint8_t>& values, const char* type, int width) {
        return accessor(view(values.data(), values.size()), kUByte, values.size() / size_t(width), type);
    }

    std::string json() const {
        Json::StreamWriterBuilder builder;
        // An empty indentation puts the document on one line that ends in its closing brace. The
        // deep_nesting file depends on this when it removes the last character.
        builder["indentation"] = "";
        // Nine significant digits keep any 32-bit float distinct, and 1.15 comes out as 1.15
        // rather than 1.1499999999999999.
        builder["precision"] = 9;
        return Json::writeString(builder, doc);
    }

    // The file: header, JSON chunk padded with spaces, binary chunk padded with zeros.
    std::vector<uint8_t> bytes(const std::string* jsonOverride = nullptr) {
        // The length is known only once all views are in, so it is set here, which is why this
        // method is not const. It goes into doc alone: a caller passing jsonOverride must have put
        // the right byteLength in that text itself.
        doc["buffers"][0]["byteLength"] = Json::UInt64(bin.size());
        std::string text = jsonOverride ? *jsonOverride : json();
        while (text.size() % 4) text.push_back(' ');
        // The padding goes into a copy, so bin and its byteLength keep the true size and calling
        // bytes() again gives the same result.
        std::vector<uint8_t> payload = bin;
        while (payload.size() % 4) payload.push_back(0);
        std::vector<uint8_t> out;
        auto u32le = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
        };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        u32le(2);
        // The total counts the 12-byte header, an 8-byte chunk header and the padded data of each
        // chunk. With 600 bytes of text and 200 of payload it is 12 + 8 + 600 + 8 + 200 = 828. An
        // empty payload gets no chunk, so its 8 bytes must drop out as well.
        u32le(uint32_t(12 + 8 + text.size() + (payload.empty() ? 0 : 8 + payload.size())));
        u32le(uint32_t(text.size()));
        u32le(0x4E4F534Au);
        out.insert(out.end(), text.begin(), text.end());
        if (!payload.empty()) {
            u32le(uint32_t(payload.size()));
            u32le(0x004E4942u);
            out.insert(out.end(), payload.begin(), payload.end());
        }
        return out;
    }
};

Json::Value numbers(std::initializer_list<double> values) {
    Json::Value a(Json::arrayValue);
    for (double v : values) a.append(v);
    return a;
}

// Indices are JSON integers, never "1.0".
Json::Value ints(std::initializer_list<int> values) {
    Json::Value a(Json::arrayValue);
    for (int v : values) a.append(v);
    return a;
}

// A rotation about z as glTF's (x, y, z, w).
std::vector<float> zRotation(double degrees) {
    // A quaternion holds the sine and cosine of half the angle, hence 360 rather than 180. For 60
    // degrees half is 30 degrees, giving (0, 0, 0.5, 0.866).
    const double half = degrees * M_PI / 360.0;
    return {0, 0, float(std::sin(half)), float(std::cos(half))};
}

struct Vertex {
    float p[3];
    float n[3];
    float uv[2];
    // Indices into the skin's joints array, not node indices. In the arm and the chains the two
    // agree because the bones are the first nodes added.
    uint16_t joints[4] = {0, 0, 0, 0};
    float weights[4] = {0, 0, 0, 0};
};

struct MeshData {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

// Positions, normals, texture coordinates, joints and weights, then indices (16-bit
// when they fit).
Json::Value primitive(Glb& glb, const MeshData& mesh, bool skinned, int material) {
    // The interleaved vertices are split into one array per attribute, since each attribute gets a
    // view and accessor of its own. Joints and weights are gathered for rigid meshes too, but
    // written only when skinned is set.
    std::vector<float> p, n, uv, w;
    std::vector<uint16_t> j;
    for (const auto& v : mesh.vertices) {
        p.insert(p.end(), v.p, v.p + 3);
        n.insert(n.end(), v.n, v.n + 3);
        uv.insert(uv.end(), v.uv, v.uv + 2);
        j.insert(j.end(), v.joints, v.joints + 4);
        w.insert(w.end(), v.weights, v.weights + 4);
    }
    Json::Value prim;
    // Positions go in first, so accessor 0 of a file is the POSITION of the first primitive built.
    // Several malformed files below change accessor 0 and rely on this order.
    prim["attributes"]["POSITION"] = glb.floats(p, "VEC3", 3);
    prim["attributes"]["NORMAL"] = glb.floats(n, "VEC3", 3);
    prim["attributes"]["TEXCOORD_0"] = glb.floats(uv, "VEC2", 2);
    if (skinned) {
        prim["attributes"]["JOINTS_0"] = glb.u16(j, "VEC4", 4);
        prim["attributes"]["WEIGHTS_0"] = glb.floats(w, "VEC4", 4);
    }
    // With 65535 vertices the highest index is 65534. Index 65535 is the primitive restart value
    // of 16-bit lists, so glTF does not allow it and 65536 vertices need 32-bit indices.
    if (mesh.vertices.size() <= 65535) {
        std::vector<uint16_t> i16(mesh.indices.begin(), mesh.indices.end());
        prim["indices"] = glb.u16(i16, "SCALAR", 1);
    } else {
        prim["indices"] = glb.u32(mesh.indices);
    }
    // A negative material means none: the member is left out, and glTF's default material applies.
    if (material >= 0) prim["material"] = material;
    return prim;
}

int addMesh(Glb& glb, const std::string& name, std::vector<Json::Value> primitives) {
    Json::Value mesh;
    mesh["name"] = name;
    for (auto& p : primitives) mesh["primitives"].append(p);
    return Glb::append(glb.doc["meshes"], mesh);
}

int addNode(Glb& glb, const std::string& name, std::initializer_list<double> translation = {}) {
    Json::Value node;
    node["name"] = name;
    if (translation.size()) node["translation"] = numbers(translation);
    return Glb::append(glb.doc["nodes"], node);
}

// Adds only the link from parent to child. Nothing checks for cycles or a second parent, which the
// malformed hierarchies below make use of.
void addChild(Glb& glb, int parent, int child) { glb.doc["nodes"][parent]["children"].append(child); }

// A square tube along y through the given rings, each ring weighted between two
// joints: {y, first joint, second joint, weight of the second}.
struct Ring {
    float y;
    uint16_t a, b;
    float wb;
};

// Each ring adds four vertices, one per corner, and each pair of neighbouring rings is joined by
// four quads. The ends stay open. Fewer than two rings give no indices.
MeshData tube(std::initializer_list<Ring> rings) {
    static const float kCorners[4][2] = {{0.2f, 0.2f}, {-0.2f, 0.2f}, {-0.2f, -0.2f}, {0.2f, -0.2f}};
    MeshData mesh;
    for (const Ring& ring : rings)
        for (int c = 0; c < 4; ++c) {
            Vertex v{};
            v.p[0] = kCorners[c][0];
            v.p[1] = ring.y;
            v.p[2] = kCorners[c][1];
            // The corners lie 0.2 times the square root of 2, or 0.28284271, from the axis, so
            // this division gives unit normals pointing out along the diagonals, such as (0.707,
            // 0, 0.707).
            v.n[0] = kCorners[c][0] / 0.28284271f;
            v.n[2] = kCorners[c][1] / 0.28284271f;
            v.uv[0] = float(c) / 4;
            // Divided by the height of the whole arm, 3, so the texture runs on across the two
            // sub-meshes: the upper ends at 2/3, where the lower starts.
            v.uv[1] = ring.y / 3;
            v.joints[0] = ring.a;
            v.joints[1] = ring.b;
            // The two weights add up to 1, as skinning needs; a ring with wb 0.25 follows its
            // first joint by 0.75.
            v.weights[0] = 1 - ring.wb;
            v.weights[1] = ring.wb;
            mesh.vertices.push_back(v);
        }
    const uint32_t count = uint32_t(rings.size());
    for (uint32_t r = 0; r + 1 < count; ++r)
        for (uint32_t c = 0; c < 4; ++c) {
            // Here a and b are neighbouring corners of one ring, d and e the corners above them.
            // The modulo closes the tube: for r = 0 and c = 3 they are 3, 0, 7 and 4, giving
            // triangles 3, 0, 4 and 3, 4, 7.
            const uint32_t a = r * 4 + c, b = r * 4 + (c + 1) % 4, d = a + 4, e = b + 4;
            mesh.indices.insert(mesh.indices.end(), {a, b, e, a, e, d});
        }
    return mesh;
}

// A box of side `side` around the origin, four vertices per face.
MeshData box(float side) {
    MeshData mesh;
    const float h = side / 2;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            const uint32_t base = uint32_t(mesh.vertices.size());
            // Taking the other two axes in cyclic order makes u cross w point along +axis, so the
            // quad runs counter-clockwise when seen from the positive side.
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            static const float kQuad[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& q : kQuad) {
                Vertex v{};
                v.p[axis] = float(sign) * h;
                v.p[u] = q[0] * h;
                // Multiplying by the sign mirrors the quad on the negative faces. Without it their
                // triangles would face into the box, against the normals set below.
                v.p[w] = q[1] * h * float(sign);
                v.n[axis] = float(sign);
                v.uv[0] = (q[0] + 1) / 2;
                v.uv[1] = (q[1] + 1) / 2;
                mesh.vertices.push_back(v);
            }
            mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    return mesh;
}

// A fan of `count` vertices on a circle in the z = `z` plane.
MeshData fan(uint32_t count, float z) {
    MeshData mesh;
    for (uint32_t i = 0; i < count; ++i) {
        Vertex v{};
        const double a = 2 * M_PI * double(i) / double(count);
        // Vertex 0 is the centre and the rest lie on the rim at multiples of 360 / count degrees.
        // For 6 vertices the rim runs from 60 to 300 degrees, so the 4 triangles leave a wedge
        // open around angle 0.
        v.p[0] = i == 0 ? 0.0f : float(0.25 * std::cos(a));
        v.p[1] = i == 0 ? 0.0f : float(0.25 * std::sin(a));
        v.p[2] = z;
        v.n[2] = 1;
        mesh.vertices.push_back(v);
    }
    for (uint32_t i = 1; i + 1 < count; ++i) mesh.indices.insert(mesh.indices.end(), {0, i, i + 1});
    return mesh;
}

// A channel and its sampler on node `node`.
void addChannel(Glb& glb, Json::Value& animation, int node, const char* path, const char* interpolation,
                const std::vector<float>& times, const std::vector<float>& values, int width) {
    Json::Value sampler;
    sampler["input"] = glb.floats(times, "SCALAR", 1);
    sampler["output"] = glb.floats(values, width == 4 ? "VEC4" : "VEC3", width);
    sampler["interpolation"] = interpolation;
    Json::Value channel;
    // Sampler indices count within one animation, so this takes the position in this animation's
    // own list, not a file-wide number.
    channel["sampler"] = Glb::append(animation["samplers"], sampler);
    channel["target"]["node"] = node;
    channel["target"]["path"] = path;
    animation["channels"].append(channel);
}

// Builds a track for an animation's extras, where times and values are plain JSON arrays and not
// accessors. Without an interpolation the member is left out and the reader's default applies.
Json::Value vectorTrack(const char* name, std::initializer_list<double> times, std::initializer_list<double> values,
                        const char* interpolation = nullptr) {
    Json::Value track;
    track["name"] = name;
    track["times"] = numbers(times);
    track["values"] = numbers(values);
    if (interpolation) track["interpolation"] = interpolation;
    return track;
}

// What the arm's variants change.
struct ArmOptions {
    // Replaces the hand box with a rigid fan of this many vertices.
    uint32_t rigidVertices = 0;
    bool flatHand = false;
    bool secondScene = false;
    // Cuts the upper tube at y 1 into two primitives of one mesh. The ring at y 1 is stored in
    // both, with the same weights.
    bool splitTube = false;
    bool visibilityTracks = false;
    // Leaves out the skin and the joint and weight attributes, so the tubes become plain meshes on
    // nodes outside the bone hierarchy.
    bool noSkin = false;
};

// Node indices of the arm.
enum { kRoot = 0, kUpper = 1, kLower = 2, kHand = 3, kTubeUpper = 4, kTubeLower = 5 };

Glb arm(const ArmOptions& options = {}) {
    Glb glb;
    addNode(glb, "Root");
    addNode(glb, "Upper", {0, 1, 0});
    addNode(glb, "Lower", {0, 1, 0});
    // Half the box's side is 0.15, so a centre at 1.15 puts its bottom at 1 in Lower's space. That
    // is y 3 in the world, where the tube ends.
    addNode(glb, "hand", {0, 1.15, 0});
    addNode(glb, "tube_upper");
    addNode(glb, "tube_lower");
    addChild(glb, kRoot, kUpper);
    addChild(glb, kUpper, kLower);
    addChild(glb, kLower, kHand);

    Json::Value image;
    image["name"] = "arm_diffuse";
    image["uri"] = "arm_diffuse.png";
    Glb::append(glb.doc["images"], image);
    Json::Value texture;
    texture["source"] = 0;
    Glb::append(glb.doc["textures"], texture);
    Json::Value skinMaterial;
    skinMaterial["name"] = "arm_skin";
    skinMaterial["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 0;
    const int skinned = Glb::append(glb.doc["materials"], skinMaterial);
    Json::Value handMaterial;
    handMaterial["name"] = "hand";
    const int hand = Glb::append(glb.doc["materials"], handMaterial);

    const bool skin = !options.noSkin;
    MeshData upper = tube({{0, 0, 1, 0}, {0.5f, 0, 1, 0.25f}, {1, 0, 1, 0.5f}, {1.5f, 0, 1, 0.75f}, {2, 0, 1, 1}});
    std::vector<Json::Value> upperPrimitives;
    if (options.splitTube) {
        MeshData first = tube({{0, 0, 1, 0}, {0.5f, 0, 1, 0.25f}, {1, 0, 1, 0.5f}});
        MeshData second = tube({{1, 0, 1, 0.5f}, {1.5f, 0, 1, 0.75f}, {2, 0, 1, 1}});
        upperPrimitives = {primitive(glb, first, skin, skinned), primitive(glb, second, skin, skinned)};
    } else {
        upperPrimitives = {primitive(glb, upper, skin, skinned)};
    }
    glb.doc["nodes"][kTubeUpper]["mesh"] = addMesh(glb, "tube_upper", upperPrimitives);
    MeshData lower = tube({{2, 1, 2, 0.5f}, {2.5f, 1, 2, 0.75f}, {3, 1, 2, 1}});
    glb.doc["nodes"][kTubeLower]["mesh"] = addMesh(glb, "tube_lower", {primitive(glb, lower, skin, skinned)});
    // The hand is written without joints or weights and moves because its node is a child of
    // Lower. The flat fan has z 0 for all its vertices.
    MeshData handMesh = options.rigidVertices ? fan(options.rigidVertices, 0.1f)
                        : options.flatHand    ? fan(6, 0.0f)
                                              : box(0.3f);
    glb.doc["nodes"][kHand]["mesh"] = addMesh(glb, "hand", {primitive(glb, handMesh, false, hand)});
    if (options.flatHand) glb.doc["nodes"][kHand].removeMember("translation");

    if (skin) {
        Json::Value skinJson;
        skinJson["name"] = "arm";
        skinJson["joints"] = ints({kRoot, kUpper, kLower});
        // Inverse rest world matrices, column-major: the bones sit at y 0, 1 and 2.
        std::vector<float> inverse;
        for (float y : {0.0f, 1.0f, 2.0f})
            inverse.insert(inverse.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -y, 0, 1});
        skinJson["inverseBindMatrices"] = glb.floats(inverse, "MAT4", 16);
        Glb::append(glb.doc["skins"], skinJson);
        glb.doc["nodes"][kTubeUpper]["skin"] = 0;
        glb.doc["nodes"][kTubeLower]["skin"] = 0;
    }

    Json::Value swing;
    swing["name"] = "swing";
    std::vector<float> keys;
    for (double degrees : {0.0, 60.0, 0.0}) {
        auto q = zRotation(degrees);
        keys.insert(keys.end(), q.begin(), q.end());
    }
    addChannel(glb, swing, kLower, "rotation", "LINEAR", {0, 0.5f, 1}, keys, 4);
    Json::Value events;
    events["name"] = "events";
    const std::pair<double, const char*> kEntries[] = {{0.1, "start"}, {0.5, "peak"}, {0.9, "end"}};
    for (const auto& [time, text] : kEntries) {
        Json::Value entry;
        entry["time"] = time;
        entry["text"] = text;
        events["entries"].append(entry);
    }
    swing["extras"]["text_tracks"].append(events);
    swing["extras"]["vector_tracks"].append(vectorTrack("Lower_visibility", {0, 0.8}, {1, 0}, "STEP"));
    if (options.visibilityTracks) {
        // None of these names has an arm node before "_visibility", and one has nothing there at
        // all, so a reader has to cope with tracks that match no bone.
        auto& tracks = swing["extras"]["vector_tracks"];
        tracks.append(vectorTrack("GrannyRootBone_visibility", {0, 1}, {1, 0.5}));
        tracks.append(vectorTrack("_visibility", {0}, {0}));
        tracks.append(vectorTrack("Elbow_visibility", {0}, {0}));
    }
    Glb::append(glb.doc["animations"], swing);
    Json::Value idle;
    idle["name"] = "idle";
    // The buffer still holds swing's three quaternions. Left in place, they would give idle five
    // values for two times.
    keys.clear();
    for (double degrees : {0.0, 10.0}) {
        auto q = zRotation(degrees);
        keys.insert(keys.end(), q.begin(), q.end());
    }
    addChannel(glb, idle, kUpper, "rotation", "STEP", {0, 0.5f}, keys, 4);
    Glb::append(glb.doc["animations"], idle);

    Json::Value scene;
    scene["name"] = "arm";
    // The tubes are scene roots beside Root, since glTF ignores the node transform of a skinned
    // mesh and places it by its joints. The hand needs no entry, being reached through Lower.
    scene["nodes"] = ints({kTubeUpper, kTubeLower, kRoot});
    Glb::append(glb.doc["scenes"], scene);
    if (options.secondScene) {
        Json::Value second;
        second["name"] = "second";
        second["nodes"] = ints({kRoot});
        Glb::append(glb.doc["scenes"], second);
    }
    glb.doc["scene"] = 0;
    return glb;
}

// A chain of `bones` joints up the y axis with one skinned mesh: a quad strip
// whose ring i follows joint i alone.
Glb chain(int bones, int meshJoints) {
    Glb glb;
    std::vector<float> inverse;
    Json::Value joints(Json::arrayValue);
    for (int b = 0; b < bones; ++b) {
        addNode(glb, "Bone" + std::to_string(b), {0, b == 0 ? 0.0 : 0.5, 0});
        if (b > 0) addChild(glb, b - 1, b);
        joints.append(b);
        // Each bone after the first sits 0.5 above its parent, so bone b rests at y 0.5 * b and
        // bone 3 gets -1.5 here.
        inverse.insert(inverse.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.5f * float(b), 0, 1});
    }
    // One joint still gets a strip of two rows, bound rigidly to the first bone.
    const int rows = std::max(meshJoints, 2);
    MeshData strip;
    for (int r = 0; r < rows; ++r)
        for (int side = 0; side < 2; ++side) {
            Vertex v{};
            v.p[0] = side ? 0.1f : -0.1f;
            v.p[1] = 0.5f * float(r);
            v.n[2] = 1;
            // With one mesh joint both rows take joint 0; the cap keeps row 1 from naming a second
            // joint.
            v.joints[0] = uint16_t(std::min(r, meshJoints - 1));
            v.weights[0] = 1;
            strip.vertices.push_back(v);
        }
    for (uint32_t r = 0; r + 1 < uint32_t(rows); ++r) {
        const uint32_t a = 2 * r;
        strip.indices.insert(strip.indices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
    }
    const int meshNode = addNode(glb, "strip");
    glb.doc["nodes"][meshNode]["mesh"] = addMesh(glb, "strip", {primitive(glb, strip, true, -1)});
    glb.doc["nodes"][meshNode]["skin"] = 0;
    Json::Value skin;
    skin["name"] = "chain";
    skin["joints"] = joints;
    skin["inverseBindMatrices"] = glb.floats(inverse, "MAT4", 16);
    Glb::append(glb.doc["skins"], skin);
    // Every bone swings a little, so a pose samples every bone.
    Json::Value wave;
    wave["name"] = "wave";
    for (int b = 1; b < bones; ++b) {
        std::vector<float> keys;
        // The peak depends on the bone, from 5 to 11 degrees: bone 1 reaches 6 and bone 7 reaches
        // 5.
        for (double degrees : {0.0, 5.0 + b % 7, 0.0}) {
            auto q = zRotation(degrees);
            keys.insert(keys.end(), q.begin(), q.end());
        }
        addChannel(glb, wave, b, "rotation", "LINEAR", {0, 0.5f, 1}, keys, 4);
    }
    // Bone 0 has no channel, so a single bone would leave an animation without channels, and it is
    // not added.
    if (bones > 1) Glb::append(glb.doc["animations"], wave);
    Json::Value scene;
    scene["nodes"] = ints({0, meshNode});
    Glb::append(glb.doc["scenes"], scene);
    glb.doc["scene"] = 0;
    return glb;
}

// The chain with a rigid box under its last bone.
Glb chainWithTip(int bones) {
    Glb glb = chain(bones, 2);
    const int tip = addNode(glb, "tip");
    // The last bone is node bones - 1. The tip has no translation, so the box is centred on that
    // bone, at y 127.5 for 256 bones.
    addChild(glb, bones - 1, tip);
    glb.doc["nodes"][tip]["mesh"] = addMesh(glb, "tip", {primitive(glb, box(0.2f), false, -1)});
    return glb;
}

// One small mesh whose index list is `indices` long, listed by `nodes` nodes.
Glb manyMeshNodes(int nodes, uint32_t indices) {
    Glb glb = chain(2, 2);
    MeshData triangle = fan(3, 0);
    Json::Value prim = primitive(glb, triangle, false, -1);
    std::vector<uint8_t> list(indices);
    for (uint32_t i = 0; i < indices; ++i) list[i] = uint8_t(i % 3);
    // Replaces the three indices that primitive() wrote, whose accessor stays in the file unused.
    // The new list repeats 0, 1, 2 at one byte each, so its length should be a multiple of 3.
    prim["indices"] = glb.u8(list, "SCALAR", 1);
    const int mesh = addMesh(glb, "shared", {prim});
    for (int n = 0; n < nodes; ++n) {
        const int node = addNode(glb, "user" + std::to_string(n));
        // All the nodes point to the same mesh, so the file holds the indices once while a reader
        // that expands meshes per node sees nodes * indices: 40 * 3000 is 120,000.
        glb.doc["nodes"][node]["mesh"] = mesh;
        addChild(glb, 0, node);
    }
    return glb;
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    // Errors here are ignored, including those from the empty parent path of a bare file name. If
    // the directory is really missing, the stream fails to open and the test below reports it.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_sample_skeleton: %s could not be written\n", path.c_str());
        return false;
    }
    return true;
}

bool write(const std::filesystem::path& path, const std::string& text) {
    return write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Writes the 4-byte tag, the uncompressed size as a little-endian u32, then a zlib stream. The
// size is a parameter of its own so that a caller can declare one that does not match the data.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& bytes, uint32_t declared) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(8 + size);
    std::memcpy(out.data(), "KVZ1", 4);
    for (int k = 0; k < 4; ++k) out[4 + size_t(k)] = uint8_t(declared >> (8 * k));
    compress2(out.data() + 8, &size, bytes.data(), uLong(bytes.size()), 9);
    // The buffer was made for the worst case; compress2 has since set size to the real length of
    // the stream, so the unused tail is cut off.
    out.resize(8 + size);
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes make a 24-bit number, cut into four 6-bit digits, with absent bytes counted
        // as 0 and their digits written as '='. The single byte 0x41 gives 0x410000 and the text
        // "QQ==".
        const uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// The same document as text glTF, its buffer inline or at `uri`.
std::string asText(Glb glb, const std::string* uri = nullptr) {
    glb.doc["buffers"][0]["byteLength"] = Json::UInt64(glb.bin.size());
    glb.doc["buffers"][0]["uri"] = uri ? *uri : "data:application/octet-stream;base64," + base64(glb.bin);
    return glb.json();
}

// Little-endian u32 at `at`.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(v >> (8 * k));
}

bool writeVariants(const std::filesystem::path& dir) {
    bool ok = true;
    // The write stands before "&& ok" here and below, so one failure does not stop the remaining
    // files from being written, yet the result stays false.
    auto glb = [&](const char* name, Glb file) { ok = write(dir / name, file.bytes()) && ok; };
    const std::vector<uint8_t> armBytes = arm().bytes();
    ok = write(dir / "arm.gr2", armBytes) && ok;
    ok = write(dir / "arm.gr2c", compressed(armBytes, uint32_t(armBytes.size()))) && ok;
    ok = write(dir / "arm.gltf", asText(arm())) && ok;
    glb("two_scenes.gr2", arm({.secondScene = true}));
    glb("two_primitives.gr2", arm({.splitTube = true}));
    glb("five_joints.gr2", chain(5, 5));
    glb("chain64.gr2", chain(64, 64));
    // Skeletons of several sizes for the world's scratch poses, and one drawn rigidly.
    glb("chain20.gr2", chain(20, 2));
    glb("chain35.gr2", chain(35, 2));
    glb("chain256.gr2", chain(256, 2));
    glb("chain256_tip.gr2", chainWithTip(256));
    // A mesh listed by many nodes, its indices well under the cap in total.
    glb("shared_mesh.gr2", manyMeshNodes(40, 3000));
    // One mesh joint out of three: the whole strip is bound to bone 0 with full weight.
    glb("rigid_chain.gr2", chain(3, 1));
    glb("rigid_255.gr2", arm({.rigidVertices = 255}));
    glb("rigid_256.gr2", arm({.rigidVertices = 256}));
    // The first vertex count that makes primitive() switch to 32-bit indices.
    glb("rigid_65536.gr2", arm({.rigidVertices = 65536}));
    glb("flat.gr2", arm({.flatHand = true}));
    glb("no_skin.gr2", arm({.noSkin = true}));
    glb("visibility.gr2", arm({.visibilityTracks = true}));

    // Malformed files, each refused.
    const std::filesystem::path bad = dir / "bad";
    std::vector<uint8_t> random(4096);
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so the bytes are the same on each run.
    // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such
    // a generator repeat quickly.
    for (auto& byte : random) byte = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    ok = write(bad / "random.gr2", random) && ok;
    // The header is untouched, so it still declares the full length while the file holds half of
    // it.
    ok = write(bad / "truncated.gr2", std::vector<uint8_t>(armBytes.begin(), armBytes.begin() + armBytes.size() / 2)) &&
         ok;
    std::vector<uint8_t> bytes = armBytes;
    bytes[3] = 'X';
    ok = write(bad / "bad_magic.gr2", bytes) && ok;
    bytes = armBytes;
    // Offset 12 follows the magic, the version and the total length, 4 bytes each, and holds the
    // length of the JSON chunk.
    put32(bytes, 12, 0x7FFFFFF0u);
    ok = write(bad / "chunk_past_end.gr2", bytes) && ok;
    {
        Glb file = arm();
        // Accessor 0 is the upper tube's positions: 20 vertices of 12 bytes, a view of 240 bytes.
        // An offset of 1,048,576 lies far outside it.
        file.doc["accessors"][0]["byteOffset"] = 1 << 20;
        ok = write(bad / "accessor_past_buffer.gr2", file.bytes()) && ok;
    }
    // Vertex data patched in the binary chunk: the tube's first vertex.
    auto patched = [&](const char* name, const char* attribute, size_t component, float value) {
        Glb file = arm();
        const auto& attrs = file.doc["meshes"][0]["primitives"][0]["attributes"];
        const int accessor = attrs[attribute].asInt();
        const int view = file.doc["accessors"][accessor]["bufferView"].asInt();
        const size_t at = file.doc["bufferViews"][view]["byteOffset"].asUInt64();
        if (std::strcmp(attribute, "JOINTS_0") == 0) {
            const uint16_t joint = uint16_t(value);
            std::memcpy(file.bin.data() + at + component * 2, &joint, 2);
        } else {
            std::memcpy(file.bin.data() + at + component * 4, &value, 4);
        }
        ok = write(bad / name, file.bytes()) && ok;
    };
    // The skin has three joints, so 2 is the highest valid index.
    patched("joint_past_joints.gr2", "JOINTS_0", 0, 7);
    patched("nan_weights.gr2", "WEIGHTS_0", 0, std::nanf(""));
    patched("nan_positions.gr2", "POSITION", 1, std::nanf(""));
    {
        Glb file = arm();
        // Root already leads to Lower through Upper, so this closes a loop that a plain recursive
        // walk would never leave.
        addChild(file, kLower, kRoot);
        ok = write(bad / "node_cycle.gr2", file.bytes()) && ok;
    }
    {
        const std::string uri = "../../x.bin";
        ok = write(bad / "external_buffer.gltf", asText(arm(), &uri)) && ok;
    }
    {
        Glb file = arm();
        // At 12 bytes each these positions would take 1.2 GB, against the 240 bytes in the view. A
        // reader must compare the two before it allocates.
        file.doc["accessors"][0]["count"] = 100000000;
        ok = write(bad / "huge_vertex_count.gr2", file.bytes()) && ok;
    }
    // The mesh uses two joints, so the size of the skeleton is the one thing out of range; the
    // 256-bone chains above are meant to load.
    ok = write(bad / "joints_300.gr2", chain(300, 2).bytes()) && ok;
    // 200 nodes listing one mesh of 99,999 indices: 20 million, past the cap.
    ok = write(bad / "many_mesh_nodes.gr2", manyMeshNodes(200, 99999).bytes()) && ok;
    {
        // The hand under Root as well as under Lower: two parents, no cycle.
        Glb file = arm();
        addChild(file, kRoot, kHand);
        ok = write(bad / "two_parents.gr2", file.bytes()) && ok;
    }
    {
        Glb file = arm();
        const int inverse = file.doc["skins"][0]["inverseBindMatrices"].asInt();
        // The matrices for all three joints are still in the buffer, but the accessor now covers
        // two, leaving Lower without one.
        file.doc["accessors"][inverse]["count"] = 2;
        ok = write(bad / "short_inverse_binds.gr2", file.bytes()) && ok;
    }
    {
        // The stream itself is whole; only the declared size, 4,294,967,295 bytes, is wrong. In
        // the next file the size is right and the stream stops halfway.
        std::vector<uint8_t> big = compressed(armBytes, 0xFFFFFFFFu);
        ok = write(bad / "size_4gib.gr2c", big) && ok;
        std::vector<uint8_t> cut = compressed(armBytes, uint32_t(armBytes.size()));
        cut.resize(cut.size() / 2);
        ok = write(bad / "cut_stream.gr2c", cut) && ok;
    }
    {
        Glb file = arm();
        // Needed here because the text is made before bytes() runs, and bytes() would update the
        // document but not this text.
        file.doc["buffers"][0]["byteLength"] = Json::UInt64(file.bin.size());
        std::string text = file.json();
        // Removes the closing brace so that another member can be added, then puts it back after
        // 100,000 arrays nested in each other. The text is still valid JSON, so depth alone is the
        // problem. It is built as a string because a recursive writer could run out of stack on
        // it.
        text.pop_back();
        text += ",\"extras\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
        ok = write(bad / "deep_nesting.gr2", file.bytes(&text)) && ok;
    }
    return ok;
}

}  // namespace

// Exits with 0 when all was written, 1 when a file could not be written and 2 for wrong arguments,
// so a build step can stop on failure.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--arm") == 0) return write(argv[2], arm().bytes()) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "--variants") == 0) return writeVariants(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: make_sample_skeleton --arm FILE | --variants DIR\n");
    return 2;
}
