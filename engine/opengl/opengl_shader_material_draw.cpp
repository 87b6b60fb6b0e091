// How a shader material turns a run of render items into commands for the ES 2.0
// renderer: the render state, then per pass and item the program (with its
// uniform defaults and standard uniforms when it changes), the item's uniforms,
// its attribute layout and the mesh draw.
#include <algorithm>
#include <cstring>

#include "engine/foundation/log.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"

namespace engine {

namespace {

using Program = OpenGLGPUProgramResource;
using Uniform = OpenGLGPUProgramResource::Uniform;

// Stands for a location the program does not have. bindTexture tests the sampler, the linked
// matrix and the linked valid flag separately, so one can be absent while the others are still
// written.
constexpr int32_t kAbsent = -1;

// The attribute word keeps 8 bits of each; larger values would draw garbage.
constexpr uint32_t kMaxAttributeStride = 127;
// The offset limit is exactly what an 8-bit mask keeps, so 255 passes and 256 is refused by
// fitsAttributeWord instead of wrapping to 0.
constexpr uint32_t kMaxAttributeOffset = 255;

// The projection with the depth offset applied for a model-view whose z is m[11].
Matrix4 depthAdjusted(const Matrix4& projection, const Matrix4& modelView, float depthOffset) {
    // Element 10 lies on the diagonal, row 2 and column 2 in either storage order, so the change
    // moves clip z alone and leaves screen position and w as they were. The bias depends on the
    // model-view's m[11], which is why the result differs per item and cannot be written once per
    // program.
    Matrix4 adjusted = projection;
    adjusted.m[10] = projection.m[10] - projection.m[11] * renderer::depthBiasTerm(modelView.m[11], depthOffset);
    return adjusted;
}

// Covers the samplers fed from an item's two texture views. Samplers that are named constants are
// left out and go through writeNamedConstant.
bool isSampler(int32_t usage) {
    return usage == Program::UniformDiffuseTexture || usage == Program::UniformDiffuseAlphaTexture ||
           usage == Program::UniformGlyphTexture || usage == Program::UniformGlyphOutlineTexture;
}

void writeTextureMatrix(RenderBatch& batch, int32_t location, const OpenGLTextureInstance* texture) {
    Matrix4 scratch;
    // The usesTextureMatrix flag is tested first, so views without a matrix skip the product. The
    // result may point into scratch, which therefore has to live until the push below. With no
    // matrix the uniform goes back to its default, so a matrix from the item before does not
    // linger.
    const Matrix4* matrix = texture && texture->usesTextureMatrix ? texture->effectiveTextureMatrix(scratch) : nullptr;
    if (matrix)
        batch.pushUniformMatrix(location, *matrix);
    else
        batch.pushApplyUniform(location);
}

// Answers whether texture parameter records were among those written.
bool bindTexture(RenderBatch& batch, OpenGLTextureInstance* texture, const Uniform& uniform, int32_t unit) {
    bool parameters = false;
    if (uniform.location != kAbsent) {
        // The unit has to be selected before the bind and the parameter records, because GL
        // applies both to whichever unit is active.
        batch.pushActiveTextureUnit(uniform.location, unit);
        if (!texture) {
            batch.pushDisableUnitTexture();
        } else {
            batch.pushBindUnitTexture(texture->glName);
            if (texture->texture) {
                // writeParameters pushes records only for values that differ from its cache, so
                // comparing the fill level before and after tells whether it wrote something.
                const uint32_t before = batch.used();
                texture->texture->writeParameters(batch, texture->getWrap(), texture->getFilter());
                parameters = batch.used() != before;
            }
        }
        batch.pushUniformSampler(uniform.location, unit);
    }
    if (uniform.linkedMatrixLocation != kAbsent) writeTextureMatrix(batch, uniform.linkedMatrixLocation, texture);
    if (uniform.linkedValidLocation != kAbsent) batch.pushUniformInt(uniform.linkedValidLocation, texture ? 1 : 0);
    return parameters;
}

// Runs when the program changes, before any item uniforms. Texture matrices start as identity and
// valid flags as 0, so a program whose textures are not supplied still has defined values. These
// are the values that pushApplyUniform falls back to in writeTextureMatrix.
void writeUniformDefaults(RenderBatch& batch, const Program& program) {
    batch.pushBeginUniformBlock();
    for (const Uniform& uniform : program.uniforms) {
        if (isSampler(uniform.usage)) {
            if (uniform.linkedMatrixLocation != kAbsent) batch.pushUniformIdentityMatrix(uniform.linkedMatrixLocation);
            if (uniform.linkedValidLocation != kAbsent) batch.pushUniformInt(uniform.linkedValidLocation, 0);
        } else if (uniform.usage == Program::UniformDiffuseTextureMatrix) {
            batch.pushUniformIdentityMatrix(uniform.location);
        } else if (uniform.usage == Program::UniformDiffuseTextureIsValid) {
            batch.pushUniformInt(uniform.location, 0);
        }
    }
    batch.pushEndUniformBlock();
}

// Camera-wide uniforms are written once per program change rather than per item. The second
// argument is the distance from UniformProjection, so the projection itself gives 0; the usage
// values must stay in step with the numbering that pushStandardUniform expects.
void writeStandardUniforms(RenderBatch& batch, const Program& program, bool depthOffsetActive) {
    for (const Uniform& uniform : program.uniforms) {
        const int32_t usage = uniform.usage;
        if (usage == Program::UniformProjection || usage == Program::UniformInverseProjection) {
            // With a depth offset they are written per item.
            if (!depthOffsetActive) batch.pushStandardUniform(uniform.location, usage - Program::UniformProjection);
        } else if (usage >= Program::UniformCamera && usage <= Program::UniformWorldUnitsToPixels) {
            batch.pushStandardUniform(uniform.location, usage - Program::UniformProjection);
        }
    }
}

// Picks the record by the type held in the variant at run time, not by the uniform's declared
// type. The last branch takes every alternative not named above it, so a new one needs either its
// own branch or a count and data() like the vector array's.
void writeConstant(RenderBatch& batch, const Uniform& uniform, const ShaderConstantValue& value) {
    const int32_t location = uniform.location;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t>) {
                batch.pushUniformInt(location, v);
            } else if constexpr (std::is_same_v<T, float>) {
                batch.pushUniformFloat(location, v);
            } else if constexpr (std::is_same_v<T, Color<float>>) {
                batch.pushUniformColor(location, v);
            } else if constexpr (std::is_same_v<T, Vector2<float>>) {
                batch.pushUniformVec2(location, v);
            } else if constexpr (std::is_same_v<T, Vector3<float>>) {
                // The count is tested first, so an empty array goes straight to the default
                // without an attempt to push it.
                batch.pushUniformVec3(location, v);
            } else if (v.count == 0 || !batch.pushUniformVec4Array(location, v.data(), v.count)) {
                // No vectors (or more than a record holds): the uniform's default.
                batch.pushApplyUniform(location);
            }
        },
        value);
}

