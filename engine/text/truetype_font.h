#pragma once
// TrueType fonts as resources. A font resource only holds the bytes of a "ttf" file:
// text styles open faces on them (FreeType through AGG, and FreeType again for
// shaping), so every style built on one file shares one copy, and the manager
// unloads the file once the last style lets go of it. Nothing here parses the
// bytes; a file FreeType cannot read fails the style that opens it.

#include <cstdint>
#include <string>

#include "engine/resources/resource.h"

namespace engine {

class TrueTypeFontResource : public Resource {
    ENGINE_CLASS(TrueTypeFontResource)
public:
    TrueTypeFontResource(ResourceLoader* loader, const URI& uri, std::string bytes);
    ~TrueTypeFontResource() override;

    // Written once by the loader and never changed afterwards: faces read these bytes
    // in place for as long as they are open.
    const std::string& getBytes() const { return m_bytes; }
    const uint8_t* getData() const { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
    size_t getLength() const { return m_bytes.size(); }

private:
    const std::string m_bytes;
};

class TrueTypeFontResourceLoader : public ResourceLoader {
    ENGINE_CLASS(TrueTypeFontResourceLoader)
public:
    static TrueTypeFontResourceLoader& instance();

    // Shares a font already known under the URI; otherwise reads the whole file. A
    // missing or unreadable file leaves nothing behind, so a later request tries again.
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

}  // namespace engine
