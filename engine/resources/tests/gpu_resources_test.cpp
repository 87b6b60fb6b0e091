// The renderer-neutral GPU resource bases: their class records, the builtin URIs
// the rendering loaders serve, and the defaults of their fields.
#include <gtest/gtest.h>

#include <string>

#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

// The smallest implementations, to see the bases' fields as a renderer's view,
// target and program start.
class FakeTexture : public TextureResource {
public:
    using TextureResource::TextureResource;
    Resource* getTexture() const override { return nullptr; }
    TextureAnimation* getAnimation() const override { return nullptr; }
    // Both size getters share one member, so this fake always reports equal visible and allocated
    // sizes.
    const Vector2<int>& getSize() const override { return m_size; }
    const Vector2<int>& getAllocatedSize() const override { return m_size; }
    const TextureOptions& getOptions() const override { return m_options; }
    void setWrap(Wrap) override {}
    // The setters drop their argument, so wrap and filter read back as fixed constants whatever
    // was set.
    Wrap getWrap() const override { return ClampToEdge; }
    void setFilter(Filter) override {}
    Filter getFilter() const override { return Nearest; }
    const Matrix4& getTextureMatrix() const override { return m_matrix; }
    void setTextureMatrix(const Matrix4&) override {}

private:
    // The getters hand out references, so these values must live in the object; a returned
    // temporary would dangle.
    Vector2<int> m_size;
    TextureOptions m_options;
    Matrix4 m_matrix = Matrix4::identity();
};

class FakeTarget : public RenderTarget {
public:
    using RenderTarget::RenderTarget;
    void bind(RenderBatch&) override {}
    // Both arguments are ignored; clearing `rendered` is the one effect, and the defaults test
    // below looks for it.
    void create(const Vector2<int>&, uint32_t) override { rendered = false; }
    std::shared_ptr<TextureResource> getTextureResource() override { return nullptr; }
};

class FakeProgram : public GPUProgramResource {
public:
    using GPUProgramResource::GPUProgramResource;
    bool isValid() const override { return false; }
};

// Checks each record from several sides: its direct parent, its descent from Resource, and a
// lookup by name that must return the very same record.
TEST(GpuResourceBases, ClassRecordsAndTheirParents) {
    casting::class_info_metadata::instance();
    struct Row {
        const casting::class_info& record;
        const char* name;
        const casting::class_info& parent;
    } rows[] = {
        {TextureResource::classInfo(), "engine::TextureResource", Resource::classInfo()},
        {RenderTarget::classInfo(), "engine::RenderTarget", Resource::classInfo()},
        {GPUProgramResource::classInfo(), "engine::GPUProgramResource", Resource::classInfo()},
        {TextureResourceProxy::classInfo(), "engine::TextureResourceProxy", TextureResource::classInfo()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.record.name, row.name);
        // Compares addresses, so a second record with equal contents would fail here.
        EXPECT_EQ(row.record.parent, &row.parent);
        // TextureResourceProxy reaches Resource through TextureResource, so its row needs isKindOf
        // to climb two levels.
        EXPECT_TRUE(row.record.isKindOf(Resource::classInfo()));
        EXPECT_EQ(casting::class_info_metadata::instance().getByName(row.name), &row.record);
    }
    // These two are siblings: a shared ancestor must not make one a kind of the other.
    EXPECT_FALSE(RenderTarget::classInfo().isKindOf(TextureResource::classInfo()));
}

TEST(GpuResourceBases, BuiltinUris) {
    struct Row {
        const URI& uri;
        const char* path;
        const char* text;
    } rows[] = {
        {TextureResource::whiteUri(), "white", "builtin://white"},
        {RenderTarget::builtinUri(), "render_target", "builtin://render_target"},
        {GPUProgramResource::emptyUri(), "gpu_program/empty", "builtin://gpu_program/empty"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.uri.scheme, "builtin");
        // In the last row the path keeps its inner slash: gpu_program is part of the path and is
        // not split off as a host.
        EXPECT_EQ(row.uri.path, row.path);
        EXPECT_EQ(row.uri.toString(), row.text);
        // Parses the text afresh, so the equality covers reading a URI as well as printing one.
        EXPECT_EQ(row.uri, URI(row.text));
    }
}

TEST(GpuResourceBases, FieldDefaultsAndCasts) {
    casting::class_info_metadata::instance();
    // Held as Resource pointers so that the casts below have to find the derived type at run time.
    // The fakes have no ENGINE_CLASS of their own and must be recognised through the bases they
    // inherit from.
    std::shared_ptr<Resource> texture = std::make_shared<FakeTexture>(&NullLoader::instance());
    std::shared_ptr<Resource> target = std::make_shared<FakeTarget>(&NullLoader::instance());
    std::shared_ptr<Resource> program = std::make_shared<FakeProgram>(&NullLoader::instance());

    auto view = TextureResource::fastCastShared(texture);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->textureHandle, 0);
    // The proxy class derives from TextureResource, so a texture that is no proxy must fail this
    // cast down.
    EXPECT_FALSE(TextureResourceProxy::fastCast(texture.get()));

    auto surface = RenderTarget::fastCastShared(target);
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->rendered);
    // The default is already false, so without this step the check after create would pass even if
    // create did nothing.
    surface->rendered = true;
    surface->create({4, 4}, 0);
    EXPECT_FALSE(surface->rendered);
    EXPECT_FALSE(TextureResource::fastCast(target.get()));

    EXPECT_TRUE(GPUProgramResource::fastCastShared(program));
    // Program and texture have only Resource in common, so a cast across the two branches must
    // give null.
    EXPECT_FALSE(GPUProgramResource::fastCast(texture.get()));
}

}  // namespace
}  // namespace engine
