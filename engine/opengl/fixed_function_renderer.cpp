/*
 * Executes render batches with OpenGL ES 1.1 calls, mirroring GL's state in members so that calls
 * which would change nothing can be left out. Records arrive through executeExtension and the
 * on... callbacks; a vertex description waits there until the next vertex buffer bind applies it.
 * Draws can also be gathered: batchDraw writes their transformed vertices into a stream, the quiet
 * tests tell which records leave pending draws unaffected, and drawPending sends the stream and
 * puts the item state back. The mirrors hold only while GL is changed through this class;
 * invalidateStateCache drops them.
 */
#include "engine/opengl/fixed_function_renderer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/opengl/es1_enums.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"

ENGINE_CLASS_IMPL(engine::renderer::FixedFunctionOpenGLRenderer, engine::renderer::Renderer)

namespace engine::renderer {

namespace rr = render_records;

namespace {

std::unique_ptr<Renderer> makeFixedFunctionRenderer() { return std::make_unique<FixedFunctionOpenGLRenderer>(); }

const RendererFactory s_registered = registerRenderer(1, &makeFixedFunctionRenderer);

// Index 0 is the projection, 1 the model-view and 2 the texture matrix; matrixMode is called with
// these numbers.
constexpr GLenum kMatrixModes[3] = {GL_PROJECTION, GL_MODELVIEW, ES1_GL_TEXTURE_MATRIX_MODE};
// Indexed by the environment's Mode field. applyEnvironment tests for index 5, combine, by number,
// so the order must stay.
constexpr GLenum kEnvModes[6] = {ES1_GL_ADD,       GL_MODULATE,    ES1_GL_DECAL,
                                 ES1_GL_BLEND_ENV, ES1_GL_REPLACE, ES1_GL_COMBINE};
constexpr GLenum kCombineFunctions[6] = {ES1_GL_REPLACE,    GL_MODULATE,        ES1_GL_ADD,
                                         ES1_GL_ADD_SIGNED, ES1_GL_INTERPOLATE, ES1_GL_SUBTRACT};
constexpr GLenum kSources[4] = {GL_TEXTURE, ES1_GL_CONSTANT, ES1_GL_PRIMARY_COLOR, ES1_GL_PREVIOUS};
constexpr GLenum kOperands[4] = {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
constexpr GLenum kFogModes[3] = {ES1_GL_LINEAR_FOG, ES1_GL_EXP, ES1_GL_EXP2};

using gl::componentType;
// A code outside the table gives 0 instead of reading past its end.
template <size_t N>
GLenum lookup(const GLenum (&table)[N], int code) {
    return code >= 0 && static_cast<size_t>(code) < N ? table[code] : 0;
}

using gl::byteOffset;
using gl::transpose;

// The twelve source and operand parameters in the order of the environment's fields.
struct CombinerParameter {
    TextureEnvironment::Field field;
    GLenum name;
    // Selects the table that decodes the field: kSources when true, kOperands when false.
    bool source;
};
// Adding 1 or 2 to a base name works because GL numbers these parameters consecutively for the
// three combiner arguments.
constexpr CombinerParameter kCombinerParameters[12] = {
    {TextureEnvironment::Src0Rgb, ES1_GL_SRC0_RGB, true},
    {TextureEnvironment::Operand0Rgb, ES1_GL_OPERAND0_RGB, false},
    {TextureEnvironment::Src0Alpha, ES1_GL_SRC0_ALPHA, true},
    {TextureEnvironment::Operand0Alpha, ES1_GL_OPERAND0_ALPHA, false},
    {TextureEnvironment::Src1Rgb, ES1_GL_SRC0_RGB + 1, true},
    {TextureEnvironment::Operand1Rgb, ES1_GL_OPERAND0_RGB + 1, false},
    {TextureEnvironment::Src1Alpha, ES1_GL_SRC0_ALPHA + 1, true},
    {TextureEnvironment::Operand1Alpha, ES1_GL_OPERAND0_ALPHA + 1, false},
    {TextureEnvironment::Src2Rgb, ES1_GL_SRC0_RGB + 2, true},
    {TextureEnvironment::Operand2Rgb, ES1_GL_OPERAND0_RGB + 2, false},
    {TextureEnvironment::Src2Alpha, ES1_GL_SRC0_ALPHA + 2, true},
    {TextureEnvironment::Operand2Alpha, ES1_GL_OPERAND0_ALPHA + 2, false},
};

}  // namespace

// Two units are assumed when the device reports no count. The clamp keeps the result usable as a
// bound for m_units: a reported 0 becomes 1, and a count above kMaxTextureUnits becomes that
// maximum.
int FixedFunctionOpenGLRenderer::textureUnitsFromDevice() {
    const int reported = DeviceInfo::instance().getInt("opengl.textures.num_units").value_or(2);
    return std::clamp(reported, 1, kMaxTextureUnits);
}

// Brings GL and the cached state to the same known point: arrays and texture units off, with flags
// that say so. The install call does its work for the first renderer; later ones find the builtins
// in place.
FixedFunctionOpenGLRenderer::FixedFunctionOpenGLRenderer() {
    // Parameters cached per texture by an earlier renderer may not hold in this context.
    OpenGLTexture::invalidateParameterCaches();
    OpenGLFixedFunctionMaterialLoader::instance().install();
    defineMaterialPresets();

    m_numTextureUnits = textureUnitsFromDevice();
    // disableUnit and applyEnvironment are given just the Unit and must activate it, so it carries
    // its own index.
    for (int i = 0; i < kMaxTextureUnits; ++i) m_units[static_cast<size_t>(i)].index = i;
    ENGINE_GL(glHint, ES1_GL_FOG_HINT, GL_FASTEST);

    for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY}) ENGINE_GL(glDisableClientState, array);
    // Every unit off: units past this device's count are never touched again, and
    // an earlier renderer may have left any of them on.
    for (Unit& unit : m_units) {
        // The two disables below act on the active unit, so the activation has to come first.
        activateUnit(unit.index);
        ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
        ENGINE_GL(glDisable, GL_TEXTURE_2D);
        unit.coordArray = {true, false};
        unit.enabled = {true, false};
    }
    ENGINE_GL(glDisableClientState, ES1_GL_POINT_SIZE_ARRAY_OES);
    // Matches the four client arrays disabled above, so clientArray can skip turning them off
    // again.
    for (Flag& flag : m_clientArrays) flag = {true, false};
}

