#include "engine/opengl/opengl_es20_renderer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/foundation/log.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"

ENGINE_CLASS_IMPL(engine::renderer::OpenGLShaderRenderer, engine::renderer::Renderer)
ENGINE_CLASS_IMPL(engine::renderer::OpenGLES20Renderer, engine::renderer::OpenGLShaderRenderer)

namespace engine::renderer {

namespace rr = render_records;

namespace {

std::unique_ptr<Renderer> makeES20Renderer() { return std::make_unique<OpenGLES20Renderer>(); }

const RendererFactory s_registered = registerRenderer(2, &makeES20Renderer);

using gl::byteOffset;
using gl::transpose;

void transposeInPlace(Matrix4& m) {
    float out[16];
    transpose(m.m, out);
    std::memcpy(m.m, out, sizeof out);
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

uint16_t opcodeOf(const uint8_t* record) {
    uint16_t opcode;
    std::memcpy(&opcode, record, 2);
    return opcode;
}

uint16_t sizeOf(const uint8_t* record) {
    uint16_t size;
    std::memcpy(&size, record + 2, 2);
    return size;
}

int32_t locationOf(const uint8_t* record) {
    int32_t location;
    std::memcpy(&location, record + 4, 4);
    return location;
}

bool isUniformRecord(uint16_t opcode) {
    return opcode >= uint16_t(RenderCommandType::UniformMatrix) && opcode <= uint16_t(RenderCommandType::UniformColor);
}

// Command 52's vectors, always inline: the address field is never read. The count
// is bounded by the record's size.
int32_t inlineVectorCount(const uint8_t* record) {
    int32_t count;
    std::memcpy(&count, record + 8, 4);
    const int32_t room = (int32_t(sizeOf(record)) - int32_t(sizeof(rr::UniformVec4Array))) / 16;
    return std::clamp(count, 0, std::max(room, 0));
}

// Whether `applied` already put the value of `record` into its location.
bool sameValue(const uint8_t* record, const uint8_t* applied) {
    if (!applied) return false;
    const uint16_t opcode = opcodeOf(record);
    if (opcode != opcodeOf(applied)) return false;
    switch (static_cast<RenderCommandType>(opcode)) {
        case RenderCommandType::UniformMatrix: return false;
        case RenderCommandType::UniformIdentityMatrix: return true;
        case RenderCommandType::UniformVec4Array: {
            const int32_t count = inlineVectorCount(record);
            return count == inlineVectorCount(applied) &&
                   std::memcmp(record + 16, applied + 16, size_t(count) * 16) == 0;
        }
        default: {
            // A few words (the walker checked the sizes): compared in place, as a
            // call to memcmp would cost more than the comparison.
            const uint16_t size = sizeOf(record);
            if (size != sizeOf(applied)) return false;
            for (uint32_t i = 8; i < size; i += 4) {
                uint32_t a, b;
                std::memcpy(&a, record + i, 4);
                std::memcpy(&b, applied + i, 4);
                if (a != b) return false;
            }
            return true;
        }
    }
}

}  // namespace

// ---- OpenGLShaderRenderer ----

OpenGLShaderRenderer::OpenGLShaderRenderer() {
    // Parameters cached per texture by an earlier renderer may not hold in this context.
    OpenGLTexture::invalidateParameterCaches();
    defineMaterialPresets();
    OpenGLShaderMaterialLoader::instance().install();
    // Not virtual here: the subclass runs its own after its constructor.
    OpenGLShaderRenderer::invalidateStateCache();
}

OpenGLShaderRenderer::~OpenGLShaderRenderer() = default;

std::unique_ptr<RenderBatch> OpenGLShaderRenderer::createRenderBatch() { return std::make_unique<RenderBatch>(); }

void OpenGLShaderRenderer::invalidateStateCache() {
    CommandExecutor::invalidateStateCache();
    m_matrices = {};
}

void OpenGLShaderRenderer::resetFrameState() {
    CommandExecutor::resetFrameState();
    m_matrices = {};
}

void OpenGLShaderRenderer::render(RenderBatch& batch) { executeBatch(batch); }

void OpenGLShaderRenderer::onMatrices(const RenderRecord& record) {
    std::memcpy(&m_matrices, record.data + 4, sizeof m_matrices);
    if (!transposesMatrices()) return;
    for (Matrix4* m :
         {&m_matrices.projection, &m_matrices.view, &m_matrices.viewProjection, &m_matrices.inverseProjection})
        transposeInPlace(*m);
}

// ---- OpenGLES20Renderer ----

OpenGLES20Renderer::OpenGLES20Renderer() {
    for (int i = 0; i < kTextureUnits; ++i) m_units[size_t(i)].number = i;
    GLint attributes = 0, vectors = 0;
    ENGINE_GL(glGetIntegerv, GL_MAX_VERTEX_ATTRIBS, &attributes);
    ENGINE_GL(glGetIntegerv, GL_MAX_VERTEX_UNIFORM_VECTORS, &vectors);
    m_attributes.resize(size_t(std::max(attributes, 0)));
    for (size_t i = 0; i < m_attributes.size(); ++i) m_attributes[i].index = GLuint(i);
    m_uniformTable.resize(size_t(std::max(vectors, 0)));
    forgetShaderState();
}

void OpenGLES20Renderer::invalidateStateCache() {
    OpenGLShaderRenderer::invalidateStateCache();
    forgetShaderState();
    // Another party may have switched arrays on or off: the first bind disables
    // every one not wanted.
    for (AttributeSlot& slot : m_attributes) slot.gl = ArrayState::Unknown;
}

void OpenGLES20Renderer::resetFrameState() {
    OpenGLShaderRenderer::resetFrameState();
    // Which arrays GL has on is still known from the last frame: only those the
    // next program does not want are switched off.
    forgetShaderState();
}

void OpenGLES20Renderer::forgetShaderState() {
    m_programValid = false;
    m_activeUnitValid = false;
    for (Unit& unit : m_units) unit.textureValid = false;
    for (AttributeSlot& slot : m_attributes) {
        slot.enabled = false;
        slot.dirty = slot.gl != ArrayState::Disabled;
    }
    m_attributesDirty = true;
    forgetStreamLayout();
    emptyUniformTable();
    m_batchProgram = nullptr;
    m_itemModelViewProjection = {};
    m_itemTextureMatrix = {};
}

void OpenGLES20Renderer::forgetStreamLayout() {
    m_layoutKnown = false;
    ++m_layoutGeneration;
}

void OpenGLES20Renderer::emptyUniformTable() {
    for (size_t i = 0; i < m_uniformTableUsed && i < m_uniformTable.size(); ++i) m_uniformTable[i] = {};
    m_uniformTableUsed = 0;
    m_overflowPending.clear();
}

OpenGLES20Renderer::AttributeSlot* OpenGLES20Renderer::slotAt(int32_t index) {
    if (index >= 0 && size_t(index) < m_attributes.size()) return &m_attributes[size_t(index)];
    dbg::print("OpenGLES20Renderer - ERROR - vertex attribute index %d is outside the %zu the device has; ignored",
               index, m_attributes.size());
    return nullptr;
}

void OpenGLES20Renderer::upload(const uint8_t* record, bool transposeMatrix) {
    const GLint location = locationOf(record);
    switch (static_cast<RenderCommandType>(opcodeOf(record))) {
        case RenderCommandType::UniformMatrix: {
            float m[16], gl[16];
            std::memcpy(m, record + 8, sizeof m);
            if (transposeMatrix) transpose(m, gl);
            ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, transposeMatrix ? gl : m);
            break;
        }
        case RenderCommandType::UniformIdentityMatrix:
            ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, kIdentity);
            break;
        case RenderCommandType::UniformSampler:
        case RenderCommandType::UniformInt: {
            int32_t value;
            std::memcpy(&value, record + 8, 4);
            ENGINE_GL(glUniform1i, location, value);
            break;
        }
        case RenderCommandType::UniformFloat: {
            float value;
            std::memcpy(&value, record + 8, 4);
            ENGINE_GL(glUniform1f, location, value);
            break;
        }
        case RenderCommandType::UniformVec2: {
            float v[2];
            std::memcpy(v, record + 8, sizeof v);
            ENGINE_GL(glUniform2fv, location, 1, v);
            break;
        }
        case RenderCommandType::UniformVec3: {
            float v[3];
            std::memcpy(v, record + 8, sizeof v);
            ENGINE_GL(glUniform3fv, location, 1, v);
            break;
        }
        case RenderCommandType::UniformVec4:
        case RenderCommandType::UniformColor: {
            float v[4];
            std::memcpy(v, record + 8, sizeof v);
            ENGINE_GL(glUniform4fv, location, 1, v);
            break;
        }
        case RenderCommandType::UniformVec4Array: {
            const int32_t count = inlineVectorCount(record);
            if (count == 0) break;
            // Records are 4-aligned in the batch, so the floats may be read in place.
            ENGINE_GL(glUniform4fv, location, count, reinterpret_cast<const GLfloat*>(record + 16));
            break;
        }
        default: break;
    }
}

