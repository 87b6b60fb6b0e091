#pragma once
// The text texture's implementation, for the text engine's own files, tests and
// benchmarks.

#include <memory>
#include <string>

#include "engine/text/text_texture.h"

namespace engine {
class TextureResource;
}

class TextTextureResourceInstance final : public engine::TextTextureResource {
public:
    TextTextureResourceInstance(engine::ResourceLoader* loader, const engine::URI& uri);
    ~TextTextureResourceInstance() override;

    void setStyle(const std::string& name) override;
    const std::string& getStyle() const override { return m_styleName; }
    engine::Vector2<float> getSize() const override { return {m_state.textWidth, m_state.textHeight}; }
    const std::vector<engine::TextQuad>& getQuads() const override { return m_state.quads; }
    std::shared_ptr<engine::TextureResource> getTexture(int32_t type) const override;
    std::shared_ptr<engine::TextStyleSharedData> getSharedData() const override { return m_state.style; }
    float getLocalizedScale() const override { return m_state.localizedScale; }
    void setMatchLocalizedScale(float scale) override { m_state.matchedLocalizedScale = scale; }
    void setText(const engine::localization::lstring& text, const engine::TextOptions& options, float deviceScale,
                 float deviceAspect) override;
    void update(const engine::TextOptions& options, bool forceRepack) override;

    // Each replaces the previous one among the dependencies.
    void setSharedData(const std::shared_ptr<engine::TextStyleSharedData>& style);
    void setTexture(int32_t type, const std::shared_ptr<engine::TextureResource>& texture);

    // The style's atlases as textures; only for a style with a pre-built atlas.
    void makeStyleTextures();
    // Keeps the textures when nothing needs new ones; options must be sanitized.
    void createTextures(const engine::TextOptions& options, bool forceRepack);
    // Places the text on one picture; false when there is nothing to draw or the text
    // was laid out again at a smaller size.
    bool layoutTexture(const engine::TextOptions& options);
    // The image of one texture of the text (the image generators' work).
    void renderGlyphs(engine::TextRenderType type, engine::Image& image);

    engine::TextLayoutState& layout() { return m_state; }
    const engine::TextLayoutState& layout() const { return m_state; }
    bool atlasMode() const { return m_atlasMode; }

private:
    std::shared_ptr<engine::TextureResource> makeTexture(engine::TextRenderType type);

    std::shared_ptr<engine::TextureResource> m_glyphTexture;
    std::shared_ptr<engine::TextureResource> m_outlineTexture;
    std::string m_styleName;
    engine::TextLayoutState m_state;
    // Reused by setText: a counter sets a new text every frame.
    std::vector<uint32_t> m_codePoints;
    bool m_atlasMode = false;
    // Pictures laid out again at a smaller size within one update.
    int m_relayouts = 0;
};

namespace engine {
// Read once per process: whether textures may have sides that are not powers of two.
bool limitedNonPowerOfTwoSupported();
}  // namespace engine
