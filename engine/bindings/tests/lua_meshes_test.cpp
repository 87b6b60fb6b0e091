// The mesh registration from scripts: vertex layouts, vertices and dynamic meshes
// filled and flushed into a recording hardware buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"

namespace engine::testing {
namespace {

// Drives vertex layouts, mesh vertices and dynamic meshes from Lua chunks and checks on the native
// side what came of them. A test runs a chunk that leaves its objects in globals or returns them,
// and the two helpers fetch the native pointer behind such a script value. Flushed vertices end in
// a RecordingMeshBuffer, whose stored bytes and upload count show what a flush really sent. The
// recording loader has to be installed before a script loads a mesh, because the upload test casts
// the mesh's buffer to the recording type without a check.
class LuaMeshes : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        buffers.install(Resources::get());
    }
    void TearDown() override {
        // The base tear-down comes first, so whatever it does with script objects happens while
        // Resources is still up.
        LuaStateTest::TearDown();
        Resources::shutdown();
    }
    // Fetches the mesh held by a global. The cast goes through class_base, so an object of another
    // class gives null, which callers can assert on. The caller does not own the result; the
    // global still refers to the script object after the pop.
    DynamicMeshResource* mesh(const char* name) {
        lua_getglobal(L, name);
        auto* object = DynamicMeshResource::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1)));
        lua_pop(L, 1);
        return object;
    }
    // Evaluates a Lua expression and returns the layout it yields. The cast is unchecked, so the
    // expression must yield a VertexDescription. The call leaves one value on the stack, a result
    // or an error message, so the single pop keeps the stack balanced.
    const VertexDescription* description(const char* expression) {
        const std::string chunk = std::string("return ") + expression;
        luaL_loadstring(L, chunk.c_str());
        lua_pcall(L, 0, 1, 0);
        const auto* object = static_cast<const VertexDescription*>(qvlb::toObject(L, -1));
        lua_pop(L, 1);
        return object;
    }

    // Outlives TearDown, since members are destroyed after it, so Resources shuts down before the
    // loader goes away.
    RecordingMeshBufferLoader buffers;
};

TEST_F(LuaMeshes, DescriptionsFromTextAndConstants) {
    const struct {
        const char* expression;
        // A reference to the engine's own constant, not a copy.
        const VertexDescription& expected;
    } cases[] = {
        {"VertexDescription.Vertex", VertexDescription::Vertex},
        {"VertexDescription.VertexColor", VertexDescription::VertexColor},
        {"VertexDescription.VertexTexCoords", VertexDescription::VertexTexCoords},
        {"VertexDescription.fromString('vertex<f32,3>|tex_coord<f32,2>')", VertexDescription::VertexTexCoords},
        {"VertexDescription.fromString('vertex<f32,3>|color<f32,4>')", VertexDescription::VertexColor},
    };
    for (const auto& c : cases) {
        const VertexDescription* read = description(c.expression);
        ASSERT_TRUE(read) << c.expression;
        // Compares by value, because a layout parsed from text is a different object from the
        // constant it must equal.
        EXPECT_TRUE(*read == c.expected) << c.expression;
    }
    // An unknown type word or a count that is no number: the empty description.
    for (const char* text : {"'vertex<f99,3>'", "'vertex<f32,x>'"}) {
        const std::string expression = std::string("VertexDescription.fromString(") + text + ")";
        const VertexDescription* read = description(expression.c_str());
        // Bad text still has to give an object: the failure shows in its contents, not as nil.
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->stride, 0u) << text;
        EXPECT_FALSE(read->has(VertexDescription::SlotVertex)) << text;
    }
    // The constants are the engine's own layouts, read-only.
    EXPECT_EQ(description("VertexDescription.Vertex"), &VertexDescription::Vertex);
    // A parsed layout belongs to the script and is writable, unlike the shared constants.
    run("assert(VertexDescription.Vertex:_isConst() and not VertexDescription.fromString('vertex<f32,3>'):_isConst())");
    // Lua's own string functions would take 12 as text; this binding does not convert numbers.
    const std::string error = errorOf("VertexDescription.fromString(12)");
    EXPECT_NE(error.find("bad argument 1 to 'fromString' (std::string expected, got number)"), std::string::npos)
        << error;
}