// The attribute word of a present element (see the attribute record of command 54).
uint32_t attributeWord(const VertexDescription& description, VertexDescription::Element element, int32_t usage) {
    const auto type = uint32_t(element.type());
    const bool byteType =
        element.type() == VertexDescription::DataType::I8 || element.type() == VertexDescription::DataType::U8;
    // Byte colours are normalized so that 0 to 255 arrives in the shader as 0 to 1. Bone weights
    // ask for it whatever their type; GL ignores the flag for float data.
    const bool normalized = (usage == Program::AttributeColor && byteType) || usage == Program::AttributeBoneWeights;
    return renderer::VertexAttributeWord::pack(int(element.count()), int(description.stride & 0xFFu),
                                               element.offset() & 0xFFu, type, normalized);
}

// Checks elements that are present and ignores empty slots. The masks in attributeWord rely on
// this test having passed: a stride of 127 is accepted, a stride of 128 refuses the whole layout.
bool fitsAttributeWord(const VertexDescription& description) {
    if (description.stride > kMaxAttributeStride) return false;
    for (uint32_t slot = 0; slot < VertexDescription::SlotCount; ++slot)
        if (description.has(slot) && description.element(slot).offset() > kMaxAttributeOffset) return false;
    return true;
}

}  // namespace

// What one render call shares between its passes and items.
struct OpenGLShaderMaterial::Drawing {
    // Material and batch are held by reference and the offsets below refer to this one batch, so a
    // Drawing must not outlive the render call that created it.
    OpenGLShaderMaterial& material;
    RenderBatch& batch;
    ShaderCameraMatrices matrices;
    // The program whose defaults and standard uniforms are in force. Null makes the next drawn
    // item write them again.
    Program* previous = nullptr;
    // The attribute records written last, and for which program and mesh.
    const Program* attributesProgram = nullptr;
    const MeshResource* attributesMesh = nullptr;
    // Start and length, within the batch, of the attribute records that drawItem repeats for a run
    // of items with the same program and mesh.
    uint32_t attributesOffset = 0;
    uint32_t attributesBytes = 0;
    // Per unit, the records that bound the last item's texture: an item with the
    // same texture instance for the same uniform gets them again as they stand
    // while they hold no parameter records and the texture needs none.
    struct TextureRecords {
        const OpenGLTextureInstance* texture = nullptr;
        // Compared by address. Uniforms are stored inside their program, so a match here also
        // means the same program.
        const Uniform* uniform = nullptr;
        uint32_t offset = 0;
        uint32_t bytes = 0;
        bool reusable = false;
    } lastTextures[2]{};