FixedFunctionOpenGLRenderer::~FixedFunctionOpenGLRenderer() = default;

std::unique_ptr<RenderBatch> FixedFunctionOpenGLRenderer::createRenderBatch() {
    return std::make_unique<RenderBatch>();
}

// The next use of a texture unit or binding calls GL again. Environments, texture matrices and
// array flags keep their cached values here.
void FixedFunctionOpenGLRenderer::resetFrameState() {
    CommandExecutor::resetFrameState();
    m_activeUnitValid = false;
    for (Unit& unit : m_units) unit.textureValid = false;
}

// Afterwards the next use of a setting is sent to GL whatever its value. The item matrix and
// colour are forgotten too, so batchDraw refuses draws until a new matrix record arrives.
void FixedFunctionOpenGLRenderer::invalidateStateCache() {
    CommandExecutor::invalidateStateCache();
    resetFrameState();
    m_colorValid = false;
    m_itemModelViewKnown = false;
    m_itemColorKnown = false;
    m_appliedLayout.reset();
    m_pendingLayout.reset();
    m_clientArrays = {};
    m_matrixModeValid = false;
    m_fogModeValid = m_fogDensityValid = m_fogRangeValid = m_fogColorValid = false;
    m_pointSizeValid = false;
    for (Unit& unit : m_units) {
        // Replacing the whole Unit would also lose its index, which is its identity and not GL
        // state.
        const int index = unit.index;
        unit = Unit();
        unit.index = index;
    }
}

// The clear comes after the batch has run, because only then is it known that no draw was counted.
void FixedFunctionOpenGLRenderer::render(RenderBatch& batch) {
    executeBatch(batch);
    if (batch.clearIfNothingDrawn && drawCount() == 0) {
        ENGINE_GL(glClearColor, m_clearColor.r, m_clearColor.g, m_clearColor.b, m_clearColor.a);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
    }
}

// m_projection holds the projection without depth bias, in the order glLoadMatrixf takes.
// modelView derives biased versions from it and depthBias reloads it, so neither may alter it.
void FixedFunctionOpenGLRenderer::onMatrices(const RenderRecord& record) {
    float rowOrder[16];
    std::memcpy(rowOrder, record.data + 4, sizeof rowOrder);
    if (transposesMatrices())
        transpose(rowOrder, m_projection);
    else
        std::memcpy(m_projection, rowOrder, sizeof rowOrder);
    matrixMode(0);
    ENGINE_GL(glLoadMatrixf, m_projection);
}

void FixedFunctionOpenGLRenderer::onPointParameters(const rr::PointParameters& r) {
    ENGINE_GL(glPointParameterfv, ES1_GL_POINT_DISTANCE_ATTENUATION, r.attenuation);
    // Only the size is compared with a cached value; the attenuation above is sent with each
    // record.
    if (m_pointSizeValid && m_pointSize == r.size) return;
    ENGINE_GL(glPointSize, r.size);
    m_pointSizeValid = true;
    m_pointSize = r.size;
}

// GL's pointer calls capture the array buffer bound at that moment, so after a change of buffer
// the same layout must be specified again. Since the pending layout is applied here, a vertex
// description has to come before the bind that uses it.
void FixedFunctionOpenGLRenderer::onVertexBufferBound(bool changed) {
    if (changed) {
        m_appliedLayout.reset();
        for (Unit& unit : m_units) unit.pointerValid = false;
    }
    applyPendingLayout();
}

