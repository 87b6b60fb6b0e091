/*
 * Checks when the OpenGL mesh buffer calls GL and with which arguments. Most tests put up a
 * recording layer, load a buffer through the resource system, then compare the recorded calls with
 * the buffer's own glName and allocatedSize. Device settings are put in place before the load, and
 * the recording is cleared after it where only later calls matter. Binds and draws are checked as
 * bytes in a render batch instead. The last test repeats the storage rules on a real context and
 * asks GL itself for the size.
 */
#include <gtest/gtest.h>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/opengl/opengl_hardware_mesh_buffer.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

using gl::testing::CountingLayer;
using gl::testing::RecordingLayer;

// Loads by the general mesh buffer URI and casts to the OpenGL type, so that tests can read glName
// and allocatedSize. Recording tests create their layer first, because the names they expect (1,
// then 2) are counted from the start of that recording.
std::shared_ptr<OpenGLHardwareMeshBuffer> loadBuffer() {
    return OpenGLHardwareMeshBuffer::fastCastShared(Resources::get().load(HardwareMeshBuffer::builtinUri()));
}

// The glBufferData sizes of the recording so far.
std::vector<int64_t> allocations(const RecordingLayer& recording) {
    std::vector<int64_t> out;
    // Arguments count from 0 in GL's order: target, size, data, usage. So 1 is the size here, and
    // the usage test reads 3.
    for (const auto& call : recording.callsOf("glBufferData")) out.push_back(call.arg(1));
    return out;
}

// Every load makes a new, tracked buffer with its own GL name, served by the GL
// loader.
TEST(HardwareMeshBuffer, LoaderMakesANewTrackedBufferPerLoad) {
    RecordingLayer recording;
    Resources& resources = Resources::get();
    auto a = loadBuffer();
    auto b = loadBuffer();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->glName, 1u);
    EXPECT_EQ(b->glName, 2u);
    EXPECT_EQ(a->getLoader(), &OpenGLHardwareMeshBufferLoader::instance());
    EXPECT_TRUE(a->getUri().toString() == "://");
    EXPECT_EQ(resources.getTrackedCount(), 2u);
    EXPECT_EQ(resources.getAliveCount(), 0u);
    // Deleted only when the deferred calls run.
    a.reset();
    // Dropping the last reference only queues the GL deletion, so nothing is recorded until
    // runDeferred.
    EXPECT_TRUE(recording.callsOf("glDeleteBuffers").empty());
    resources.runDeferred();
    EXPECT_EQ(recording.callsOf("glDeleteBuffers").size(), 1u);
}

// The storage rule: no call for 0 bytes; growth only unless asked; exact sizes;
// data past the old end of the storage grows it.
TEST(HardwareMeshBuffer, StorageCases) {
    DeviceInfo::instance().set("opengl.version.major", 2);
    RecordingLayer recording;
    auto buffer = loadBuffer();
    uint8_t bytes[200] = {};
    // Drops the calls made by the load, so the empty text below speaks for setData alone.
    recording.clear();
    buffer->setData(bytes, 0, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0, false, false);
    EXPECT_EQ(recording.text(), "");

    // The steps share one buffer and depend on their order: each starts from the previous step's
    // `after`. For example, 40 bytes with reallocate on 60 bytes of storage allocates 60 again,
    // not 40, while 40 bytes at offset 50 end at 90, past 60, and grow it to 90.
    struct Step {
        size_t bytes;
        size_t offset;
        bool reallocate;
        bool exact;
        int64_t allocated;  // -1: the storage stays
        int32_t after;
    } steps[] = {
        {100, 0, false, false, 100, 100}, {60, 0, false, false, -1, 100}, {120, 0, false, false, 120, 120},
        {60, 0, false, true, 60, 60},     {60, 0, false, true, -1, 60},   {40, 0, true, false, 60, 60},
        {40, 50, false, false, 90, 90},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.bytes) + "@" + std::to_string(step.offset));
        recording.clear();
        buffer->setData(bytes, step.bytes, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex,
                        step.offset, step.reallocate, step.exact);
        const auto sizes = allocations(recording);
        if (step.allocated < 0)
            EXPECT_TRUE(sizes.empty());
        else
            EXPECT_EQ(sizes, std::vector<int64_t>{step.allocated});
        EXPECT_EQ(buffer->allocatedSize, step.after);
        // The data is written exactly once in every step, whether or not the storage was made
        // anew.
        ASSERT_EQ(recording.callsOf("glBufferSubData").size(), 1u);
        EXPECT_EQ(recording.callsOf("glBufferSubData")[0].arg(1), int64_t(step.offset));
    }
    // Without data the storage is made and nothing is written.
    recording.clear();
    buffer->setData(nullptr, 300, HardwareMeshBuffer::UsageStatic, HardwareMeshBuffer::TargetIndex, 0, false, false);
    // 300 bytes exceed the 90 left by the last step, so the storage grows without either flag.
    // 34963 is GL_ELEMENT_ARRAY_BUFFER and 35044 is GL_STATIC_DRAW.
    EXPECT_EQ(recording.text(), "glBindBuffer(34963, 1)\nglBufferData(34963, 300, null, 35044)\n");
}

