#pragma once
// Reading a render stream: the walker both executors use, which checks every
// record before anyone reads it, and the pretty-printer that turns a batch into one
// text line per record (for tests, and for the frame dump switched on by the
// environment variable ENGINE_DUMP_RENDER_BATCH).

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/renderer/render_commands.h"

class RenderBatch;

namespace engine::renderer {

struct RenderRecord {
    uint16_t opcode = 0;
    uint16_t size = 0;
    uint32_t offset = 0;
    // The record, header included.
    const uint8_t* data = nullptr;
};

// The records of a stream in order. A record whose size is 0, not a multiple of 4,
// smaller than 4, past the end of the stream, or not the size its opcode has, is a
// writer's fault: the walker logs it once and stops, so nothing reads outside the
// record. Opcodes this system does not know are handed out for passing over.
class RenderStreamWalker {
public:
    RenderStreamWalker(const uint8_t* data, uint32_t used) : m_data(data), m_used(used) {}
    explicit RenderStreamWalker(const RenderBatch& batch);

    // The next record; false at the end of the stream or at a refused record.
    bool next(RenderRecord& record) {
        if (m_offset == m_used || m_failed) return false;
        if (m_used - m_offset < 4) return refuse(0);
        uint16_t header[2];
        std::memcpy(header, m_data + m_offset, 4);
        // Nearly every record has its opcode's fixed size, which is a multiple of 4:
        // only the rest take the full check.
        const uint16_t fixed = render_records::fixedRecordSize(header[0]);
        if ((fixed == 0 || fixed != header[1] || header[1] > m_used - m_offset) && !check(header[0], header[1]))
            return false;
        record.opcode = header[0];
        record.size = header[1];
        record.offset = m_offset;
        record.data = m_data + m_offset;
        m_offset += header[1];
        return true;
    }
    bool failed() const { return m_failed; }
    // Where the next record starts.
    uint32_t offset() const { return m_offset; }
    // Passes over `bytes` of records the caller has checked, as equal to records
    // this walk handed out before; false, with nothing passed, past the end.
    bool skip(uint32_t bytes) {
        if (m_failed || bytes > m_used - m_offset) return false;
        m_offset += bytes;
        return true;
    }
    // Why the walk stopped early, empty otherwise.
    const std::string& error() const { return m_error; }

private:
    bool check(uint16_t opcode, uint16_t size);
    bool refuse(uint16_t size);

    const uint8_t* m_data;
    uint32_t m_used;
    uint32_t m_offset = 0;
    bool m_failed = false;
    std::string m_error;
};

// A copy of the record's fixed part as its struct; the walker has checked the size.
template <class R>
R readRecord(const RenderRecord& record) {
    R out;
    std::memcpy(static_cast<void*>(&out), record.data, sizeof(R));
    return out;
}

// One line, e.g. "Viewport x=0 y=0 width=640 height=960".
std::string formatRenderRecord(const RenderRecord& record);
// One line per record, each ending in a newline; a refused record ends the text
// with a line "error: ...".
std::string formatRenderStream(const uint8_t* data, uint32_t used);
std::string formatRenderBatch(const RenderBatch& batch);

// When ENGINE_DUMP_RENDER_BATCH (read once) holds a number n > 0, logs the first n
// batches handed here, one log line per record. The engine calls it before each
// execution.
void dumpRenderBatchIfRequested(const RenderBatch& batch);

}  // namespace engine::renderer