// While draws are pending, the matrix records store the item's value and stop there; drawPending
// loads it into GL later. Opcodes without a case are ignored.
void FixedFunctionOpenGLRenderer::executeExtension(const RenderRecord& record, RenderStreamWalker&) {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::SetVertexDescription: {
            const auto r = readRecord<rr::SetVertexDescription>(record);
            VertexDescription description;
            description.stride = static_cast<uint32_t>(r.stride);
            for (uint32_t slot = 0; slot < VertexDescription::SlotCount; ++slot) {
                // A slot takes five bytes: a presence flag, then the element's 32-bit word. Slot 2
                // has its flag at 10 and its word at 11 to 14, which is unaligned, hence the
                // memcpy.
                if (!r.slots[slot * 5]) continue;
                VertexDescription::Element element;
                std::memcpy(&element.word, r.slots + slot * 5 + 1, 4);
                description.setElement(slot, element);
            }
            m_pendingLayout = description;
            break;
        }
        case RenderCommandType::TextureUnit: {
            const auto r = readRecord<rr::TextureUnit>(record);
            Unit* unit = unitAt(r.unit);
            if (!unit) break;
            // enableUnit acts on the active unit without selecting it, so the unit is activated
            // first.
            activateUnit(unit->index);
            enableUnit(*unit);
            if (r.hasEnvironment)
                applyEnvironment(*unit, r.environment);
            else
                restoreDefaultEnvironment(*unit);
            break;
        }
        case RenderCommandType::DisableTextureUnit:
            if (Unit* unit = unitAt(readRecord<rr::DisableTextureUnit>(record).unit)) disableUnit(*unit);
            break;
        case RenderCommandType::DisableTextureUnitsAfter: {
            const int32_t after = readRecord<rr::DisableTextureUnitsAfter>(record).unit;
            // A value of 0 keeps unit 0 and turns off 1 and up; -1 or lower starts at 0.
            for (int i = std::max(after + 1, 0); i < m_numTextureUnits; ++i) disableUnit(m_units[size_t(i)]);
            break;
        }
        case RenderCommandType::DisableAllTextureUnits:
            for (int i = 0; i < m_numTextureUnits; ++i) disableUnit(m_units[size_t(i)]);
            break;
        case RenderCommandType::ResetTextureUnits:
            for (int i = 1; i < m_numTextureUnits; ++i) disableUnit(m_units[size_t(i)]);
            // Comes after the loop, because disableUnit may leave another unit active and later
            // binds go to the active one.
            activateUnit(0);
            enableUnit(m_units[0]);
            restoreDefaultEnvironment(m_units[0]);
            break;
        case RenderCommandType::BindTexture: {
            bindTexture(readRecord<rr::BindTexture>(record).name);
            // bindTexture activates unit 0 when no unit is known to be active, so m_activeUnit is
            // a usable index here.
            Unit& unit = m_units[size_t(m_activeUnit)];
            unit.itemMatrixKnown = true;
            unit.itemMatrixIdentity = true;
            // While draws are pending GL keeps their matrix; they put this one back.
            if (drawsPending()) break;
            if (unit.matrix != Unit::Matrix::Identity) {
                matrixMode(2);
                ENGINE_GL(glLoadIdentity);
                unit.matrix = Unit::Matrix::Identity;
            }
            break;
        }
        case RenderCommandType::BindTextureWithMatrix: {
            const auto r = readRecord<rr::BindTextureWithMatrix>(record);
            bindTexture(r.name);
            Unit& unit = m_units[size_t(m_activeUnit)];
            // Kept for batchDraw, which applies it to the coordinates, and for drawPending, which
            // loads it again.
            loadMatrix(r.matrix, unit.itemMatrix);
            unit.itemMatrixKnown = true;
            unit.itemMatrixIdentity = false;
            if (drawsPending()) break;
            matrixMode(2);
            ENGINE_GL(glLoadMatrixf, unit.itemMatrix);
            unit.matrix = Unit::Matrix::Loaded;
            break;
        }
        case RenderCommandType::Fog: fog(readRecord<rr::Fog>(record)); break;
        case RenderCommandType::ModelViewMatrix: {
            const Matrix4& matrix = readRecord<rr::ModelViewMatrix>(record).matrix;
            loadMatrix(matrix, m_itemModelView);
            m_itemModelViewKnown = true;
            if (!drawsPending()) modelView(matrix);
            break;
        }
        case RenderCommandType::DepthBias: {
            const auto r = readRecord<rr::DepthBias>(record);
            depthBias(r.on != 0, r.bias);
            break;
        }
        default: break;
    }
}

// The limit is kMaxTextureUnits, not the device's count. Where asserts are compiled out, a bad
// index gives null and the caller must skip the record.
FixedFunctionOpenGLRenderer::Unit* FixedFunctionOpenGLRenderer::unitAt(int32_t index) {
    if (index >= 0 && index < kMaxTextureUnits) return &m_units[size_t(index)];
    dbg::print("FixedFunctionOpenGLRenderer - ERROR - texture unit %d out of range", index);
    assert(false && "FixedFunctionOpenGLRenderer - texture unit out of range");
    return nullptr;
}

void FixedFunctionOpenGLRenderer::onCapability(int32_t code, bool enabled) {
    if (code == CapabilityPointSprite) {
        if (enabled)
            ENGINE_GL(glEnable, ES1_GL_POINT_SPRITE_OES);
        else
            ENGINE_GL(glDisable, ES1_GL_POINT_SPRITE_OES);
        // Coordinate replacement is a setting of the active texture unit, so unit 0 is selected
        // before it is changed.
        activateUnit(0);
        ENGINE_GL(glTexEnvi, ES1_GL_POINT_SPRITE_OES, ES1_GL_COORD_REPLACE_OES, enabled ? 1 : 0);
    } else if (code == CapabilityFog) {
        if (enabled)
            ENGINE_GL(glEnable, ES1_GL_FOG);
        else
            ENGINE_GL(glDisable, ES1_GL_FOG);
    }
}

// In texture mode GL works on the matrix of the active unit, so callers that pass 2 must have the
// right unit active.
void FixedFunctionOpenGLRenderer::matrixMode(int mode) {
    if (m_matrixModeValid && m_matrixMode == mode) return;
    ENGINE_GL(glMatrixMode, kMatrixModes[mode]);
    m_matrixModeValid = true;
    m_matrixMode = mode;
}

// Writes the order glLoadMatrixf takes, so a stored copy can go to GL or through transformPoint as
// it is.
void FixedFunctionOpenGLRenderer::loadMatrix(const Matrix4& m, float out[16]) const {
    if (transposesMatrices())
        transpose(m.m, out);
    else
        std::memcpy(out, m.m, sizeof m.m);
}

// GL has two selectors: one for enables, binds, environments and matrices, the other for
// coordinate arrays. Moving them together lets one cached index describe both.
void FixedFunctionOpenGLRenderer::activateUnit(int index) {
    if (m_activeUnitValid && m_activeUnit == index) return;
    ENGINE_GL(glActiveTexture, GL_TEXTURE0 + GLenum(index));
    ENGINE_GL(glClientActiveTexture, GL_TEXTURE0 + GLenum(index));
    m_activeUnitValid = true;
    m_activeUnit = index;
}

void FixedFunctionOpenGLRenderer::enableUnit(Unit& unit) {
    if (unit.enabled.is(true)) return;
    ENGINE_GL(glEnable, GL_TEXTURE_2D);
    unit.enabled = {true, true};
}