void OpenGLES20Renderer::uniform(const uint8_t* record) {
    const int32_t location = locationOf(record);
    // Absent uniforms are -1; nothing negative indexes the table.
    if (location < 0) return;
    if (size_t(location) >= m_uniformTable.size()) {
        upload(record, transposesMatrices());
        return;
    }
    UniformEntry& entry = m_uniformTable[size_t(location)];
    if (sameValue(record, entry.applied)) return;
    upload(record, transposesMatrices());
    entry.applied = opcodeOf(record) == uint16_t(RenderCommandType::UniformMatrix) ? nullptr : record;
    m_uniformTableUsed = std::max(m_uniformTableUsed, size_t(location) + 1);
}

void OpenGLES20Renderer::standardUniform(int32_t location, int32_t code) {
    const CameraMatricesBlock& m = cameraMatrices();
    switch (code) {
        case 0: ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, m.projection.m); break;
        case 1: ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, m.inverseProjection.m); break;
        case 2: ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, m.view.m); break;
        case 3: ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, m.viewProjection.m); break;
        case 4: ENGINE_GL(glUniform3fv, location, 1, &m.forward.x); break;
        case 5: ENGINE_GL(glUniform2iv, location, 1, &m.viewportSize.x); break;
        case 6: ENGINE_GL(glUniform2fv, location, 1, &m.pixelsToWorldUnits.x); break;
        case 7: ENGINE_GL(glUniform2fv, location, 1, &m.worldUnitsToPixels.x); break;
        default: break;
    }
}

