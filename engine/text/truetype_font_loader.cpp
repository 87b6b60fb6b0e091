// The "ttf" loader: one TrueTypeFontResource per URI, shared through the manager.
#include <memory>
#include <string>
#include <utility>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "engine/resources/resources.h"
#include "engine/text/truetype_font.h"

namespace engine {

TrueTypeFontResource::TrueTypeFontResource(ResourceLoader* loader, const URI& uri, std::string bytes)
    : Resource(loader, uri), m_bytes(std::move(bytes)) {}

TrueTypeFontResource::~TrueTypeFontResource() = default;

TrueTypeFontResourceLoader& TrueTypeFontResourceLoader::instance() {
    // The instance is never deleted, so the loader pointer handed to every font here stays valid
    // even while the process shuts down.
    static TrueTypeFontResourceLoader* s_instance = new TrueTypeFontResourceLoader;
    return *s_instance;
}

ResourceLoader::Result TrueTypeFontResourceLoader::load(Resources& resources, const Lookup& lookup,
                                                        const URI& requested, const URI& /*file*/,
                                                        const ResourceOptions& /*options*/) {
    // A font found under the requested URI is returned before any file is opened, so the bytes are
    // read only when the lookup yields none.
    if (auto known = TrueTypeFontResource::fastCastShared(lookup(requested))) {
        return {getExisting(resources, lookup, known), true};
    }
    std::shared_ptr<File> file = Files::instance().getFile(requested, false);
    if (!file) {
        dbg::print("TrueTypeFontResourceLoader::load - Unable to load TTF '%s'.", requested.toString().c_str());
        return {};
    }
    std::string bytes;
    file->getData(bytes);
    // The bytes are moved into the constructor and from there into the const member, so the file's
    // contents are not duplicated; `bytes` must not be read after this.
    auto font = std::make_shared<TrueTypeFontResource>(this, requested, std::move(bytes));
    // Registered first, then returned through the same call as an already known font.
    resources.insertAlive(font);
    return {getExisting(resources, lookup, font), true};
}

}  // namespace engine