// Also drops the unit's coordinate array and texture binding. A unit already off returns before
// activateUnit, so the active unit changes only when there is work to do.
void FixedFunctionOpenGLRenderer::disableUnit(Unit& unit) {
    if (unit.enabled.is(false)) return;
    activateUnit(unit.index);
    ENGINE_GL(glDisable, GL_TEXTURE_2D);
    if (!unit.coordArray.is(false)) {
        ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
        unit.coordArray = {true, false};
        // Makes applyLayout set the pointer again once the unit is back on.
        unit.pointerValid = false;
    }
    // A binding that is unknown, as after resetFrameState, is left alone.
    if (unit.textureValid) {
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0);
        unit.texture = 0;
    }
    unit.enabled = {true, false};
}

void FixedFunctionOpenGLRenderer::restoreDefaultEnvironment(Unit& unit) {
    if (unit.state == Unit::Environment::Default) return;
    applyEnvironment(unit, TextureEnvironment::defaults());
    // applyEnvironment marks the unit Custom, so the mark is corrected afterwards. The test above
    // and unitQuiet both depend on it.
    unit.state = Unit::Environment::Default;
}

// Compares the whole environment and resends it when something differs. A mode outside 0 to 5
// leaves GL's mode as it was, and the combine functions go out only with mode 5, the one that uses
// them.
void FixedFunctionOpenGLRenderer::applyEnvironment(Unit& unit, const TextureEnvironment& e) {
    if (unit.state == Unit::Environment::Custom && unit.environment == e) return;
    activateUnit(unit.index);
    const int mode = e.field(TextureEnvironment::Mode);
    if (mode >= 0 && mode <= 5) ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(kEnvModes[mode]));
    if (mode == 5) {
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, ES1_GL_COMBINE_RGB,
                  GLint(lookup(kCombineFunctions, e.field(TextureEnvironment::CombineRgb))));
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, ES1_GL_COMBINE_ALPHA,
                  GLint(lookup(kCombineFunctions, e.field(TextureEnvironment::CombineAlpha))));
    }
    // Without a colour of its own, the environment leaves GL's constant colour unchanged.
    if (e.hasColor) ENGINE_GL(glTexEnvfv, GL_TEXTURE_ENV, ES1_GL_TEXTURE_ENV_COLOR, e.color);
    for (const CombinerParameter& p : kCombinerParameters) {
        const int code = e.field(p.field);
        ENGINE_GL(glTexEnvi, GL_TEXTURE_ENV, p.name,
                  GLint(p.source ? lookup(kSources, code) : lookup(kOperands, code)));
    }
    unit.state = Unit::Environment::Custom;
    unit.environment = e;
}

// GL may give a deleted name to a new texture. If the cache still held the number, bindTexture
// would take the new texture for bound and skip the call.
void FixedFunctionOpenGLRenderer::forgetDeletedNames(gl::ObjectKind kind, GLsizei count, const GLuint* names) {
    if (kind != gl::ObjectKind::Texture) return;
    // GL binds 0 to every unit that held a deleted texture.
    for (Unit& unit : m_units)
        for (GLsizei i = 0; i < count; ++i)
            if (unit.textureValid && unit.texture == names[i]) unit.texture = 0;
}

void FixedFunctionOpenGLRenderer::bindTexture(GLuint name) {
    // With no known active unit the bind goes to unit 0, as happens after resetFrameState when no
    // unit record came first.
    if (!m_activeUnitValid) activateUnit(0);
    Unit& unit = m_units[size_t(m_activeUnit)];
    if (unit.textureValid && unit.texture == name) return;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
    unit.textureValid = true;
    unit.texture = name;
}

// Covers the arrays GL has once per context. Texture coordinate arrays exist per unit, so their
// flags live in Unit.
void FixedFunctionOpenGLRenderer::clientArray(ClientArray array, bool enabled) {
    static constexpr GLenum kArrays[ArrayCount] = {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY,
                                                   ES1_GL_POINT_SIZE_ARRAY_OES};
    Flag& flag = m_clientArrays[array];
    if (flag.is(enabled)) return;
    if (enabled)
        ENGINE_GL(glEnableClientState, kArrays[array]);
    else
        ENGINE_GL(glDisableClientState, kArrays[array]);
    flag = {true, enabled};
}

// The pending layout is not cleared, so another buffer can be bound with the same layout without a
// new description.
void FixedFunctionOpenGLRenderer::applyPendingLayout() {
    if (m_pendingLayout) applyLayout(*m_pendingLayout);
}

