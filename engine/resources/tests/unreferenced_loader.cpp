// Nothing in any program names this loader: only its static connection registers
// it when the manager is built. The link test finds it by its key.
#include "engine/foundation/events.h"
#include "engine/resources/resources.h"

namespace engine::linkcheck {

class UnreferencedLoader : public ResourceLoader {
    ENGINE_CLASS(UnreferencedLoader)
public:
    static UnreferencedLoader& instance() {
        static UnreferencedLoader* s_instance = new UnreferencedLoader;
        return *s_instance;
    }

    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const ResourceOptions&) override {
        auto resource = std::make_shared<Resource>(this, requested);
        resources.insertAlive(resource);
        return {resource, true};
    }
};

namespace {

void installLoaders(Resources* resources) {
    resources->registerExtensionLoader("linkcheck", &UnreferencedLoader::instance(), 50);
    resources->registerBuiltinLoader("linkcheck", &UnreferencedLoader::instance(), 50);
}

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

}  // namespace
}  // namespace engine::linkcheck

ENGINE_CLASS_IMPL(engine::linkcheck::UnreferencedLoader, engine::ResourceLoader)