    // False when the item is skipped in this pass (reported once per program or layout).
    bool usable(RenderItem& item, Program* program) {
        // An item without a mesh is passed over silently; the cases below are logged.
        if (!item.mesh) return false;
        if (!program) {
            // Key 0 stands for a missing program, so this message appears once per material,
            // however many passes or items lack one.
            if (material.firstReport(0))
                dbg::print(
                    "OpenGLShaderMaterial::render - '%s': a pass has no program for a mesh; its items are "
                    "skipped",
                    material.properties.name.c_str());
            return false;
        }
        if (!program->isValid()) {
            if (material.firstReport(uint64_t(reinterpret_cast<uintptr_t>(program))))
                dbg::print("OpenGLShaderMaterial::render - '%s': program '%s' is not linked; its items are skipped",
                           material.properties.name.c_str(), program->getUri().toString().c_str());
            return false;
        }
        const VertexDescription& description = item.mesh->getVertexDescription();
        if (!fitsAttributeWord(description)) {
            // The layout's hash goes into the upper half and the lower half is 1. That keeps the
            // key apart from 0 and from program addresses, which are even because of the type's
            // alignment.
            if (material.firstReport(uint64_t(hash_value(description)) << 32 | 1u))
                dbg::print(
                    "OpenGLShaderMaterial::render - '%s': a vertex layout of stride %u has a stride above %u "
                    "or an element offset above %u; its items are skipped",
                    material.properties.name.c_str(), description.stride, kMaxAttributeStride, kMaxAttributeOffset);
            return false;
        }
        return true;
    }