// Texture coordinates are handled ahead of the whole-layout comparison, because units can be
// switched on or off while the layout stays the same. The remaining arrays are skipped when this
// layout is already applied.
void FixedFunctionOpenGLRenderer::applyLayout(const VertexDescription& layout) {
    const GLsizei stride = static_cast<GLsizei>(layout.stride);
    using E = VertexDescription::Element;
    // Size, offset and type: what glTexCoordPointer is given besides the count.
    constexpr uint32_t kPointerBits = 0xF00FFFFFu;
    for (int i = 0; i < m_numTextureUnits; ++i) {
        Unit& unit = m_units[size_t(i)];
        if (!unit.enabled.is(true)) continue;
        // Unit 1 takes the second coordinate set if the layout has one and otherwise shares the
        // first; the other units use the first.
        const uint32_t slot = i == 1 && layout.has(VertexDescription::SlotTexCoord2) ? VertexDescription::SlotTexCoord2
                                                                                     : VertexDescription::SlotTexCoord;
        if (layout.has(slot)) {
            const E element = layout.element(slot);
            if (unit.coordArray.is(true) && unit.pointerValid &&
                (unit.pointerWord & kPointerBits) == (element.word & kPointerBits))
                continue;
            activateUnit(i);
            if (!unit.coordArray.is(true)) {
                ENGINE_GL(glEnableClientState, GL_TEXTURE_COORD_ARRAY);
                unit.coordArray = {true, true};
            }
            ENGINE_GL(glTexCoordPointer, GLint(element.count()), componentType(uint32_t(element.type())), stride,
                      byteOffset(element.offset()));
            unit.pointerWord = element.word;
            unit.pointerValid = true;
        } else if (!unit.coordArray.is(false)) {
            // The layout has no coordinates, so an array left on would read through an old
            // pointer.
            activateUnit(i);
            ENGINE_GL(glDisableClientState, GL_TEXTURE_COORD_ARRAY);
            unit.coordArray = {true, false};
            unit.pointerValid = false;
        }
    }
    if (m_appliedLayout && *m_appliedLayout == layout) return;

    const auto type = [](E e) { return componentType(uint32_t(e.type())); };
    const bool position = layout.has(VertexDescription::SlotVertex);
    clientArray(ArrayPosition, position);
    if (position) {
        const E e = layout.element(VertexDescription::SlotVertex);
        ENGINE_GL(glVertexPointer, GLint(e.count()), type(e), stride, byteOffset(e.offset()));
    }
    const bool normal = layout.has(VertexDescription::SlotNormal);
    clientArray(ArrayNormal, normal);
    if (normal) {
        const E e = layout.element(VertexDescription::SlotNormal);
        ENGINE_GL(glNormalPointer, type(e), stride, byteOffset(e.offset()));
    }
    const bool colors = layout.has(VertexDescription::SlotColor);
    // With the colour array off, GL colours the vertices with the current colour, the one onColor
    // sets.
    clientArray(ArrayColor, colors);
    if (colors) {
        const E e = layout.element(VertexDescription::SlotColor);
        ENGINE_GL(glColorPointer, GLint(e.count()), type(e), stride, byteOffset(e.offset()));
    }
    const bool sizes = layout.has(VertexDescription::SlotPointSize);
    clientArray(ArrayPointSize, sizes);
    if (sizes) {
        const E e = layout.element(VertexDescription::SlotPointSize);
        ENGINE_GL(glPointSizePointerOES, GL_FLOAT, stride, byteOffset(e.offset()));
    }
    m_appliedLayout = layout;
}

// m_itemColor is what the records last asked for, m_color what GL was last given. They can differ
// while draws are pending; drawPending calls this method again to bring them together.
void FixedFunctionOpenGLRenderer::onColor(const float c[4]) {
    std::memcpy(m_itemColor, c, sizeof m_itemColor);
    m_itemColorKnown = true;
    if (drawsPending()) return;
    if (m_colorValid && std::memcmp(m_color, c, sizeof m_color) == 0) return;
    ENGINE_GL(glColor4f, c[0], c[1], c[2], c[3]);
    m_colorValid = true;
    std::memcpy(m_color, c, sizeof m_color);
}

// The parameters are cached separately, so a record that changes just the density costs one call.
// Start and end share a flag and are sent as a pair.
void FixedFunctionOpenGLRenderer::fog(const rr::Fog& r) {
    if (!m_fogModeValid || m_fogMode != r.mode) {
        // glFogfv reads floats, so the enum is converted by value.
        const GLfloat mode = static_cast<GLfloat>(lookup(kFogModes, r.mode));
        ENGINE_GL(glFogfv, ES1_GL_FOG_MODE, &mode);
        m_fogModeValid = true;
        m_fogMode = r.mode;
    }
    if (!m_fogDensityValid || m_fogDensity != r.density) {
        ENGINE_GL(glFogfv, ES1_GL_FOG_DENSITY, &r.density);
        m_fogDensityValid = true;
        m_fogDensity = r.density;
    }
    if (!m_fogRangeValid || m_fogRange[0] != r.start || m_fogRange[1] != r.end) {
        ENGINE_GL(glFogfv, ES1_GL_FOG_START, &r.start);
        ENGINE_GL(glFogfv, ES1_GL_FOG_END, &r.end);
        m_fogRangeValid = true;
        m_fogRange[0] = r.start;
        m_fogRange[1] = r.end;
    }
    if (!m_fogColorValid || std::memcmp(m_fogColor, r.color, sizeof m_fogColor) != 0) {
        ENGINE_GL(glFogfv, ES1_GL_FOG_COLOR, r.color);
        m_fogColorValid = true;
        std::memcpy(m_fogColor, r.color, sizeof m_fogColor);
    }
}

// Loads an item's matrix and, with the bias on, a projection made for that item.
void FixedFunctionOpenGLRenderer::modelView(const Matrix4& matrix) {
    float m[16];
    loadMatrix(matrix, m);
    if (m_depthBiasOn) {
        float biased[16];
        std::memcpy(biased, m_projection, sizeof biased);
        // Elements 10 and 14 scale and offset clip-space z, and m[14] is the matrix's z
        // translation. Changing element 10 alone shifts depth and leaves x, y and w as they were.
        // With -1.2 and -0.4 in the projection and a term of 0.01, the result is -1.2 + 0.004 =
        // -1.196.
        biased[10] = m_projection[10] - m_projection[14] * depthBiasTerm(m[14], m_depthBias);
        matrixMode(0);
        ENGINE_GL(glLoadMatrixf, biased);
    }
    matrixMode(1);
    ENGINE_GL(glLoadMatrixf, m);
}

// Turning the bias on only stores it, and the next modelView builds the biased projection. Turning
// it off has to restore the plain projection here, because modelView does not touch the projection
// while the bias is off.
void FixedFunctionOpenGLRenderer::depthBias(bool on, float bias) {
    if (!on && m_depthBiasOn) {
        matrixMode(0);
        ENGINE_GL(glLoadMatrixf, m_projection);
    }
    m_depthBiasOn = on;
    m_depthBias = bias;
}