void OpenGLES20Renderer::executeExtension(const RenderRecord& record, RenderStreamWalker& walker) {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::StandardUniform: {
            const auto r = readRecord<rr::StandardUniform>(record);
            if (r.location >= 0) standardUniform(r.location, r.code);
            break;
        }
        case RenderCommandType::ActiveTextureUnit: {
            const int32_t unit = readRecord<rr::ActiveTextureUnit>(record).unit;
            if (unit < 0 || unit >= kTextureUnits) {
                dbg::print("OpenGLES20Renderer - ERROR - texture unit %d is outside 0 to 7; ignored", unit);
                break;
            }
            if (m_activeUnitValid && m_activeUnit == unit) break;
            ENGINE_GL(glActiveTexture, GLenum(GL_TEXTURE0 + m_units[size_t(unit)].number));
            m_activeUnitValid = true;
            m_activeUnit = unit;
            break;
        }
        case RenderCommandType::BindUnitTexture: {
            const GLuint name = readRecord<rr::BindUnitTexture>(record).name;
            // Before any 38 the active unit is GL's own; nothing is cached for it.
            Unit* unit = m_activeUnitValid ? &m_units[size_t(m_activeUnit)] : nullptr;
            if (unit && unit->textureValid && unit->texture == name) break;
            ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
            if (unit) {
                unit->textureValid = true;
                unit->texture = name;
            }
            break;
        }
        case RenderCommandType::BeginUniformBlock: {
            RenderRecord inner;
            while (walker.next(inner)) {
                if (inner.opcode == uint16_t(RenderCommandType::EndUniformBlock)) break;
                if (!isUniformRecord(inner.opcode)) continue;
                const int32_t location = locationOf(inner.data);
                if (location < 0) continue;
                if (size_t(location) >= m_uniformTable.size()) {
                    m_overflowPending[location] = inner.data;
                    continue;
                }
                m_uniformTable[size_t(location)].pending = inner.data;
                m_uniformTableUsed = std::max(m_uniformTableUsed, size_t(location) + 1);
            }
            break;
        }
        case RenderCommandType::ApplyUniform: {
            const int32_t location = readRecord<rr::ApplyUniform>(record).location;
            if (location < 0) break;
            if (ItemMatrix* matrix = itemMatrixAt(location)) {
                const uint8_t* pending =
                    size_t(location) < m_uniformTable.size() ? m_uniformTable[size_t(location)].pending : nullptr;
                if (!pending) break;
                if (takeItemMatrix(*matrix, pending)) break;
            }
            if (size_t(location) >= m_uniformTable.size()) {
                auto found = m_overflowPending.find(location);
                if (found != m_overflowPending.end()) upload(found->second, transposesMatrices());
                break;
            }
            UniformEntry& entry = m_uniformTable[size_t(location)];
            if (!entry.pending || entry.pending == entry.applied) break;
            upload(entry.pending, transposesMatrices());
            entry.applied = entry.pending;
            break;
        }
        case RenderCommandType::UniformMatrix:
        case RenderCommandType::UniformIdentityMatrix:
            if (ItemMatrix* matrix = itemMatrixAt(locationOf(record.data)))
                if (takeItemMatrix(*matrix, record.data)) break;
            uniform(record.data);
            break;
        case RenderCommandType::UniformSampler:
        case RenderCommandType::UniformInt:
        case RenderCommandType::UniformFloat:
        case RenderCommandType::UniformVec2:
        case RenderCommandType::UniformVec3:
        case RenderCommandType::UniformVec4:
        case RenderCommandType::UniformVec4Array:
        case RenderCommandType::UniformColor: uniform(record.data); break;
        case RenderCommandType::VertexAttribute: {
            const auto r = readRecord<rr::VertexAttribute>(record);
            if (AttributeSlot* slot = slotAt(r.index)) pointAttribute(*slot, r.word);
            break;
        }
        case RenderCommandType::DisableVertexAttribute:
            if (AttributeSlot* slot = slotAt(readRecord<rr::DisableVertexAttribute>(record).index))
                disableAttribute(*slot);
            break;
        case RenderCommandType::UseProgram: {
            const GLuint name = readRecord<rr::UseProgram>(record).name;
            if (m_programValid && m_program == name) break;
            ENGINE_GL(glUseProgram, name);
            m_programValid = true;
            m_program = name;
            m_batchProgram = gl::BatchablePrograms::instance().find(name);
            m_itemModelViewProjection = {};
            m_itemTextureMatrix = {};
            // The new program specifies its own arrays; those GL still has enabled
            // are disabled at the next bind unless it does.
            for (AttributeSlot& slot : m_attributes) {
                slot.enabled = false;
                slot.dirty = slot.gl != ArrayState::Disabled;
                m_attributesDirty |= slot.dirty;
            }
            forgetStreamLayout();
            emptyUniformTable();
            break;
        }
        default: break;
    }
}

