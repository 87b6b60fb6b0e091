/*
 * Checks the packed records of a render batch and turns them into readable text. Every record
 * opens with a four-byte head that starts with a 16-bit opcode, and its own size tells how far it
 * reaches. The walker hands out one record at a time; check() judges the record at m_offset, and
 * refuse() notes the first misfit and ends the walk. The printing half relies on that check:
 * formatRenderRecord reads fields at fixed places without testing sizes again, so it must get
 * records that came from a walker. The stream and batch functions and the dump are loops over
 * these two halves.
 */
#include "engine/renderer/render_stream.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/log.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/vertex_description.h"

namespace engine::renderer {

namespace rr = render_records;

// ---- Walker ----

RenderStreamWalker::RenderStreamWalker(const RenderBatch& batch) : RenderStreamWalker(batch.data(), batch.used()) {}

// Judges the record that starts at m_offset before anything reads its fields. The general rule
// comes first, since the cases below read inside the record: a size of 12 passes if 12 bytes are
// left, while 10 is refused as no multiple of 4. The subtraction is unsigned, so m_offset must
// never lie beyond m_used.
bool RenderStreamWalker::check(uint16_t opcode, uint16_t size) {
    if (size < 4 || size % 4 != 0 || size > m_used - m_offset) return refuse(size);
    // The payload starts after the four-byte head, which is why the text search below covers size
    // - 4 bytes: in a record of 8, "abc" with its terminator fits, but four letters without one
    // are refused.
    const uint8_t* payload = m_data + m_offset + 4;
    switch (static_cast<RenderCommandType>(opcode)) {
        case RenderCommandType::PushDebugGroup:
        case RenderCommandType::InsertDebugMarker:
            // The text must end inside the record.
            if (size == 4 || std::memchr(payload, 0, size - 4u) == nullptr) return refuse(size);
            return true;
        case RenderCommandType::UniformVec4Array: {
            // Tested before the copy, which reads the whole fixed head and could otherwise run
            // past a shorter record.
            if (size < sizeof(rr::UniformVec4Array)) return refuse(size);
            // Copied into a local because a position in the byte stream promises no alignment for
            // the struct.
            rr::UniformVec4Array head;
            std::memcpy(static_cast<void*>(&head), m_data + m_offset, sizeof head);
            // Vectors are always inline: an address cannot be followed.
            if (head.count < 0 || head.address != 0 || size != 16 + 16 * static_cast<uint32_t>(head.count))
                return refuse(size);
            return true;
        }
        default: {
            // A result of 0 means there is no one size to compare with, so the record passes on
            // the general size rule alone. An opcode without a name can therefore reach the
            // printer, which has a line for it.
            const uint16_t fixed = rr::fixedRecordSize(opcode);
            if (fixed != 0 && fixed != size) return refuse(size);
            return true;
        }
    }
}

// Records the failure and returns false in every case, so check() can return its result directly.
// m_offset stays where it is, and the message thus names the start of the refused record.
bool RenderStreamWalker::refuse(uint16_t size) {
    m_failed = true;
    uint16_t opcode = 0;
    // The opcode is read again from the stream for the message. With fewer than two bytes left
    // there is none to read, and it is reported as 0.
    if (m_used - m_offset >= 2) std::memcpy(&opcode, m_data + m_offset, 2);
    char text[192];
    std::snprintf(text, sizeof text, "record at offset %u (opcode %u, size %u) does not fit a stream of %u bytes",
                  m_offset, opcode, size, m_used);
    m_error = text;
    dbg::print("RenderStreamWalker - ERROR - %s; the rest of the batch is skipped", text);
    return false;
}

// ---- Pretty-printer ----

namespace {

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it after the parameter list of a definition.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* format, ...) {
    // One call appends at most 255 characters; vsnprintf cuts off the rest. Long output such as a
    // matrix is therefore built from many small calls, and a new field of unbounded length must
    // not go through here in one piece.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += text;
}

// Negative zero prints as 0: whether a derivation yields -0 says nothing about the stream.
double num(float v) { return v == 0.0f ? 0.0 : static_cast<double>(v); }

// Appends a leading space, the name and n values parted by spaces, as in " rgba=(1 0.5 0 1)". %g
// keeps six significant digits, so two floats that differ only beyond those print alike.
void addFloats(std::string& out, const char* name, const float* v, int n) {
    add(out, " %s=(", name);
    for (int i = 0; i < n; ++i) add(out, i ? " %g" : "%g", num(v[i]));
    out += ")";
}

// Prints the sixteen elements in storage order with a semicolon after each four; the identity
// gives [1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 1]. The groups follow memory, whatever the matrix
// convention is.
void addMatrix(std::string& out, const char* name, const Matrix4& m) {
    add(out, " %s=[", name);
    for (int i = 0; i < 16; ++i) add(out, "%s%g", i == 0 ? "" : (i % 4 == 0 ? "; " : " "), num(m.m[i]));
    out += "]";
}

// The components are copied to an array by name, so addFloats gets contiguous values without
// relying on how Vector3 is laid out.
void addVector(std::string& out, const char* name, const Vector3<float>& v) {
    const float f[3] = {v.x, v.y, v.z};
    addFloats(out, name, f, 3);
}

// The two words are padded to eight hex digits, so the same bit stands in the same column on every
// line. The color appears only when the environment has one.
void addEnvironment(std::string& out, const TextureEnvironment& e) {
    add(out, " env=(%08" PRIx32 " %08" PRIx32, e.first, e.second);
    if (e.hasColor)
        add(out, " color=%g,%g,%g,%g", static_cast<double>(e.color[0]), static_cast<double>(e.color[1]),
            static_cast<double>(e.color[2]), static_cast<double>(e.color[3]));
    out += ")";
}

}  // namespace