// Usage codes map by the GL version read when the buffer was made.
TEST(HardwareMeshBuffer, UsagePerApiVersion) {
    // Stream is the one usage that differs between versions: dynamic on 1, stream on 2. The
    // unknown code 7 falls back to dynamic.
    struct Row {
        int major;
        HardwareMeshBuffer::Usage usage;
        GLenum expected;
    } rows[] = {
        {1, HardwareMeshBuffer::UsageStatic, GL_STATIC_DRAW},   {1, HardwareMeshBuffer::UsageDynamic, GL_DYNAMIC_DRAW},
        {1, HardwareMeshBuffer::UsageStream, GL_DYNAMIC_DRAW},  {2, HardwareMeshBuffer::UsageStatic, GL_STATIC_DRAW},
        {2, HardwareMeshBuffer::UsageDynamic, GL_DYNAMIC_DRAW}, {2, HardwareMeshBuffer::UsageStream, GL_STREAM_DRAW},
        {2, HardwareMeshBuffer::Usage(7), GL_DYNAMIC_DRAW},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("ES " + std::to_string(row.major) + " usage " + std::to_string(row.usage));
        engine::testing::resetProcessWideObjects();
        // Must come before loadBuffer, since a later change would not reach a buffer already made.
        DeviceInfo::instance().set("opengl.version.major", row.major);
        RecordingLayer recording;
        auto buffer = loadBuffer();
        // A new buffer has no storage, so 16 bytes force the one glBufferData call whose usage is
        // checked.
        buffer->setData(nullptr, 16, row.usage, HardwareMeshBuffer::TargetVertex, 0, false, false);
        ASSERT_EQ(recording.callsOf("glBufferData").size(), 1u);
        EXPECT_EQ(recording.callsOf("glBufferData")[0].arg(3), int64_t(row.expected));
    }
}

// Binds and draws are records in the batch, not GL calls.
TEST(HardwareMeshBuffer, CommandWriters) {
    RecordingLayer recording;
    auto buffer = loadBuffer();
    recording.clear();
    RenderBatch batch;
    buffer->bindIndexBuffer(batch);
    buffer->bindVertexBuffer(batch, VertexDescription::VertexTexCoords);
    buffer->draw(batch, HardwareMeshBuffer::TriangleStrip, 2, 4);
    buffer->drawIndexed(batch, HardwareMeshBuffer::TriangleList, 36, 2, 0);
    EXPECT_EQ(recording.text(), "");
    EXPECT_EQ(batch.used(), 8u + 8u + 16u + 16u);
    // The fourth record starts at 8 + 8 + 16 = 32, so this is byte 12 of what drawIndexed wrote.
    EXPECT_EQ(batch.data()[8 + 8 + 16 + 12], 0x25);
    std::printf("%s", renderer::formatRenderBatch(batch).c_str());
    renderer::RenderStreamWalker walker(batch);
    renderer::RenderRecord record;
    std::vector<int> opcodes;
    while (walker.next(record)) opcodes.push_back(record.opcode);
    // The loop also ends when the walker fails, so a clean end has to be checked separately.
    EXPECT_FALSE(walker.failed());
    EXPECT_EQ(opcodes, (std::vector<int>{17, 18, 19, 20}));
    uint32_t name = 0;
    // Bytes 4 to 7 of the first record, the index bind, hold the GL name. Copying them out avoids
    // reading a uint32_t through a byte pointer.
    std::memcpy(&name, batch.data() + 4, 4);
    EXPECT_EQ(name, buffer->glName);
}