void OpenGLES20Renderer::pointAttribute(AttributeSlot& slot, uint32_t packedWord) {
    const VertexAttributeWord word = VertexAttributeWord::unpack(packedWord);
    const GLenum type = gl::componentType(word.type);
    if (slot.enabled && slot.count == word.count && slot.stride == word.stride && slot.offset == word.offset &&
        slot.normalized == word.normalized && slot.type == type)
        return;
    slot.count = word.count;
    slot.stride = word.stride;
    slot.offset = word.offset;
    slot.normalized = word.normalized;
    slot.type = type;
    slot.enabled = true;
    slot.dirty = true;
    m_attributesDirty = true;
    forgetStreamLayout();
}

void OpenGLES20Renderer::disableAttribute(AttributeSlot& slot) {
    if (!slot.enabled) return;
    slot.enabled = false;
    slot.dirty = true;
    m_attributesDirty = true;
    forgetStreamLayout();
}

bool OpenGLES20Renderer::runQuietExtension(const RenderRecord& record) {
    // What a sprite's records are while its run is pending: each case does what
    // pipelineQuiet and executeExtension together would, and calls no GL. Records
    // that log, walk on or may call GL take the usual way.
    if (isUniformRecord(record.opcode)) {
        const int32_t location = locationOf(record.data);
        const bool matrix = record.opcode == uint16_t(RenderCommandType::UniformMatrix) ||
                            record.opcode == uint16_t(RenderCommandType::UniformIdentityMatrix);
        if (matrix)
            if (ItemMatrix* item = itemMatrixAt(location)) return takeItemMatrix(*item, record.data);
        if (location < 0) return true;
        return size_t(location) < m_uniformTable.size() &&
               sameValue(record.data, m_uniformTable[size_t(location)].applied);
    }
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::ActiveTextureUnit: {
            const int32_t unit = readRecord<rr::ActiveTextureUnit>(record).unit;
            return unit >= 0 && unit < kTextureUnits && m_activeUnitValid && m_activeUnit == unit;
        }
        case RenderCommandType::BindUnitTexture: {
            if (!m_activeUnitValid) return false;
            const Unit& unit = m_units[size_t(m_activeUnit)];
            return unit.textureValid && unit.texture == readRecord<rr::BindUnitTexture>(record).name;
        }
        case RenderCommandType::VertexAttribute: {
            const auto r = readRecord<rr::VertexAttribute>(record);
            if (r.index < 0 || size_t(r.index) >= m_attributes.size()) return false;
            pointAttribute(m_attributes[size_t(r.index)], r.word);
            return true;
        }
        case RenderCommandType::DisableVertexAttribute: {
            const int32_t index = readRecord<rr::DisableVertexAttribute>(record).index;
            if (index < 0 || size_t(index) >= m_attributes.size()) return false;
            disableAttribute(m_attributes[size_t(index)]);
            return true;
        }
        default: return false;
    }
}