// ---- Draw batching ----

namespace {

// Size, offset and type: what glTexCoordPointer is given besides the count.
constexpr uint32_t kPointerBits = 0xF00FFFFFu;

using Element = VertexDescription::Element;
using DataType = VertexDescription::DataType;

// Must choose the same slot as applyLayout, or layoutSettled would judge a pointer that
// applyLayout does not set.
uint32_t textureCoordinateSlot(const VertexDescription& layout, int unit) {
    return unit == 1 && layout.has(VertexDescription::SlotTexCoord2) ? VertexDescription::SlotTexCoord2
                                                                     : VertexDescription::SlotTexCoord;
}

}  // namespace

// True when applyLayout would make no GL call for this layout. It repeats that method's tests, so
// a change to one needs the same change in the other.
bool FixedFunctionOpenGLRenderer::layoutSettled(const VertexDescription& layout) const {
    for (int i = 0; i < m_numTextureUnits; ++i) {
        const Unit& unit = m_units[size_t(i)];
        if (!unit.enabled.is(true)) continue;
        const uint32_t slot = textureCoordinateSlot(layout, i);
        if (layout.has(slot)) {
            if (!unit.coordArray.is(true) || !unit.pointerValid ||
                (unit.pointerWord & kPointerBits) != (layout.element(slot).word & kPointerBits))
                return false;
        } else if (!unit.coordArray.is(false)) {
            return false;
        }
    }
    return m_appliedLayout && *m_appliedLayout == layout;
}

// Tells whether carrying out a unit record would leave GL as it is. The conditions mirror the
// early returns in enableUnit, disableUnit and the two environment methods.
bool FixedFunctionOpenGLRenderer::unitQuiet(const RenderRecord& record) const {
    // The range stops before to, and a negative from starts at 0, as the loop in executeExtension
    // does.
    auto disabled = [this](int from, int to) {
        for (int i = std::max(from, 0); i < to; ++i)
            if (!m_units[size_t(i)].enabled.is(false)) return false;
        return true;
    };
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::TextureUnit: {
            const auto r = readRecord<rr::TextureUnit>(record);
            // Answering false leaves a bad index to unitAt, which reports it when the record is
            // executed.
            if (r.unit < 0 || r.unit >= kMaxTextureUnits) return false;
            const Unit& unit = m_units[size_t(r.unit)];
            // The active unit counts too: later binds go to it, so a mere switch of unit is not
            // quiet.
            if (!m_activeUnitValid || m_activeUnit != r.unit || !unit.enabled.is(true)) return false;
            return r.hasEnvironment ? unit.state == Unit::Environment::Custom && unit.environment == r.environment
                                    : unit.state == Unit::Environment::Default;
        }
        case RenderCommandType::DisableTextureUnit: {
            const int32_t index = readRecord<rr::DisableTextureUnit>(record).unit;
            return index >= 0 && index < kMaxTextureUnits && m_units[size_t(index)].enabled.is(false);
        }
        case RenderCommandType::DisableTextureUnitsAfter:
            return disabled(readRecord<rr::DisableTextureUnitsAfter>(record).unit + 1, m_numTextureUnits);
        case RenderCommandType::DisableAllTextureUnits: return disabled(0, m_numTextureUnits);
        case RenderCommandType::ResetTextureUnits:
            return disabled(1, m_numTextureUnits) && m_activeUnitValid && m_activeUnit == 0 &&
                   m_units[0].enabled.is(true) && m_units[0].state == Unit::Environment::Default;
        default: return false;
    }
}

// True for a record that can be carried out while draws are pending without altering the GL state
// they will be drawn with. Opcodes without a case answer false.
bool FixedFunctionOpenGLRenderer::pipelineQuiet(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        // Taken for the next draw.
        case RenderCommandType::Color:
        case RenderCommandType::SetVertexDescription: return true;
        // With the bias on, the matrix has to go through modelView, which also loads a projection.
        // While draws are pending it would merely be stored, and drawPending puts back the
        // model-view matrix but no biased projection.
        case RenderCommandType::ModelViewMatrix: return !m_depthBiasOn;
        // A bind also applies the pending layout, so both the buffer and that layout must be in
        // effect already.
        case RenderCommandType::BindVertexBuffer:
            return !sharedState().arrayBufferChanges(readRecord<rr::BindVertexBuffer>(record).name) &&
                   (!m_pendingLayout || layoutSettled(*m_pendingLayout));
        case RenderCommandType::TextureUnit:
        case RenderCommandType::DisableTextureUnit:
        case RenderCommandType::DisableTextureUnitsAfter:
        case RenderCommandType::DisableAllTextureUnits:
        case RenderCommandType::ResetTextureUnits: return unitQuiet(record);
        case RenderCommandType::BindTexture:
        case RenderCommandType::BindTextureWithMatrix: {
            // Both records start with the name.
            const GLuint name = readRecord<rr::BindTexture>(record).name;
            if (!m_activeUnitValid) return false;
            const Unit& unit = m_units[size_t(m_activeUnit)];
            // The record's matrix is not compared. A different one does not disturb the pending
            // draws, because batchDraw has already worked theirs into the coordinates.
            return unit.textureValid && unit.texture == name;
        }
        case RenderCommandType::Fog: {
            const auto r = readRecord<rr::Fog>(record);
            return m_fogModeValid && m_fogMode == r.mode && m_fogDensityValid && m_fogDensity == r.density &&
                   m_fogRangeValid && m_fogRange[0] == r.start && m_fogRange[1] == r.end && m_fogColorValid &&
                   std::memcmp(m_fogColor, r.color, sizeof m_fogColor) == 0;
        }
        // Only turning the bias off reloads the projection.
        case RenderCommandType::DepthBias: return readRecord<rr::DepthBias>(record).on != 0 || !m_depthBiasOn;
        default: return false;
    }
}

