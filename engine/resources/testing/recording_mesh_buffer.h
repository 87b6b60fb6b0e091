#pragma once
// Test support: a hardware mesh buffer that keeps what is uploaded to it in memory,
// writes its binds and draws into the render batch as the GL buffers do (commands
// 26 and 18, 17, 19, 20, under the name `glName`) and, when it has a journal, every
// bind, upload and draw into the journal; and the loader that serves
// "builtin://hardware_mesh_buffer" with it.

#include <string>
#include <vector>

#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_resource.h"

namespace engine::testing {

class RecordingMeshBuffer : public HardwareMeshBuffer {
    ENGINE_CLASS(RecordingMeshBuffer)
public:
    RecordingMeshBuffer(ResourceLoader* loader, Journal journal, std::string name, uint32_t glName = 0);

    // Journal: "upload <name> <bytes>@<offset> usage=<u> target=<t>" with " realloc=<size>"
    // when the storage was remade.
    void setData(const void* data, size_t bytes, Usage usage, Target target, size_t offset, bool reallocate,
                 bool exactSize) override;
    // "bind_vertex <name> stride=<s>", "bind_index <name>".
    void bindVertexBuffer(RenderBatch& batch, const VertexDescription& description) override;
    void bindIndexBuffer(RenderBatch& batch) override;
    // "draw <name> prim=<p> first=<f> count=<c>", "draw_indexed <name> prim=<p> count=<c> size=<s> offset=<o>".
    void draw(RenderBatch& batch, PrimitiveType primitive, uint32_t first, uint32_t count) override;
    void drawIndexed(RenderBatch& batch, PrimitiveType primitive, uint32_t indexCount, uint32_t indexSize,
                     uint32_t byteOffset) override;

    // The buffer's storage as uploads left it.
    std::vector<uint8_t> storage;
    int uploads = 0;
    Journal journal;
    std::string name;
    uint32_t glName;

private:
    void record(const std::string& line) const {
        if (journal) journal->push_back(line);
    }
};

// Makes a new buffer per load ("buffer1", "buffer2", ... in order, GL names 1, 2, ...)
// and tracks it.
// Tests register it for "hardware_mesh_buffer" with install().
class RecordingMeshBufferLoader : public ResourceLoader {
    ENGINE_CLASS(RecordingMeshBufferLoader)
public:
    explicit RecordingMeshBufferLoader(Journal journal = {}) : journal(std::move(journal)) {}

    void install(Resources& resources) { resources.registerBuiltinLoader("hardware_mesh_buffer", this, 50); }

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;

    Journal journal;
    int made = 0;
};

}  // namespace engine::testing