// Builds one line without a line break: the command's name, then its fields as name=value pairs. A
// caller that joins records adds the break itself. A new command needs a case here for its fields
// to show; without one only its name is printed.
std::string formatRenderRecord(const RenderRecord& record) {
    std::string out;
    // A null name marks an opcode the name table does not know. Its number and size are printed
    // instead, so the record still leaves a trace in the text.
    const char* name = renderCommandName(record.opcode);
    if (name)
        out = name;
    else
        add(out, "Unknown opcode=%u size=%u", record.opcode, record.size);
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Matrices: {
            const auto r = readRecord<rr::Matrices>(record);
            const CameraMatricesBlock& b = r.block;
            addMatrix(out, "projection", b.projection);
            addMatrix(out, "view", b.view);
            add(out, " viewport=%dx%d", b.viewportSize.x, b.viewportSize.y);
            addMatrix(out, "view_projection", b.viewProjection);
            addMatrix(out, "inverse_projection", b.inverseProjection);
            addMatrix(out, "inverse_view", b.inverseView);
            addVector(out, "forward", b.forward);
            addVector(out, "up", b.up);
            addVector(out, "side", b.side);
            addVector(out, "position", b.position);
            add(out, " pixels_per_unit=(%g %g) units_per_pixel=(%g %g)", static_cast<double>(b.pixelsToWorldUnits.x),
                static_cast<double>(b.pixelsToWorldUnits.y), static_cast<double>(b.worldUnitsToPixels.x),
                static_cast<double>(b.worldUnitsToPixels.y));
            break;
        }
        case RenderCommandType::BindFramebuffer:
            add(out, " name=%u", readRecord<rr::BindFramebuffer>(record).name);
            break;
        case RenderCommandType::Clear: {
            const auto r = readRecord<rr::Clear>(record);
            add(out, " color=%u", r.clearColor);
            addFloats(out, "rgba", r.color, 4);
            add(out, " depth=%u value=%g stencil=%u value=%d", r.clearDepth, static_cast<double>(r.depth),
                r.clearStencil, r.stencil);
            break;
        }
        case RenderCommandType::Viewport:
        // Both commands are read through the Viewport struct, so the two records must keep the
        // same layout. The other grouped cases below share one struct in the same way: a field
        // added to one command of a group means splitting its case.
        case RenderCommandType::Scissor: {
            const auto r = readRecord<rr::Viewport>(record);
            add(out, " x=%d y=%d width=%d height=%d", r.x, r.y, r.width, r.height);
            break;
        }
        case RenderCommandType::MatrixConvention:
            add(out, " convention=%d", readRecord<rr::MatrixConvention>(record).convention);
            break;
        case RenderCommandType::Color: addFloats(out, "rgba", readRecord<rr::Color>(record).color, 4); break;
        case RenderCommandType::DepthState: {
            const auto r = readRecord<rr::DepthState>(record);
            add(out, " write=%u function=%d", r.write, r.function);
            break;
        }
        case RenderCommandType::BlendFunc: {
            const auto r = readRecord<rr::BlendFunc>(record);
            add(out, " source=%d destination=%d", r.source, r.destination);
            break;
        }
        case RenderCommandType::LineWidth:
            add(out, " width=%g", static_cast<double>(readRecord<rr::LineWidth>(record).width));
            break;
        case RenderCommandType::LineStipple: {
            const auto r = readRecord<rr::LineStipple>(record);
            add(out, " factor=%d pattern=0x%04x", r.factor, r.pattern);
            break;
        }
        case RenderCommandType::PointParameters: {
            const auto r = readRecord<rr::PointParameters>(record);
            addFloats(out, "attenuation", r.attenuation, 3);
            add(out, " size=%g", static_cast<double>(r.size));
            break;
        }
        case RenderCommandType::ColorMask: {
            const auto r = readRecord<rr::ColorMask>(record);
            add(out, " r=%u g=%u b=%u a=%u", r.red, r.green, r.blue, r.alpha);
            break;
        }
        case RenderCommandType::Enable:
        case RenderCommandType::Disable: add(out, " capability=%d", readRecord<rr::Enable>(record).capability); break;
        case RenderCommandType::CullFace: add(out, " face=%d", readRecord<rr::CullFace>(record).face); break;
        case RenderCommandType::BindIndexBuffer:
        case RenderCommandType::BindVertexBuffer:
        case RenderCommandType::BindTexture:
        case RenderCommandType::BindUnitTexture:
        // All five carry a single object name, read here through BindIndexBuffer.
        case RenderCommandType::UseProgram: add(out, " name=%u", readRecord<rr::BindIndexBuffer>(record).name); break;
        case RenderCommandType::DrawArrays: {
            const auto r = readRecord<rr::DrawArrays>(record);
            add(out, " primitive=%d first=%d count=%d", r.primitive, r.first, r.count);
            break;
        }
        case RenderCommandType::DrawElements: {
            const auto r = readRecord<rr::DrawElements>(record);
            // One field packs two values: the low four bits are the primitive and the bits above
            // them the index width. A stored 36 (0x24) prints as primitive=4 index_width=2.
            add(out, " primitive=%u index_width=%u count=%d offset=%u", r.primitiveAndWidth & 15u,
                r.primitiveAndWidth >> 4, r.count, r.offset);
            break;
        }
        case RenderCommandType::TextureWrap: add(out, " mode=%d", readRecord<rr::TextureWrap>(record).mode); break;
        case RenderCommandType::TextureFilter:
            add(out, " filter=%d", readRecord<rr::TextureFilter>(record).filter);
            break;
        case RenderCommandType::PushDebugGroup:
        case RenderCommandType::InsertDebugMarker:
            // The text is appended directly instead of through add(), whose buffer would cut a
            // long label.
            out += " \"";
            // The walker has checked that the text ends inside the record.
            out.append(reinterpret_cast<const char*>(record.data + 4));
            out += "\"";
            break;
        case RenderCommandType::SetVertexDescription: {
            const auto r = readRecord<rr::SetVertexDescription>(record);
            add(out, " stride=%d", r.stride);
            static const char* kSlots[] = {"vertex",     "normal",     "color",        "tex_coord",
                                           "tex_coord2", "point_size", "bone_weights", "bone_indices"};
            // Each slot takes five bytes, a presence byte and then a four-byte element word: slot
            // 2 has its presence byte at 10 and its word at 11 to 14. The order of kSlots must
            // match the slot numbers, since the index is all that ties a name to its bytes.
            for (int slot = 0; slot < 8; ++slot) {
                if (!r.slots[5 * slot]) continue;
                VertexDescription::Element e;
                // The word follows a single byte and so is not aligned in general; memcpy reads it
                // where a pointer cast could not.
                std::memcpy(&e.word, r.slots + 5 * slot + 1, 4);
                add(out, " %s<type=%u,count=%u,offset=%u,size=%u>", kSlots[slot], static_cast<unsigned>(e.type()),
                    e.count(), e.offset(), e.size());
            }
            break;
        }
        case RenderCommandType::TextureUnit: {
            const auto r = readRecord<rr::TextureUnit>(record);
            add(out, " unit=%d", r.unit);
            if (r.hasEnvironment)
                addEnvironment(out, r.environment);
            else
                out += " env=default";
            break;
        }
        case RenderCommandType::DisableTextureUnit:
        case RenderCommandType::DisableTextureUnitsAfter:
            add(out, " unit=%d", readRecord<rr::DisableTextureUnit>(record).unit);
            break;
        case RenderCommandType::BindTextureWithMatrix: {
            const auto r = readRecord<rr::BindTextureWithMatrix>(record);
            add(out, " name=%u", r.name);
            addMatrix(out, "matrix", r.matrix);
            break;
        }
        case RenderCommandType::Fog: {
            const auto r = readRecord<rr::Fog>(record);
            add(out, " mode=%d density=%g start=%g end=%g", r.mode, static_cast<double>(r.density),
                static_cast<double>(r.start), static_cast<double>(r.end));
            addFloats(out, "rgba", r.color, 4);
            break;
        }
        case RenderCommandType::ModelViewMatrix:
            addMatrix(out, "matrix", readRecord<rr::ModelViewMatrix>(record).matrix);
            break;
        case RenderCommandType::DepthBias: {
            const auto r = readRecord<rr::DepthBias>(record);
            add(out, " on=%u bias=%g", r.on, static_cast<double>(r.bias));
            break;
        }
        case RenderCommandType::StandardUniform: {
            const auto r = readRecord<rr::StandardUniform>(record);
            add(out, " location=%d code=%d", r.location, r.code);
            break;
        }
        case RenderCommandType::ActiveTextureUnit:
        case RenderCommandType::UniformSampler: {
            const auto r = readRecord<rr::ActiveTextureUnit>(record);
            add(out, " location=%d unit=%d", r.location, r.unit);
            break;
        }
        case RenderCommandType::ApplyUniform:
        case RenderCommandType::UniformIdentityMatrix:
            add(out, " location=%d", readRecord<rr::ApplyUniform>(record).location);
            break;
        case RenderCommandType::UniformMatrix: {
            const auto r = readRecord<rr::UniformMatrix>(record);
            add(out, " location=%d", r.location);
            addMatrix(out, "matrix", r.matrix);
            break;
        }
        case RenderCommandType::UniformInt: {
            const auto r = readRecord<rr::UniformInt>(record);
            add(out, " location=%d value=%d", r.location, r.value);
            break;
        }
        case RenderCommandType::UniformFloat: {
            const auto r = readRecord<rr::UniformFloat>(record);
            add(out, " location=%d value=%g", r.location, static_cast<double>(r.value));
            break;
        }
        case RenderCommandType::UniformVec2:
        case RenderCommandType::UniformVec3:
        case RenderCommandType::UniformVec4:
        case RenderCommandType::UniformColor: {
            int32_t location;
            std::memcpy(&location, record.data + 4, 4);
            float values[4];
            // The number of floats comes from the record's size, so one case serves all four
            // commands: after the head and the location, 16 bytes leave (16 - 8) / 4 = 2 values
            // and 24 bytes leave 4. The array holds four, so no command with a longer record may
            // join this case.
            const int n = (record.size - 8) / 4;
            std::memcpy(values, record.data + 8, 4 * static_cast<size_t>(n));
            add(out, " location=%d", location);
            addFloats(out, "value", values, n);
            break;
        }
        case RenderCommandType::UniformVec4Array: {
            const auto head = readRecord<rr::UniformVec4Array>(record);
            add(out, " location=%d count=%d", head.location, head.count);
            for (int32_t i = 0; i < head.count; ++i) {
                float v[4];
                // The vectors follow a 16-byte head, 16 bytes each, so vector 2 is read from bytes
                // 48 to 63. Each prints as its own v=(...), and a count of 0 prints none.
                std::memcpy(v, record.data + 16 + 16 * i, 16);
                addFloats(out, "v", v, 4);
            }
            break;
        }
        case RenderCommandType::VertexAttribute: {
            const auto r = readRecord<rr::VertexAttribute>(record);
            // Count, stride, offset, type and the normalized flag share one packed word, and
            // unpack() splits it, which keeps the bit layout in one place.
            const auto w = VertexAttributeWord::unpack(r.word);
            add(out, " index=%d count=%d stride=%d offset=%u type=%u normalized=%d", r.index, w.count, w.stride,
                w.offset, w.type, w.normalized ? 1 : 0);
            break;
        }
        case RenderCommandType::DisableVertexAttribute:
            add(out, " index=%d", readRecord<rr::DisableVertexAttribute>(record).index);
            break;
        // Nothing is added for the remaining opcodes: the name, or the unknown-opcode text set
        // before the switch, is the whole line.
        default: break;
    }
    return out;
}