bool OpenGLES20Renderer::pipelineRepeatable(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::ActiveTextureUnit:
        case RenderCommandType::BindUnitTexture:
        case RenderCommandType::VertexAttribute:
        case RenderCommandType::DisableVertexAttribute: return true;
        // A matrix uploads again unless it is an item's; the other uniforms of the
        // program in use are compared by value.
        case RenderCommandType::UniformMatrix: return false;
        default: return isUniformRecord(record.opcode);
    }
}

bool OpenGLES20Renderer::itemRecord(const RenderRecord& record) const {
    return (record.opcode == uint16_t(RenderCommandType::UniformMatrix) ||
            record.opcode == uint16_t(RenderCommandType::UniformIdentityMatrix)) &&
           itemMatrixLocation(locationOf(record.data));
}

void OpenGLES20Renderer::forgetDeletedNames(gl::ObjectKind kind, GLsizei count, const GLuint* names) {
    for (GLsizei i = 0; i < count; ++i) {
        if (kind == gl::ObjectKind::Texture) {
            // GL binds 0 to every unit that held a deleted texture.
            for (Unit& unit : m_units)
                if (unit.textureValid && unit.texture == names[i]) unit.texture = 0;
        } else if (kind == gl::ObjectKind::Program && m_programValid && m_program == names[i]) {
            // The name is GL's again once the program stops being used.
            m_programValid = false;
        }
    }
}

void OpenGLES20Renderer::onVertexBufferBound(bool changed) {
    if (changed) {
        for (AttributeSlot& slot : m_attributes) {
            if (!slot.enabled) continue;
            slot.dirty = true;
            m_attributesDirty = true;
        }
    }
    if (!m_attributesDirty) return;
    for (AttributeSlot& slot : m_attributes) {
        if (!slot.dirty) continue;
        if (slot.enabled) {
            ENGINE_GL(glEnableVertexAttribArray, slot.index);
            ENGINE_GL(glVertexAttribPointer, slot.index, slot.count, slot.type, GLboolean(slot.normalized), slot.stride,
                      byteOffset(slot.offset));
            slot.gl = ArrayState::Enabled;
            slot.applied = {slot.type, slot.count, slot.stride, slot.offset, slot.normalized};
        } else if (slot.gl != ArrayState::Disabled) {
            ENGINE_GL(glDisableVertexAttribArray, slot.index);
            slot.gl = ArrayState::Disabled;
        }
        slot.dirty = false;
    }
    m_attributesDirty = false;
}

// ---- Draw batching ----

OpenGLES20Renderer::ItemMatrix* OpenGLES20Renderer::itemMatrixAt(int32_t location) {
    if (!m_batchProgram || location < 0) return nullptr;
    if (location == m_batchProgram->modelViewProjection) return &m_itemModelViewProjection;
    if (location == m_batchProgram->textureMatrix) return &m_itemTextureMatrix;
    return nullptr;
}