    // Records go out in a fixed order: program setup if it changed, the preDraw hook, item
    // uniforms, attributes, mesh, then the postDraw hook. An item that is turned away returns
    // before any state here changes, so the next one can still reuse what the last drawn item
    // left.
    void drawItem(RenderPass& pass, RenderItem& item) {
        auto* program = static_cast<Program*>(item.program);
        // Meshes do not change while a material draws: the same program and mesh as
        // the item before are usable again and get the same attribute records.
        const bool sameShape = program == attributesProgram && item.mesh == attributesMesh;
        if (!sameShape && !usable(item, program)) return;
        if (program != previous) {
            // The program's own hook comes before the defaults, so values it sets for the same
            // texture matrices or valid flags are replaced by them.
            if (program->bind) program->bind(*program, batch);
            writeUniformDefaults(batch, *program);
            writeStandardUniforms(batch, *program, matrices.depthOffsetActive);
            previous = program;
        }
        // Runs after the program setup but before the item's uniforms, so a uniform that both
        // write ends up with the item's value.
        if (pass.preDraw) pass.preDraw(material, pass, item, batch, matrices);
        writeItemUniforms(*program, item);
        if (sameShape) {
            // The attributes are sent again even when unchanged, so each mesh draw directly
            // follows its own layout, whatever the preDraw hook or the item before pushed.
            batch.repeat(attributesOffset, attributesBytes);
        } else {
            // The offset is read before writing and the length afterwards, so the range covers
            // exactly the records of writeAttributes. Pushing anything else in between would make
            // later repeats include it.
            attributesOffset = batch.used();
            writeAttributes(*program, item.mesh->getVertexDescription());
            attributesBytes = batch.used() - attributesOffset;
            attributesProgram = program;
            attributesMesh = item.mesh;
        }
        batch.pushMesh(*item.mesh, false);
        if (pass.postDraw) pass.postDraw(material, pass, item, batch, matrices);
    }

    // Walks the program's uniforms and writes those that depend on the item. Without a depth
    // offset, the projection and its inverse are skipped here because writeStandardUniforms has
    // already handled them; with one, both are derived from the item's model-view.
    void writeItemUniforms(const Program& program, const RenderItem& item) {
        const bool adjusted = matrices.depthOffsetActive;
        auto projection = [&] {
            return adjusted ? depthAdjusted(matrices.projection, item.modelView, matrices.depthOffset)
                            : matrices.projection;
        };
        for (const Uniform& uniform : program.uniforms) {
            switch (uniform.usage) {
                case Program::UniformModelView: batch.pushUniformMatrix(uniform.location, item.modelView); break;
                case Program::UniformModelViewProjection: {
                    Matrix4 mvp;
                    // The projection goes on the left, and it already carries the depth offset
                    // when one is active, so combined and separate matrices give the same depth.
                    Matrix4::multiply(mvp, projection(), item.modelView);
                    batch.pushUniformMatrix(uniform.location, mvp);
                    break;
                }
                case Program::UniformGlobalColor: batch.pushUniformColor(uniform.location, item.color); break;
                case Program::UniformDiffuseTexture:
                case Program::UniformGlyphTexture: bindItemTexture(itemTextureView(item, 0), uniform, 0); break;
                // Diffuse alpha and glyph outline textures come from the item's second view and
                // use unit 1, while the diffuse and glyph textures use view 0 and unit 0. Two
                // uniforms of the same pair in one program would share a unit.
                case Program::UniformDiffuseAlphaTexture:
                case Program::UniformGlyphOutlineTexture: bindItemTexture(itemTextureView(item, 1), uniform, 1); break;
                case Program::UniformDiffuseTextureMatrix:
                    writeTextureMatrix(batch, uniform.location, itemTextureView(item, 0));
                    break;
                case Program::UniformDiffuseTextureIsValid:
                    batch.pushUniformInt(uniform.location, itemTextureView(item, 0) ? 1 : 0);
                    break;
                case Program::UniformProjection:
                    if (adjusted) batch.pushUniformMatrix(uniform.location, projection());
                    break;
                case Program::UniformInverseProjection:
                    if (adjusted) {
                        // The inverse is taken from the adjusted projection, so that it undoes the
                        // matrix written for this same item.
                        Matrix4 inverse = projection();
                        Matrix4::inverse(inverse);
                        batch.pushUniformMatrix(uniform.location, inverse);
                    }
                    break;
                case Program::UniformNamedConstant: writeNamedConstant(uniform, item); break;
                default: break;
            }
        }
    }