TEST_F(LuaMeshes, VerticesAreValuesReadAsCopies) {
    // Reading a property hands out a copy, so setting x on it leaves the vertex at 0 until the
    // whole vector is assigned back. A default vertex is white and otherwise zero.
    run(R"lua(
        local v = DynamicMeshVertex()
        assert(v.location.x == 0 and v.location.y == 0 and v.location.z == 0)
        assert(v.color.r == 1 and v.color.g == 1 and v.color.b == 1 and v.color.a == 1)
        assert(v.point_size == 0 and v.normal.z == 0 and v.tex_coords.x == 0)
        local location = v.location
        location.x = 5
        assert(v.location.x == 0)
        v.location = location
        assert(v.location.x == 5)
        local w = DynamicMeshVertex(v3f(1, 2, 3), v3f(0, 0, 1), colorf(0.5, 0, 0, 1), v2f(0.25, 0.75))
        assert(w.location.z == 3 and w.normal.z == 1 and w.color.r == 0.5 and w.tex_coords.y == 0.75)
        w.point_size = 4 assert(w.point_size == 4)
    )lua");
    // The word "table" in the first message is the class table, which Lua passes ahead of the
    // arguments when a class is called. A setter likewise counts the vertex as argument 1 and the
    // new value as argument 2.
    const struct {
        const char* chunk;
        const char* error;
    } refused[] = {
        {"DynamicMeshVertex(v3f(), v3f())", "no matching overloaded function for 'DynamicMeshVertex(table, v3f, v3f)'"},
        {"DynamicMeshVertex().location = v2f()",
         "bad argument 2 to '<unnamed function>' (Vector3<float> expected, got v2f)"},
        {"DynamicMeshVertex().color = v3f()", "(Color<float> expected, got v3f)"},
        {"DynamicMeshVertex().point_size = 'big'", "(float expected, got string)"},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.chunk);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n" << error;
    }
}

TEST_F(LuaMeshes, DynamicMeshRoundsUploadAtMostTheMaximum) {
    // A freshly loaded mesh has type 5, the triangle list, and room for 32 vertices. The type 2.9
    // is accepted and must arrive as LineList. Five vertices are then added to a mesh whose
    // maximum is 3.
    run(R"lua(
        m = Resources.get():load(DynamicMeshResource.load_uri)
        assert(m ~= nil and m:getPrimitiveType() == 5 and m:getMaxVertices() == 32)
        assert(DynamicMeshResource.fast_cast(m) ~= nil and MeshResource.fast_cast(m) ~= nil)
        assert(MeshResource.builtin_cube == 'builtin://unit_cube_mesh')
        assert(DynamicMeshResource.TriangleFan == 4 and DynamicMeshResource.PointList == 6)
        m:reset(VertexDescription.Vertex, 2.9, 3)
        assert(m:getPrimitiveType() == DynamicMeshResource.LineList and m:getMaxVertices() == 3)
        for i = 1, 5 do m:add(DynamicMeshVertex(v3f(i, 0, 0), v3f(), colorf(1, 1, 1, 1), v2f())) end
        m:flush()
    )lua");
    DynamicMeshResource* dynamic = mesh("m");
    ASSERT_TRUE(dynamic);
    auto& buffer = static_cast<RecordingMeshBuffer&>(*dynamic->getBuffer());
    // Three vertices of 12 bytes reached the buffer, not five.
    EXPECT_EQ(buffer.storage.size(), 36u);
    // The count is that of the last flush, cut to the maximum like the upload.
    EXPECT_EQ(dynamic->getVertexCount(), 3u);
    float last[3];
    // Byte 24 is 2 * 12, the start of the third vertex. Its x must be 3, the third value added,
    // which shows that vertices 4 and 5 were dropped and did not overwrite earlier ones. Copying
    // the bytes avoids reading floats through a byte pointer.
    std::memcpy(last, buffer.storage.data() + 24, 12);
    EXPECT_EQ(last[0], 3.0f);

    // The next add starts a new round; clear drops what was added.
    run("m:add(DynamicMeshVertex()) m:clear() m:flush()");
    // The count was 3 before this round, so 0 shows that an empty flush replaces the old count.
    EXPECT_EQ(dynamic->getVertexCount(), 0u);

    // An empty layout has stride 0: flushing uploads nothing and draws nothing.
    const int uploads = buffer.uploads;
    run("m:reset(VertexDescription.fromString('vertex<f99,3>'), 4, 10) m:add(DynamicMeshVertex()) m:flush()");
    EXPECT_EQ(dynamic->getVertexCount(), 0u);
    EXPECT_EQ(buffer.uploads, uploads);

    // Argument numbers include the mesh itself as 1, so the layout is 2, the type 3 and the count
    // 4. 0/0 is NaN, which has no unsigned value.
    const struct {
        const char* chunk;
        const char* error;
    } refused[] = {
        {"m:reset(1, 4, 10)", "bad argument 2 to 'reset' (engine::VertexDescription const* expected, got number)"},
        {"m:reset(VertexDescription.Vertex, 'x', 10)",
         "bad argument 3 to 'reset' (engine::HardwareMeshBuffer::PrimitiveType expected, got string)"},
        {"m:reset(VertexDescription.Vertex, 4, 0/0)", "bad argument 4 to 'reset' (unsigned int expected, got number)"},
        {"m:add(v3f())", "bad argument 2 to 'add' (engine::DynamicMeshVertex const* expected, got v3f)"},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.chunk);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n" << error;
    }
}