bool OpenGLES20Renderer::takeItemMatrix(ItemMatrix& matrix, const uint8_t* record) {
    const uint16_t opcode = opcodeOf(record);
    const int32_t location = locationOf(record);
    if (opcode == uint16_t(RenderCommandType::UniformIdentityMatrix)) {
        // The identity again, which GL holds: nothing to do, as the uniform cache
        // would skip it.
        if (matrix.known && matrix.identity && matrix.uploaded) return true;
        std::memcpy(matrix.m, kIdentity, sizeof kIdentity);
        matrix.identity = true;
    } else if (opcode == uint16_t(RenderCommandType::UniformMatrix)) {
        float m[16];
        std::memcpy(m, record + 8, sizeof m);
        if (transposesMatrices())
            transpose(m, matrix.m);
        else
            std::memcpy(matrix.m, m, sizeof m);
        matrix.identity = false;
    } else {
        // Not a matrix: the ordinary path, and the batching no longer knows it.
        matrix.known = false;
        return false;
    }
    matrix.known = true;
    // While draws are pending GL keeps the matrix they were made with; they put
    // this one back once drawn. Otherwise GL gets it now, as records always did.
    matrix.uploaded = !drawsPending();
    if (!matrix.uploaded) return true;
    ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, matrix.m);
    if (size_t(location) < m_uniformTable.size()) m_uniformTable[size_t(location)].applied = nullptr;
    return true;
}

bool OpenGLES20Renderer::pipelineQuiet(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::Color:
        case RenderCommandType::PointParameters: return true;
        case RenderCommandType::BindVertexBuffer:
            return !m_attributesDirty &&
                   !sharedState().arrayBufferChanges(readRecord<rr::BindVertexBuffer>(record).name);
        case RenderCommandType::ActiveTextureUnit: {
            const int32_t unit = readRecord<rr::ActiveTextureUnit>(record).unit;
            return unit < 0 || unit >= kTextureUnits || (m_activeUnitValid && m_activeUnit == unit);
        }
        case RenderCommandType::BindUnitTexture: {
            if (!m_activeUnitValid) return false;
            const Unit& unit = m_units[size_t(m_activeUnit)];
            return unit.textureValid && unit.texture == readRecord<rr::BindUnitTexture>(record).name;
        }
        case RenderCommandType::DisableUnitTexture:
        case RenderCommandType::BeginUniformBlock:
        case RenderCommandType::EndUniformBlock:
        case RenderCommandType::VertexAttribute:
        case RenderCommandType::DisableVertexAttribute: return true;
        case RenderCommandType::ApplyUniform: {
            const int32_t location = readRecord<rr::ApplyUniform>(record).location;
            if (location < 0) return true;
            const bool inTable = size_t(location) < m_uniformTable.size();
            if (!inTable) return m_overflowPending.count(location) == 0;
            const UniformEntry& entry = m_uniformTable[size_t(location)];
            if (itemMatrixLocation(location)) {
                // An item matrix: taken without GL when the default is a matrix.
                const uint16_t opcode = entry.pending ? opcodeOf(entry.pending) : 0;
                return !entry.pending || opcode == uint16_t(RenderCommandType::UniformMatrix) ||
                       opcode == uint16_t(RenderCommandType::UniformIdentityMatrix);
            }
            return !entry.pending || entry.pending == entry.applied;
        }
        case RenderCommandType::UniformMatrix:
        case RenderCommandType::UniformIdentityMatrix:
        case RenderCommandType::UniformSampler:
        case RenderCommandType::UniformInt:
        case RenderCommandType::UniformFloat:
        case RenderCommandType::UniformVec2:
        case RenderCommandType::UniformVec3:
        case RenderCommandType::UniformVec4:
        case RenderCommandType::UniformVec4Array:
        case RenderCommandType::UniformColor: {
            const int32_t location = locationOf(record.data);
            if (location < 0) return true;
            const bool matrix = record.opcode == uint16_t(RenderCommandType::UniformMatrix) ||
                                record.opcode == uint16_t(RenderCommandType::UniformIdentityMatrix);
            if (matrix && itemMatrixLocation(location)) return true;
            if (size_t(location) >= m_uniformTable.size()) return false;
            return sameValue(record.data, m_uniformTable[size_t(location)].applied);
        }
        case RenderCommandType::UseProgram:
            return m_programValid && m_program == readRecord<rr::UseProgram>(record).name;
        default: return false;
    }
}

bool OpenGLES20Renderer::StreamLayout::operator==(const StreamLayout& other) const {
    if (count != other.count || stride != other.stride || sourceStride != other.sourceStride) return false;
    for (size_t i = 0; i < count; ++i)
        if (!(attributes[i] == other.attributes[i])) return false;
    return true;
}