    // Avoids building the same binding twice. For three items in a row with one texture, the first
    // may write wrap and filter records and is then not reusable; the second finds the parameters
    // current, writes plain records and marks them reusable; the third repeats those. A null
    // texture can be repeated as well, since its disabling records do not vary.
    void bindItemTexture(OpenGLTextureInstance* texture, const Uniform& uniform, int32_t unit) {
        TextureRecords& last = lastTextures[unit];
        if (last.reusable && last.texture == texture && last.uniform == &uniform &&
            (!texture || !texture->texture ||
             texture->texture->parametersCurrent(texture->getWrap(), texture->getFilter()))) {
            batch.repeat(last.offset, last.bytes);
            return;
        }
        const uint32_t offset = batch.used();
        const bool parameters = bindTexture(batch, texture, uniform, unit);
        // The range also holds the linked matrix and valid flag, so a view's matrix has to stay
        // unchanged while the material draws.
        last = {texture, &uniform, offset, batch.used() - offset, !parameters};
    }

    void writeNamedConstant(const Uniform& uniform, const RenderItem& item) {
        const auto* binding = static_cast<const OpenGLShaderMaterialBinding*>(item.binding);
        // The cast is unchecked: items drawn with this material must carry a binding of this type,
        // or none. Without one, no named constant is written.
        if (!binding) return;
        const std::vector<ShaderConstant>& constants = material.constants;
        for (size_t i = 0; i < constants.size(); ++i) {
            // The hash rejects most names cheaply, and the full comparison settles collisions. The
            // constant's position in the material's list is also the index of its value in the
            // binding, so the two must keep the same order.
            if (constants[i].nameHash != uniform.nameHash || constants[i].name != uniform.name) continue;
            // A binding made before the constant was declared has no value for it.
            const ShaderConstantValue* found = binding->valueAt(i);
            if (!found) return;
            const ShaderConstantValue& value = *found;
            if (uniform.valueType == ValueSampler2D || uniform.valueType == ValueSamplerCube) {
                // The value picks one of the binding's two texture slots (and the unit).
                const int32_t* slot = std::get_if<int32_t>(&value);
                // A value other than 0 or 1, or one that is not an integer, writes nothing. This
                // path leaves lastTextures alone; ranges kept there select the unit and bind in
                // full, so repeating them afterwards still restores their texture.
                if (slot && (*slot == 0 || *slot == 1))
                    bindTexture(batch, itemTextureView(item, *slot), uniform, *slot);
                return;
            }
            writeConstant(batch, uniform, value);
            return;
        }
    }

    void writeAttributes(const Program& program, const VertexDescription& description) {
        for (const Program::Attribute& attribute : program.attributes) {
            if (attribute.usage < 1 || attribute.usage > 8) continue;
            // Usages 1 to 8 map to slots 0 to 7, so usage 3 reads slot 2. An element the mesh
            // lacks is disabled explicitly, because the array enabled by an earlier layout would
            // otherwise still be read.
            const auto slot = uint32_t(attribute.usage - 1);
            if (!description.has(slot))
                batch.pushDisableVertexAttribute(attribute.location);
            else
                batch.pushVertexAttribute(attribute.location,
                                          attributeWord(description, description.element(slot), attribute.usage));
        }
    }
};

// Remembers each key for the material's lifetime, across render calls, so a lasting problem does
// not log every frame. The search is linear, which suits the few distinct problems expected here.
bool OpenGLShaderMaterial::firstReport(uint64_t key) {
    if (std::find(m_reported.begin(), m_reported.end(), key) != m_reported.end()) return false;
    m_reported.push_back(key);
    return true;
}