// How many vertices a dynamic mesh uploads is checked as the script gave it: a
// negative count is refused naming it (-1 was taken as 4294967295), and a fraction
// is cut with one line (10.5 was cut silently).
class DynamicMeshRateMessages : public LuaMeshes {};

TEST_F(DynamicMeshRateMessages, VertexCountsAreCheckedAndNamedAsGiven) {
    // The known state that refused calls must leave alone: type 5 and 8 vertices. The rows below
    // pass type 4, so a reset applied in part would show up in the type as well.
    run("m = Resources.get():load(DynamicMeshResource.load_uri) m:reset(VertexDescription.Vertex, 5, 8)");
    // Drops lines logged so far, so the emptiness check below speaks for the refused calls alone.
    log.clear();
    const struct {
        const char* count;
        const char* error;
    } refused[] = {
        {"-1", "reset: -1 is refused: the vertex count must not be negative"},
        {"-0.5", "reset: -0.5 is refused: the vertex count must not be negative"},
        {"-2147483648", "reset: -2147483648 is refused: the vertex count must not be negative"},
        {"0/0", "bad argument 4 to 'reset' (unsigned int expected, got number)"},
        {"1/0", "bad argument 4 to 'reset' (unsigned int expected, got number)"},
        {"2^32", "bad argument 4 to 'reset' (unsigned int expected, got number)"},
    };
    // Two refusals are told apart here. A negative number gets the message that names it, and -0.5
    // belongs there although cutting it would give 0, so the sign is judged before the fraction.
    // NaN, infinity and 2^32, one past the largest 32-bit count, fail as arguments that do not
    // convert.
    for (const auto& c : refused) {
        const std::string error =
            errorOf((std::string("m:reset(VertexDescription.Vertex, 4, ") + c.count + ")").c_str());
        EXPECT_NE(error.find(c.error), std::string::npos) << c.count << "\n" << error;
    }
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    // A refused reset leaves the mesh as it was.
    EXPECT_EQ(mesh("m")->getMaxVertices(), 8u);
    EXPECT_EQ(mesh("m")->getPrimitiveType(), HardwareMeshBuffer::TriangleList);

    // A string holding a number is converted first and reported without its quotes. 4294967295 is
    // the largest count that fits, and -0 is not below zero, so both pass without a line.
    const struct {
        const char* count;
        uint32_t taken;
        const char* line;  // null: none
    } rows[] = {
        {"10.5", 10, "reset: 10.5 vertices is cut to the whole number 10"},
        {"'2.75'", 2, "reset: 2.75 vertices is cut to the whole number 2"},
        {"4294967295", 4294967295u, nullptr},
        {"-0", 0, nullptr},
        {"12", 12, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        // Cleared for each row, so the counts below belong to this call.
        log.clear();
        run((std::string("m:reset(VertexDescription.Vertex, 4, ") + row.count + ")").c_str());
        EXPECT_EQ(mesh("m")->getMaxVertices(), row.taken);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            // Together with the check above, this means the expected line was logged once and
            // nothing else was.
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
}

}  // namespace
}  // namespace engine::testing