namespace {

uint32_t componentBytes(GLenum type) {
    switch (type) {
        case GL_BYTE:
        case GL_UNSIGNED_BYTE: return 1;
        case GL_SHORT:
        case GL_UNSIGNED_SHORT: return 2;
        default: return 4;
    }
}

}  // namespace

bool OpenGLES20Renderer::streamLayout(StreamLayout& layout, const std::vector<uint8_t>& vertices) const {
    // The arrays the draw reads are the enabled slots, all pointing into one buffer
    // with one stride (as the shader materials write them).
    layout.count = 0;
    layout.sourceStride = 0;
    layout.stride = 16;
    bool position = false;
    for (const AttributeSlot& slot : m_attributes) {
        if (!slot.enabled) continue;
        if (layout.count == kMaxStreamAttributes) return false;
        StreamAttribute& a = layout.attributes[layout.count++];
        a.index = slot.index;
        a.type = slot.type;
        a.count = slot.count;
        a.normalized = slot.normalized;
        a.sourceOffset = slot.offset;
        a.bytes = uint32_t(std::max(slot.count, 0)) * componentBytes(slot.type);
        const uint32_t stride = slot.stride > 0 ? uint32_t(slot.stride) : a.bytes;
        if (slot.stride < 0 || (layout.sourceStride && stride != layout.sourceStride) || a.bytes == 0) return false;
        layout.sourceStride = stride;
        if (GLint(slot.index) == m_batchProgram->position) {
            if (slot.type != GL_FLOAT || slot.count < 2 || slot.count > 4) return false;
            a.role = StreamAttribute::Position;
            a.offset = 0;
            position = true;
            continue;
        }
        if (GLint(slot.index) == m_batchProgram->texCoord && m_batchProgram->textureMatrix >= 0) {
            // The matrix goes into the coordinates: two floats come out.
            if (slot.type != GL_FLOAT || slot.count < 2) return false;
            a.role = StreamAttribute::TexCoord;
            a.offset = layout.stride;
            layout.stride += 8;
            continue;
        }
        a.role = StreamAttribute::Copy;
        a.offset = layout.stride;
        layout.stride += (a.bytes + 3) & ~3u;
    }
    if (!position) return false;
    (void)vertices;
    return true;
}

bool OpenGLES20Renderer::batchDraw(const RenderRecord& record) {
    if (!m_batchProgram || m_attributesDirty || !m_itemModelViewProjection.known) return false;
    const bool textured = m_batchProgram->textureMatrix >= 0;
    if (textured && !m_itemTextureMatrix.known) return false;
    const std::vector<uint8_t>* vertices = batchSource(record, m_triangles);
    if (!vertices) return false;
    // The arrays change only with the records that set them: the layout is worked
    // out once for the draws between.
    if (!m_layoutKnown) {
        m_layoutUsable = streamLayout(m_layout, *vertices);
        m_layoutKnown = true;
    }
    if (!m_layoutUsable) return false;
    const StreamLayout& layout = m_layout;
    // Every attribute of the last vertex must lie inside the copy.
    const size_t last = size_t(m_triangles.firstVertex + m_triangles.vertexCount - 1) * layout.sourceStride;
    for (size_t i = 0; i < layout.count; ++i)
        if (last + layout.attributes[i].sourceOffset + layout.attributes[i].bytes > vertices->size()) return false;
    if (size_t(m_triangles.vertexCount) * layout.stride > gl::DrawBatch::kStreamBytes) return false;

    const bool sameLayout = m_pendingGeneration == m_layoutGeneration || layout == m_pendingLayout;
    if (makeRoom(sameLayout, layout.stride, m_triangles.vertexCount)) m_pendingLayout = layout;
    m_pendingGeneration = m_layoutGeneration;
    uint8_t* out = drawBatch().addDraw(record, m_triangles.vertexCount, m_triangles.indices);
    const uint8_t* in = vertices->data() + size_t(m_triangles.firstVertex) * layout.sourceStride;
    const float* mvp = m_itemModelViewProjection.m;
    const float* texture = m_itemTextureMatrix.m;
    for (uint32_t v = 0; v < m_triangles.vertexCount; ++v, in += layout.sourceStride, out += layout.stride) {
        for (size_t i = 0; i < layout.count; ++i) {
            const StreamAttribute& a = layout.attributes[i];
            const uint8_t* source = in + a.sourceOffset;
            switch (a.role) {
                case StreamAttribute::Position: {
                    // Copies of a known size: a size known only at run time would
                    // make each a call.
                    float p[4] = {0, 0, 0, 1};
                    if (a.count == 3)
                        std::memcpy(p, source, 3 * sizeof(float));
                    else if (a.count == 2)
                        std::memcpy(p, source, 2 * sizeof(float));
                    else
                        std::memcpy(p, source, 4 * sizeof(float));
                    float clip[4];
                    gl::transformPoint(mvp, p, clip);
                    std::memcpy(out, clip, sizeof clip);
                    break;
                }
                case StreamAttribute::TexCoord: {
                    float t[4] = {0, 0, 0, 1};
                    std::memcpy(t, source, 2 * sizeof(float));
                    float mapped[4];
                    gl::transformPoint(texture, t, mapped);
                    std::memcpy(out + a.offset, mapped, 2 * sizeof(float));
                    break;
                }
                case StreamAttribute::Copy: std::memcpy(out + a.offset, source, a.bytes); break;
            }
        }
    }
    return true;
}