// Answers from the opcode alone, unlike pipelineQuiet, which compares a record's contents with the
// cached state.
bool FixedFunctionOpenGLRenderer::pipelineRepeatable(const RenderRecord& record) const {
    switch (static_cast<RenderCommandType>(record.opcode)) {
        case RenderCommandType::SetVertexDescription:
        case RenderCommandType::TextureUnit:
        case RenderCommandType::DisableTextureUnit:
        case RenderCommandType::DisableTextureUnitsAfter:
        case RenderCommandType::DisableAllTextureUnits:
        case RenderCommandType::ResetTextureUnits:
        case RenderCommandType::BindTexture:
        case RenderCommandType::BindTextureWithMatrix: return true;
        default: return false;
    }
}

bool FixedFunctionOpenGLRenderer::itemRecord(const RenderRecord& record) const {
    return record.opcode == uint16_t(RenderCommandType::ModelViewMatrix);
}

// Works out how vertices of the applied layout convert to the stream's format, or returns false
// when they cannot. m_appliedLayout must be set, which batchDraw checks first.
bool FixedFunctionOpenGLRenderer::streamLayout(StreamLayout& stream) const {
    const VertexDescription& layout = *m_appliedLayout;
    if (layout.stride == 0 || !layout.has(VertexDescription::SlotVertex) ||
        layout.has(VertexDescription::SlotPointSize))
        return false;
    stream = StreamLayout();
    stream.sourceStride = layout.stride;
    const Element position = layout.element(VertexDescription::SlotVertex);
    // batchDraw copies the position straight into a four-float array, so other types and counts
    // are refused.
    if (position.type() != DataType::F32 || position.count() < 2 || position.count() > 4) return false;
    stream.positionOffset = position.offset();
    stream.positionCount = position.count();
    if (layout.has(VertexDescription::SlotColor)) {
        const Element color = layout.element(VertexDescription::SlotColor);
        if (color.count() != 4 || (color.type() != DataType::F32 && color.type() != DataType::U8)) return false;
        stream.sourceColor = true;
        stream.colorBytes = color.type() == DataType::U8;
        stream.colorOffset = color.offset();
    } else if (!m_itemColorKnown && !m_colorValid) {
        // Vertices without a colour are filled with a single one, and here neither the item's nor
        // GL's is known.
        return false;
    }
    // Normals light nothing here: they are left out.
    for (int i = 0; i < m_numTextureUnits; ++i) {
        const Unit& unit = m_units[size_t(i)];
        if (!unit.enabled.valid) return false;
        // Enabled units must run from 0 without a gap. With unit 0 off and unit 1 on, i is 1 while
        // coordUnits is still 0, and the next test refuses the layout.
        if (!unit.enabled.value) continue;
        // Units past the second, and coordinates GL would divide by q, stay unbatched.
        if (i > 1 || i != stream.coordUnits || !unit.itemMatrixKnown || !unit.coordArray.is(true) || !unit.pointerValid)
            return false;
        if (!unit.itemMatrixIdentity && !gl::isAffine(unit.itemMatrix)) return false;
        const uint32_t slot = textureCoordinateSlot(layout, i);
        if (!layout.has(slot)) return false;
        const Element coords = layout.element(slot);
        if (coords.type() != DataType::F32 || coords.count() < 2) return false;
        stream.coordOffset[stream.coordUnits++] = coords.offset();
    }
    // Sixteen bytes of position, sixteen of colour and eight per texture unit: 32, 40 or 48.
    stream.stride = 32 + 8 * uint32_t(stream.coordUnits);
    return true;
}

// Adds a draw to the pending stream instead of issuing it. The item's matrix, colour and texture
// matrices are applied here on the CPU, so draws that differ in them can share a stream. Returns
// false, with nothing added, when one of the conditions fails.
bool FixedFunctionOpenGLRenderer::batchDraw(const RenderRecord& record) {
    if (m_depthBiasOn || !m_itemModelViewKnown || !m_appliedLayout) return false;
    StreamLayout stream;
    if (!streamLayout(stream)) return false;
    const std::vector<uint8_t>* vertices = batchSource(record, m_triangles);
    if (!vertices) return false;
    // The whole of the last vertex must lie inside the copy.
    const size_t end = size_t(m_triangles.firstVertex + m_triangles.vertexCount) * stream.sourceStride;
    if (end > vertices->size() || size_t(m_triangles.vertexCount) * stream.stride > gl::DrawBatch::kStreamBytes)
        return false;

    // drawStream reads m_pendingStream to describe the draws already gathered, so the new layout
    // is stored only after makeRoom has returned true.
    if (makeRoom(stream == m_pendingStream, stream.stride, m_triangles.vertexCount)) m_pendingStream = stream;
    uint8_t* out = drawBatch().addDraw(record, m_triangles.vertexCount, m_triangles.indices);
    const uint8_t* in = vertices->data() + size_t(m_triangles.firstVertex) * stream.sourceStride;
    // For vertices without a colour, streamLayout has made sure that one of the two is known.
    const float* color = m_itemColorKnown ? m_itemColor : m_color;
    for (uint32_t v = 0; v < m_triangles.vertexCount; ++v, in += stream.sourceStride, out += stream.stride) {
        // Components the source lacks take GL's defaults: a two-float position gets z = 0 and w =
        // 1.
        float p[4] = {0, 0, 0, 1};
        std::memcpy(p, in + stream.positionOffset, stream.positionCount * sizeof(float));
        float eye[4];
        // Eye-space positions need no model-view matrix at draw time, so items with different
        // matrices fit in one stream.
        gl::transformPoint(m_itemModelView, p, eye);
        std::memcpy(out, eye, sizeof eye);
        float rgba[4];
        if (!stream.sourceColor) {
            std::memcpy(rgba, color, sizeof rgba);
        } else if (stream.colorBytes) {
            // Scales as GL does for unsigned byte colours: 255 becomes 1.0 and 51 becomes 0.2.
            for (int c = 0; c < 4; ++c) rgba[c] = float(in[stream.colorOffset + uint32_t(c)]) / 255.0f;
        } else {
            std::memcpy(rgba, in + stream.colorOffset, sizeof rgba);
        }
        std::memcpy(out + 16, rgba, sizeof rgba);
        for (int u = 0; u < stream.coordUnits; ++u) {
            float t[4] = {0, 0, 0, 1};
            std::memcpy(t, in + stream.coordOffset[u], 2 * sizeof(float));
            const Unit& unit = m_units[size_t(u)];
            if (unit.itemMatrixIdentity) {
                std::memcpy(out + 32 + 8 * u, t, 2 * sizeof(float));
            } else {
                float mapped[4];
                // streamLayout accepted only affine matrices, so q stays 1 and the first two
                // results are the final coordinates. They go to offset 32 for unit 0 and 40 for
                // unit 1.
                gl::transformPoint(unit.itemMatrix, t, mapped);
                std::memcpy(out + 32 + 8 * u, mapped, 2 * sizeof(float));
            }
        }
    }
    return true;
}

