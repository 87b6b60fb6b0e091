/*
 * Checks the OBJ and imesh readers on bytes in memory, without a resource manager. OBJ texts go
 * through one helper that checks the result and returns the mesh data, whose bytes are then viewed
 * as floats or 16-bit indices. Imesh cases start from a consistent protobuf message, change one
 * thing and serialize it for the reader. Vertex sharing is compared with a plain search written
 * out in the test, and number parsing is also run under a locale with a decimal comma.
 */
#include "engine/meshes/mesh_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/meshes/mesh_loaders.h"
#include "proto/engine.pb.h"

namespace engine::meshes {
namespace {

// Uses EXPECT because an ASSERT cannot return from a function with a result, so the caller goes on
// after a failure. When readObj refuses the text, the returned data is still empty: the reader
// fills its output only after every face has passed.
MeshData readObjText(const std::string& text, bool expectOk = true, std::string* errorOut = nullptr) {
    MeshData data;
    std::string error;
    EXPECT_EQ(readObj(text.data(), text.size(), data, error), expectOk) << error;
    if (errorOut) *errorOut = error;
    return data;
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. For OBJ data each vertex is eight floats: position at 0 to 2, normal at 3 to 5, texture
// coordinate at 6 and 7.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Valid only for 2-byte indices, which is what readObj makes.
std::vector<uint16_t> indicesOf(const MeshData& data) {
    std::vector<uint16_t> out(data.indexBytes.size() / 2);
    std::memcpy(out.data(), data.indexBytes.data(), out.size() * 2);
    return out;
}

// ---- OBJ ----

// The cube: 8 positions, 4 texture coordinates, 6 normals and 12 faces share
// corners down to 24 vertices.
TEST(ObjReader, UnitCube) {
    const MeshData data = readObjText(StaticMeshLoader::unitCubeObj());
    // 24 vertices of 32 bytes are 768, and 12 triangles of 3 indices of 2 bytes are 72.
    EXPECT_EQ(data.vertexBytes.size(), 768u);
    EXPECT_EQ(data.indexBytes.size(), 72u);
    EXPECT_EQ(data.indexCount, 36u);
    EXPECT_EQ(data.triangleCount, 12u);
    EXPECT_EQ(data.indexSize, 2u);
    EXPECT_EQ(data.description, staticMeshLayout());
    // Equal layouts must also hash alike, or a lookup keyed by layout would miss.
    EXPECT_EQ(hash_value(data.description), hash_value(staticMeshLayout()));
    ASSERT_TRUE(data.bounds.has_value());
    EXPECT_EQ(data.bounds->min, (Vector3<float>{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(data.bounds->max, (Vector3<float>{0.5f, 0.5f, 0.5f}));
    // The first corner: position 1, normal 2, texture coordinate 1.
    const auto floats = floatsOf(data.vertexBytes);
    // A face writes position/texture/normal, but the vertex stores the normal before the texture
    // coordinate.
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.begin() + 8),
              (std::vector<float>{-0.5f, -0.5f, -0.5f, 0, 0, -1, 0, 0}));
    // The reader copies its description from staticMeshLayout(), so the equality above would
    // survive a change to that layout. The packed words pinned here would not.
    EXPECT_EQ(staticMeshLayout().element(VertexDescription::SlotVertex).word, 0x6030000Cu);
    EXPECT_EQ(staticMeshLayout().element(VertexDescription::SlotNormal).word, 0x6030300Cu);
    EXPECT_EQ(staticMeshLayout().element(VertexDescription::SlotTexCoord).word, 0x60206008u);
}

// Which lines count: faces without texture or normal indices are ignored, a quad
// gives its first three corners, faces may refer to data further down, extra
// numbers are ignored, and numbers take the C library's forms.
TEST(ObjReader, LinesAndFaces) {
    // In the indexed row 0x1 reads as hexadecimal 1, 02 as octal 2 and +3 as decimal 3. In the row
    // with a one-number "vt 0.5", that line is not stored at all, so texture index 1 means the
    // next line, "vt 0 1". A face that names the same corner three times counts as a triangle but
    // makes a single vertex.
    struct Row {
        const char* what;
        std::string text;
        uint32_t triangles;
        uint32_t vertices;
    } rows[] = {
        {"no faces", "v 1 2 3\nvt 0 0\nvn 0 0 1\n", 0, 0},
        {"faces without texture indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n", 0, 0},
        {"faces without normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n", 0, 0},
        {"a quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n", 1, 3},
        {"data after the faces", "f 1/1/1 2/1/1 3/1/1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n", 1, 3},
        {"comments, groups, CRLF and indentation",
         "# a comment\r\ng group\r\n  v 0 0 0\r\n\tv 1 0 0 1\r\nv 0 1 0\r\nvt 0 0 5\r\nvn 0 0 1\r\nusemtl "
         "x\r\n"
         "s off\r\nf 1/1/1 2/1/1 3/1/1\r\n",
         1, 3},
        {"hexadecimal and octal indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 0x1/1/1 02/1/1 +3/1/1\n", 1,
         3},
        {"a texture coordinate with one number", "v 0 0 0\nvt 0.5\nvt 0 1\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n", 1, 1},
        {"the last line without a newline", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1", 1, 1},
        {"an empty file", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const MeshData data = readObjText(row.text);
        EXPECT_EQ(data.triangleCount, row.triangles);
        EXPECT_EQ(data.vertexBytes.size(), row.vertices * 32u);
        // The box covers vertices used by faces, not every position in the file: the "no faces"
        // row has a position and still gets no bounds.
        EXPECT_EQ(data.bounds.has_value(), row.vertices > 0);
    }
    // The data-after-faces case kept the right vertex: position 2 is (1, 0, 0).
    const auto floats =
        floatsOf(readObjText("f 1/1/1 2/1/1 3/1/1\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nvn 0 0 1\n").vertexBytes);
    // The second vertex starts at float 8. It can only be right if the data lines were collected
    // before any face was resolved.
    EXPECT_EQ(std::vector<float>(floats.begin() + 8, floats.begin() + 16),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0.25f, 0.75f}));
}

// A face that refers outside the file's data fails the whole file.
TEST(ObjReader, BadFaceIndicesFailTheFile) {
    // Three positions, one texture coordinate and one normal, so the valid indices are 1 to 3, 1
    // and 1. Each face below breaks just one of them.
    const std::string data = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n";
    // Negative indices are refused, not counted from the end. The reader stops adding digits to
    // 99999999999999 once the value reaches 2^40 and clamps it to 2147483647, so it fails the
    // range check instead of wrapping round to a small valid index.
    for (const char* face : {"f 0/1/1 2/1/1 3/1/1", "f -1/1/1 2/1/1 3/1/1", "f 1/1/1 2/1/1 4/1/1",
                             "f 1/2/1 2/1/1 3/1/1", "f 1/1/1 2/1/0 3/1/1", "f 1/1/1 2/1/1 3/1/2",
                             "f 99999999999999/1/1 2/1/1 3/1/1", "f 1/1/1 2/1/1 3/1/-0x7fffffff"}) {
        SCOPED_TRACE(face);
        std::string error;
        readObjText(data + face + "\n", false, &error);
        // The reader raises its triangle count before checking the corners, so the first face is
        // reported as 1.
        EXPECT_NE(error.find("face 1 refers to"), std::string::npos) << error;
    }
}

// Numbers read the same whatever the process locale says of the decimal point.
// The German locale is compiled once by the build into the build tree, from the
// sources of Debian's "locales" package (scripts/install-deps.sh installs it).
TEST(ObjLocale, NumbersIgnoreTheLocale) {
    // A destructor does the reset because a failed ASSERT returns early from the test, and the
    // German locale would otherwise stay in force for the tests that follow in this process.
    struct Cleanup {
        ~Cleanup() {
            std::setlocale(LC_NUMERIC, "C");
            ::unsetenv("LOCPATH");
        }
    } cleanup;
    ASSERT_TRUE(std::filesystem::exists(ENGINE_TEST_LOCALES "/de_DE.UTF-8/LC_NUMERIC"))
        << "the build could not compile de_DE.UTF-8: install the \"locales\" package (scripts/install-deps.sh) "
           "and build again";
    // The C library looks for compiled locales in the LOCPATH directory, so this has to be set
    // before the setlocale call below.
    ASSERT_EQ(::setenv("LOCPATH", ENGINE_TEST_LOCALES, 1), 0);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the compiled locale does not load";
    // With a decimal comma strtod stops at the point and returns 1. Without this check the test
    // could pass under a locale that changes nothing.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is in force
    const auto floats =
        floatsOf(readObjText("v 1.5 -2.25e1 3\nvt 0.5 .25\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n").vertexBytes);
    // The three identical corners share one vertex, hence eight floats. -2.25e1 is -22.5, and
    // ".25" needs no leading digit.
    EXPECT_EQ(floats, (std::vector<float>{1.5f, -22.5f, 3, 0, 0, 1, 0.5f, 0.25f}));
}

// Values the C library reads too: infinities, NaN, out-of-range exponents.
TEST(ObjReader, SpecialNumbers) {
    // 1e999 overflows a double and becomes infinity, with the sign applied afterwards, while the
    // negative exponent of 1e-999 makes it zero. 1e39 fits a double but is past the largest float,
    // about 3.4e38, so it saturates when narrowed.
    const auto floats =
        floatsOf(readObjText("v inf -1e999 1e-999\nvt nan 1e39\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n").vertexBytes);
    // Each corner has a NaN, so none is shared.
    ASSERT_EQ(floats.size(), 24u);
    EXPECT_TRUE(std::isinf(floats[0]) && floats[0] > 0);
    EXPECT_TRUE(std::isinf(floats[1]) && floats[1] < 0);
    EXPECT_EQ(floats[2], 0.0f);
    EXPECT_TRUE(std::isnan(floats[6]));
    EXPECT_TRUE(std::isinf(floats[7]));
}

// Sharing of equal corners matches a search among the vertices made so far, first
// to last, comparing the floats: -0 equals 0 and keeps the first one's bytes, a
// vertex with a NaN is never shared.
TEST(ObjReader, SharedVerticesMatchAFirstToLastSearch) {
    // The fixed seed keeps the generated file the same from run to run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    // So few values over 20 lines make equal corners frequent, even between different indices. "0"
    // and "-0" compare equal with different bytes, and "nan" does not equal itself.
    const char* values[] = {"0", "-0", "1", "0.5", "nan", "2"};
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "v " + std::string(values[random() % 6]) + " " + values[random() % 6] + " 1\n";
        text += "vt " + std::string(values[random() % 6]) + " 0\n";
        text += "vn 0 " + std::string(values[random() % 6]) + " 1\n";
    }
    // Nine 1-based indices per face, in the file's order: position, texture, normal for each of
    // three corners.
    std::vector<std::array<int, 9>> faces;
    // 400 faces give 1200 corners. With 20 positions the reader's table starts at 64 slots and
    // grows when its 33rd vertex is entered, so this many corners also give the growing a chance
    // to run.
    for (int i = 0; i < 400; ++i) {
        std::array<int, 9> f;
        for (int& v : f) v = int(random() % 20) + 1;
        faces.push_back(f);
        text += "f";
        for (int c = 0; c < 3; ++c)
            text += " " + std::to_string(f[c * 3]) + "/" + std::to_string(f[c * 3 + 1]) + "/" +
                    std::to_string(f[c * 3 + 2]);
        text += "\n";
    }
    const MeshData data = readObjText(text);

    // The reference: the plain search.
    MeshData parsedOnly = readObjText(text);
    std::vector<float> positions, texCoords, normals;
    {
        // Recover the parsed values from single-corner files, one per index.
        for (int i = 1; i <= 20; ++i) {
            // Everything before the first "f " is the data, as no data line contains that text.
            // One face naming index i for all its parts follows, so the first vertex of the result
            // holds the parsed values of line i of each kind.
            std::string single = text.substr(0, text.find("f ")) + "f " + std::to_string(i) + "/" + std::to_string(i) +
                                 "/" + std::to_string(i) + " " + std::to_string(i) + "/" + std::to_string(i) + "/" +
                                 std::to_string(i) + " " + std::to_string(i) + "/" + std::to_string(i) + "/" +
                                 std::to_string(i) + "\n";
            const auto f = floatsOf(readObjText(single).vertexBytes);
            // Only the first eight floats are used, because a NaN keeps the three corners apart
            // and the file then gives 24. The values come from the reader itself, so this test
            // judges the sharing, not the parsing.
            positions.insert(positions.end(), f.begin(), f.begin() + 3);
            normals.insert(normals.end(), f.begin() + 3, f.begin() + 6);
            texCoords.insert(texCoords.end(), f.begin() + 6, f.begin() + 8);
        }
    }
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    for (const auto& f : faces) {
        for (int c = 0; c < 3; ++c) {
            const int p = f[c * 3] - 1, t = f[c * 3 + 1] - 1, n = f[c * 3 + 2] - 1;
            // Built in the order of the stored vertex, with the normal before the texture
            // coordinate, unlike the order p, t, n in the face.
            const float v[8] = {positions[p * 3],   positions[p * 3 + 1], positions[p * 3 + 2], normals[n * 3],
                                normals[n * 3 + 1], normals[n * 3 + 2],   texCoords[t * 2],     texCoords[t * 2 + 1]};
            // The current vertex count stands for "not found", and it is also the index the vertex
            // gets when it is appended below.
            size_t found = vertices.size() / 8;
            for (size_t k = 0; k < vertices.size() / 8; ++k) {
                bool same = true;
                // A float comparison, not one of bytes: -0 matches 0, and a NaN matches nothing,
                // so a corner with a NaN is appended each time.
                for (int e = 0; e < 8; ++e) same = same && vertices[k * 8 + e] == v[e];
                if (same) {
                    found = k;
                    break;
                }
            }
            if (found == vertices.size() / 8) vertices.insert(vertices.end(), v, v + 8);
            indices.push_back(uint16_t(found));
        }
    }
    std::vector<uint8_t> expectedBytes(vertices.size() * 4);
    std::memcpy(expectedBytes.data(), vertices.data(), expectedBytes.size());
    // Compared as bytes because float equality would fail on each NaN and would hide a -0 stored
    // in place of 0.
    EXPECT_EQ(data.vertexBytes, expectedBytes);
    EXPECT_EQ(indicesOf(data), indices);
    EXPECT_EQ(parsedOnly.vertexBytes, data.vertexBytes);
}

// 16-bit indices reach 65,536 vertices; one more fails the file.
TEST(ObjReader, MoreVerticesThan16BitIndicesReach) {
    // Position i is (i, 0, 0), and whole numbers this small are exact in a float, so no two
    // positions merge. The faces take three positions at a time, and the last repeats the final
    // position when the count is not a multiple of 3.
    auto file = [](int vertices) {
        std::string text = "vt 0 0\nvn 0 0 1\n";
        for (int i = 0; i < vertices; ++i) text += "v " + std::to_string(i) + " 0 0\n";
        for (int i = 1; i <= vertices; i += 3) {
            const int a = i, b = std::min(i + 1, vertices), c = std::min(i + 2, vertices);
            text += "f " + std::to_string(a) + "/1/1 " + std::to_string(b) + "/1/1 " + std::to_string(c) + "/1/1\n";
        }
        return text;
    };
    // The last vertex gets index 65535, the highest that 16 bits hold. With one more position the
    // final face, 65536, 65537, 65537, needs index 65536 and the file is refused.
    EXPECT_EQ(readObjText(file(65536)).vertexBytes.size(), 65536u * 32);
    std::string error;
    readObjText(file(65537), false, &error);
    EXPECT_NE(error.find("more than 65536 distinct vertices"), std::string::npos) << error;
}

// ---- imesh ----

namespace pb = serialization::protobuf;

std::vector<uint8_t> encode(const pb::IndexedMesh& message) {
    std::string bytes = message.SerializeAsString();
    return {bytes.begin(), bytes.end()};
}

// A valid message with 3 vertices of 12 bytes and 6 indices, forming one triangle in both
// windings. The index size is not stored in it: it follows from the index bytes divided by the
// count, for example 24 / 6 = 4.
pb::IndexedMesh triangleMesh(uint32_t indexSize) {
    pb::IndexedMesh message;
    message.set_vertex_description("vertex<f32,3>");
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    message.set_vertex_data(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
    std::string indices;
    // Takes the first indexSize bytes of a 32-bit value, which are its low bytes on a
    // little-endian machine, so 0, 1 and 2 survive at each size.
    for (uint32_t i : {0u, 1u, 2u, 2u, 1u, 0u}) indices.append(reinterpret_cast<const char*>(&i), indexSize);
    message.set_index_data(indices);
    message.set_index_count(6);
    return message;
}

TEST(ImeshReader, ReadsIndexSizesAndBounds) {
    for (uint32_t size : {1u, 2u, 4u}) {
        SCOPED_TRACE(size);
        pb::IndexedMesh message = triangleMesh(size);
        const auto bytes = encode(message);
        MeshData data;
        std::string error;
        ASSERT_TRUE(readImesh(bytes.data(), bytes.size(), data, error)) << error;
        EXPECT_EQ(data.indexSize, size);
        EXPECT_EQ(data.indexCount, 6u);
        EXPECT_EQ(data.triangleCount, 2u);
        EXPECT_EQ(data.description.stride, 12u);
        EXPECT_EQ(data.vertexBytes.size(), 36u);
        // Unlike the OBJ reader, this one does not work out a box from the vertices: bounds come
        // only from the message.
        EXPECT_FALSE(data.bounds.has_value());
    }
    pb::IndexedMesh message = triangleMesh(2);
    auto* lo = message.mutable_bounds_min();
    lo->set_x(-1), lo->set_y(-2), lo->set_z(-3);
    MeshData data;
    std::string error;
    auto bytes = encode(message);
    ASSERT_TRUE(readImesh(bytes.data(), bytes.size(), data, error));
    EXPECT_FALSE(data.bounds.has_value());  // one corner alone is no box
    auto* hi = message.mutable_bounds_max();
    hi->set_x(1), hi->set_y(2), hi->set_z(3);
    bytes = encode(message);
    ASSERT_TRUE(readImesh(bytes.data(), bytes.size(), data, error));
    ASSERT_TRUE(data.bounds.has_value());
    // The corners lie well outside the triangle, so matching them shows that the file's values
    // were passed through.
    EXPECT_EQ(data.bounds->min, (Vector3<float>{-1, -2, -3}));
    EXPECT_EQ(data.bounds->max, (Vector3<float>{1, 2, 3}));
}

// Inconsistent files are refused before anything could be uploaded.
TEST(ImeshReader, RefusesInconsistentData) {
    // Each change is applied to a fresh valid message with 2-byte indices, so a row has one
    // defect. Eighteen bytes over 6 indices would mean a size of 3, which is refused, and a
    // cleared index count reads as 0, the protobuf default. Writing 3 into byte 10 changes the low
    // byte of index 5, and 3 vertices allow 2 at most.
    struct Row {
        const char* what;
        std::function<void(pb::IndexedMesh&)> change;
        const char* error;
    } rows[] = {
        {"no vertex description", [](pb::IndexedMesh& m) { m.clear_vertex_description(); }, "no vertex_description"},
        {"a vertex description that is no layout", [](pb::IndexedMesh& m) { m.set_vertex_description("nonsense<"); },
         "is not a vertex layout"},
        {"index count 0", [](pb::IndexedMesh& m) { m.set_index_count(0); }, "index_count 0"},
        {"a negative index count", [](pb::IndexedMesh& m) { m.set_index_count(-6); }, "index_count -6"},
        {"no index count", [](pb::IndexedMesh& m) { m.clear_index_count(); }, "index_count 0"},
        {"index size 3", [](pb::IndexedMesh& m) { m.set_index_data(std::string(18, '\0')); }, "no index size"},
        {"index bytes not count times size", [](pb::IndexedMesh& m) { m.set_index_data(std::string(13, '\0')); },
         "index_data is 13 bytes"},
        {"no index data", [](pb::IndexedMesh& m) { m.clear_index_data(); }, "no index size"},
        {"vertex bytes not whole vertices", [](pb::IndexedMesh& m) { m.mutable_vertex_data()->pop_back(); },
         "not a whole number"},
        {"an index past the vertices", [](pb::IndexedMesh& m) { (*m.mutable_index_data())[10] = 3; },
         "index 5 is 3, past the 3 vertices"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pb::IndexedMesh message = triangleMesh(2);
        row.change(message);
        const auto bytes = encode(message);
        MeshData data;
        std::string error;
        EXPECT_FALSE(readImesh(bytes.data(), bytes.size(), data, error));
        // The expected text is part of the check because a refusal for another reason would
        // otherwise pass unnoticed.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    // Bytes that are no message at all, and truncations of a good one.
    const auto good = encode(triangleMesh(2));
    // A cut can fall between two fields and leave bytes that still parse, with fields absent, and
    // protobuf may read zero bytes as a message with nothing set. So the rows ask only for a
    // refusal with some message, not for a certain wording.
    for (size_t length : {size_t(0), size_t(1), good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(length);
        MeshData data;
        std::string error;
        EXPECT_FALSE(readImesh(good.data(), length, data, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace engine::meshes