void OpenGLES20Renderer::drawPending() {
    drawBatched();
    // The item matrices records set while the draws were pending (or the last
    // item's, which the stream replaced).
    const GLint locations[2] = {m_batchProgram->modelViewProjection, m_batchProgram->textureMatrix};
    ItemMatrix* matrices[2] = {&m_itemModelViewProjection, &m_itemTextureMatrix};
    for (int i = 0; i < 2; ++i) {
        if (locations[i] < 0 || !matrices[i]->known || matrices[i]->uploaded) continue;
        ENGINE_GL(glUniformMatrix4fv, locations[i], 1, GL_FALSE, matrices[i]->m);
        if (size_t(locations[i]) < m_uniformTable.size()) m_uniformTable[size_t(locations[i])].applied = nullptr;
        matrices[i]->uploaded = true;
    }
}

void OpenGLES20Renderer::drawStream() {
    gl::DrawBatch& batch = drawBatch();
    gl::GlStateCache& cache = sharedState();
    // Batched draws need the records' vertex buffer bound, so it is known.
    const GLuint arrayBuffer = cache.arrayBuffer();
    const bool elementBufferKnown = cache.elementBufferKnown();
    const GLuint elementBuffer = cache.elementBuffer();
    batch.upload(cache);
    const StreamLayout& layout = m_pendingLayout;
    for (size_t i = 0; i < layout.count; ++i) {
        const StreamAttribute& a = layout.attributes[i];
        const bool position = a.role == StreamAttribute::Position;
        const bool mapped = a.role == StreamAttribute::TexCoord;
        ENGINE_GL(glVertexAttribPointer, a.index,
                  position ? 4
                  : mapped ? 2
                           : a.count,
                  position || mapped ? GLenum(GL_FLOAT) : a.type, GLboolean(position || mapped ? false : a.normalized),
                  GLsizei(layout.stride), byteOffset(a.offset));
    }
    // The positions are in clip space and the coordinates mapped already.
    for (ItemMatrix* matrix : {&m_itemModelViewProjection, &m_itemTextureMatrix}) {
        const GLint location =
            matrix == &m_itemModelViewProjection ? m_batchProgram->modelViewProjection : m_batchProgram->textureMatrix;
        if (location < 0 || (matrix->identity && matrix->uploaded)) continue;
        ENGINE_GL(glUniformMatrix4fv, location, 1, GL_FALSE, kIdentity);
        matrix->uploaded = matrix->identity;
    }
    batch.draw();

    // Back to the records' buffers and the arrays as their last bind pointed them.
    cache.bindArrayBuffer(arrayBuffer);
    if (elementBufferKnown) cache.bindElementBuffer(elementBuffer);
    for (size_t i = 0; i < layout.count; ++i) {
        const AttributeSlot::Applied& a = m_attributes[layout.attributes[i].index].applied;
        ENGINE_GL(glVertexAttribPointer, layout.attributes[i].index, a.count, a.type, GLboolean(a.normalized), a.stride,
                  byteOffset(a.offset));
    }
}

}  // namespace engine::renderer