// Sends the gathered draws, then loads the matrices and colour that the records last asked for, so
// that a draw issued directly finds them in GL.
void FixedFunctionOpenGLRenderer::drawPending() {
    drawBatched();
    // The item state records set while the draws were pending (or the last item's,
    // which the stream replaced).
    for (int u = 0; u < m_numTextureUnits; ++u) {
        Unit& unit = m_units[size_t(u)];
        // Identity on both sides needs no call. A loaded matrix is sent again even if GL may hold
        // it, because only its presence is tracked, not its contents.
        if (!unit.itemMatrixKnown || (unit.itemMatrixIdentity && unit.matrix == Unit::Matrix::Identity)) continue;
        activateUnit(u);
        matrixMode(2);
        if (unit.itemMatrixIdentity) {
            ENGINE_GL(glLoadIdentity);
            unit.matrix = Unit::Matrix::Identity;
        } else {
            ENGINE_GL(glLoadMatrixf, unit.itemMatrix);
            unit.matrix = Unit::Matrix::Loaded;
        }
    }
    if (m_itemModelViewKnown) {
        // drawStream leaves an identity model-view matrix behind.
        matrixMode(1);
        ENGINE_GL(glLoadMatrixf, m_itemModelView);
    }
    if (m_itemColorKnown) {
        // onColor copies its argument into m_itemColor with memcpy, which must not be given
        // overlapping memory, so it gets a copy.
        const float color[4] = {m_itemColor[0], m_itemColor[1], m_itemColor[2], m_itemColor[3]};
        onColor(color);
    }
}

// Points the arrays at the stream, draws with identity model-view and texture matrices, then puts
// back the buffers and array pointers. Matrices and colour are left for drawPending to restore.
void FixedFunctionOpenGLRenderer::drawStream() {
    gl::DrawBatch& batch = drawBatch();
    gl::GlStateCache& cache = sharedState();
    const GLuint arrayBuffer = cache.arrayBuffer();
    const bool elementBufferKnown = cache.elementBufferKnown();
    const GLuint elementBuffer = cache.elementBuffer();
    // A copy, because m_appliedLayout is emptied below before the layout is applied again.
    const VertexDescription layout = *m_appliedLayout;
    const StreamLayout& stream = m_pendingStream;
    const GLsizei stride = GLsizei(stream.stride);

    // Comes before the pointer calls, whose offsets refer to the array buffer bound at that
    // moment.
    batch.upload(cache);
    clientArray(ArrayPosition, true);
    ENGINE_GL(glVertexPointer, 4, GL_FLOAT, stride, gl::byteOffset(0));
    // The stream carries no normals, and an array left on would read through its old pointer.
    clientArray(ArrayNormal, false);
    clientArray(ArrayColor, true);
    ENGINE_GL(glColorPointer, 4, GL_FLOAT, stride, gl::byteOffset(16));
    for (int u = 0; u < stream.coordUnits; ++u) {
        // The coordinate arrays of these units are on already, since streamLayout requires it;
        // only their pointers change.
        activateUnit(u);
        ENGINE_GL(glTexCoordPointer, 2, GL_FLOAT, stride, gl::byteOffset(32 + 8 * uint32_t(u)));
        // The coordinates are mapped already.
        Unit& unit = m_units[size_t(u)];
        if (unit.matrix != Unit::Matrix::Identity) {
            matrixMode(2);
            ENGINE_GL(glLoadIdentity);
            unit.matrix = Unit::Matrix::Identity;
        }
    }
    // The positions are in eye space already.
    matrixMode(1);
    // The projection is not touched: batchDraw takes no draws while the bias is on, so GL holds
    // the plain one.
    ENGINE_GL(glLoadIdentity);
    batch.draw();

    // Back to the records' buffers and the arrays of their last bind. A draw with
    // a colour array leaves GL's current colour undefined.
    cache.bindArrayBuffer(arrayBuffer);
    if (elementBufferKnown) cache.bindElementBuffer(elementBuffer);
    // Emptying this and clearing the pointer flags makes applyLayout issue its calls again.
    // Otherwise it would find the same layout in place and leave GL's arrays aimed at the stream.
    m_appliedLayout.reset();
    for (int u = 0; u < stream.coordUnits; ++u) m_units[size_t(u)].pointerValid = false;
    applyLayout(layout);
    m_colorValid = false;
}

}  // namespace engine::renderer