// Finds the program for a vertex format: an exact entry first, otherwise the entry with the
// highest match score. The first entry is taken whatever its score and a tie keeps the earlier
// one, so a non-empty map always yields a candidate.
OpenGLGPUProgramResource* OpenGLShaderMaterial::selectProgram(RenderPass& pass, const VertexDescription& description) {
    auto& programs = pass.programsByVertexDescription;
    if (programs.empty()) return pass.defaultProgram;
    if (auto found = programs.find(description); found != programs.end()) return found->second;
    const std::pair<const VertexDescription, OpenGLGPUProgramResource*>* best = nullptr;
    uint32_t bestScore = 0;
    for (const auto& entry : programs) {
        const uint32_t score = description.matchScore(entry.first);
        if (!best || score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    // An entry may hold a null program; the pass's default then takes its place, and that may be
    // null too, which usable() reports.
    OpenGLGPUProgramResource* chosen = best && best->second ? best->second : pass.defaultProgram;
    // Inserted only after the loop, since adding to the map during iteration could invalidate the
    // iterator. The stored choice is final for this format: a later change of defaultProgram does
    // not reach it, and the new entry takes part in scoring for other formats.
    programs.emplace(description, chosen);
    return chosen;
}

void OpenGLShaderMaterial::render(RenderBatch& batch, const renderer::CameraMatrices& camera,
                                  const std::vector<RenderItem*>& items) {
    // Render state comes first, so the preRender hook can still override it for this run.
    renderer::applyMaterialProperties(batch, properties);
    Drawing drawing{*this, batch, {}};
    // Copies just the camera part of the matrices; the projection and depth offset fields belong
    // to the derived type and are filled in below, before any hook sees them.
    static_cast<renderer::CameraMatrices&>(drawing.matrices) = camera;
    drawing.matrices.projection = camera.block.projection;
    drawing.matrices.depthOffsetActive = properties.depthOffset != 0.0f;
    drawing.matrices.depthOffset = properties.depthOffset;
    if (preRender) preRender(*this, batch, drawing.matrices);

    // Runs of one mesh (or one vertex format) are the common case: the last choice
    // is kept, sparing a hash of the format per item. A pass's choice for a format
    // never changes within a call, since selectProgram stores what it picks.
    struct LastChoice {
        // Passes are told apart by address, and the loops below hold references into the list, so
        // hooks must not add or remove passes during the call.
        RenderPass* pass = nullptr;
        VertexDescription description;
        OpenGLGPUProgramResource* program = nullptr;
    } last;
    auto programFor = [&last](RenderPass& pass, RenderItem* item) -> OpenGLGPUProgramResource* {
        if (!item->mesh) return pass.defaultProgram;
        const VertexDescription& description = item->mesh->getVertexDescription();
        if (last.pass == &pass && last.description == description) return last.program;
        last = {&pass, description, selectProgram(pass, description)};
        return last.program;
    };
    // With a single pass, or when sorting by material, each pass draws the whole run: items A and
    // B with two passes give A1 B1 A2 B2. Otherwise an item finishes all its passes before the
    // next begins, A1 A2 B1 B2, which keeps the given item order for results that depend on it.
    if (passes.size() < 2 || camera.sortMode == renderer::CameraMatrices::ByMaterial) {
        for (RenderPass& pass : passes) {
            // Every item gets its program for this pass before the run is ordered, so the ordering
            // sees this pass's programs and not those left by the previous pass.
            for (RenderItem* item : items) item->program = programFor(pass, item);
            // Makes each pass set up its first program anew, even if the previous pass ended with
            // the same one.
            drawing.previous = nullptr;
            for (RenderItem* item : renderer::orderedMaterialRun(items, camera.sortMode, true))
                drawing.drawItem(pass, *item);
        }
    } else {
        for (RenderItem* item : items) {
            for (RenderPass& pass : passes) {
                // The item's program field is overwritten for each pass, so it is valid only until
                // the next pass is chosen.
                item->program = programFor(pass, item);
                drawing.drawItem(pass, *item);
            }
        }
    }
    if (postRender) postRender(*this, batch, drawing.matrices);
}

}  // namespace engine