// Gives one line per record. When a record is refused, the lines before it are kept and the error
// comes last, so the text shows how far the stream could be read.
std::string formatRenderStream(const uint8_t* data, uint32_t used) {
    std::string out;
    RenderStreamWalker walker(data, used);
    RenderRecord record;
    while (walker.next(record)) {
        out += formatRenderRecord(record);
        out += '\n';
    }
    if (walker.failed()) out += "error: " + walker.error() + "\n";
    return out;
}

std::string formatRenderBatch(const RenderBatch& batch) { return formatRenderStream(batch.data(), batch.used()); }

void dumpRenderBatchIfRequested(const RenderBatch& batch) {
    // The variable is read once, on the first call, and gives the number of batches to dump: with
    // 3, the first three calls print and later ones return at once. Unset, zero, negative or
    // non-numeric values print nothing.
    static long remaining = [] {
        const char* value = std::getenv("ENGINE_DUMP_RENDER_BATCH");
        return value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    if (remaining <= 0) return;
    --remaining;
    dbg::print("RenderBatch dump - %u bytes", batch.used());
    // Each record is logged as its own message instead of as one long string. The walker's error
    // needs no handling here, because refuse() has logged it already.
    RenderStreamWalker walker(batch);
    RenderRecord record;
    while (walker.next(record)) dbg::print("  %s", formatRenderRecord(record).c_str());
}

}  // namespace engine::renderer