// Suspend drops the GL object only when the context is lost; resume makes a new
// name and the next upload allocates again.
TEST(HardwareMeshBuffer, SuspendAndResume) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "context lost" : "context kept");
        engine::testing::resetProcessWideObjects();
        if (lost) DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
        RecordingLayer recording;
        auto buffer = loadBuffer();
        buffer->setData(nullptr, 64, HardwareMeshBuffer::UsageStatic, HardwareMeshBuffer::TargetVertex, 0, false,
                        false);
        Resources& resources = Resources::get();
        resources.suspendAll();
        EXPECT_EQ(buffer->glName, lost ? 0u : 1u);
        // The size must drop to 0 along with the name; a stale 64 would make the next 64-byte
        // upload skip its allocation.
        EXPECT_EQ(buffer->allocatedSize, lost ? 0 : 64);
        EXPECT_EQ(recording.callsOf("glDeleteBuffers").size(), lost ? 1u : 0u);
        resources.resumeAll();
        EXPECT_EQ(buffer->glName, lost ? 2u : 1u);
        recording.clear();
        buffer->setData(nullptr, 64, HardwareMeshBuffer::UsageStatic, HardwareMeshBuffer::TargetVertex, 0, false,
                        false);
        // With the context kept, 64 bytes still fit the 64 allocated, so no allocation is
        // recorded.
        EXPECT_EQ(allocations(recording).size(), lost ? 1u : 0u);
    }
}

// On a real context: one bind, one allocation, one write; GL's own size of the
// buffer is the allocated size.
class HardwareMeshBufferLive : public gl::testing::GlTest {};

TEST_P(HardwareMeshBufferLive, RealBufferSizeMatchesTheAllocation) {
    auto buffer = loadBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_NE(buffer->glName, 0u);
    uint8_t bytes[120] = {};
    // Created after the load, so the counts cover only the three uploads: each binds and writes,
    // but just 100 and 120 allocate, as 60 fits into 100.
    CountingLayer counting;
    buffer->setData(bytes, 100, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0, false, false);
    buffer->setData(bytes, 60, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0, false, false);
    buffer->setData(bytes, 120, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0, false, false);
    EXPECT_EQ(counting.count("glBindBuffer"), 3);
    EXPECT_EQ(counting.count("glBufferData"), 2);
    EXPECT_EQ(counting.count("glBufferSubData"), 3);
    GLint size = 0;
    // GL reports on whichever buffer is bound, so this relies on setData leaving its buffer bound
    // to the vertex target.
    ENGINE_GL(glGetBufferParameteriv, GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 120);
    EXPECT_EQ(buffer->allocatedSize, 120);
    // The exact flag is what shrinks the storage from 120 to 60; the earlier 60-byte upload
    // without it kept 100.
    buffer->setData(bytes, 60, HardwareMeshBuffer::UsageDynamic, HardwareMeshBuffer::TargetVertex, 0, false, true);
    ENGINE_GL(glGetBufferParameteriv, GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 60);
    // Leaves no vertex buffer bound for later GL code, where a bound one would turn client array
    // pointers into buffer offsets.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0u);
}

ENGINE_GL_INSTANTIATE(HardwareMeshBufferLive);

}  // namespace
}  // namespace engine
