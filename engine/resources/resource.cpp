/*
 * Gives every resource its handle, optional name and dependency list, and gives loaders their
 * default answers. Each constructor draws the next number from one shared counter. Dependencies
 * start in three inline slots and move to a heap list when a fourth arrives; from then on the
 * slots are empty, so the dependency methods check for the list first. Failed loads are
 * represented by resources from a single null loader.
 */
#include "engine/resources/resource.h"

#include <algorithm>

#include "engine/foundation/id_counter.h"
#include "engine/foundation/test_hooks.h"
#include "engine/resources/gpu_resources.h"

// Registered in this order, which fixes their numbering.
ENGINE_CLASS_IMPL(engine::PlaceholderResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::PlaceholderResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::TextureResourceProxy, engine::TextureResource)
ENGINE_CLASS_IMPL(engine::Resource, engine::class_base)
ENGINE_CLASS_IMPL(engine::ResourceLoader, engine::class_base)
ENGINE_CLASS_IMPL(engine::NullResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::NullLoader, engine::ResourceLoader)

namespace engine {
namespace {

// A function-local static is built on first use, so resources created during static initialisation
// also find a ready counter.
IdCounter& handles() {
    static IdCounter s_handles;
    return s_handles;
}

}  // namespace

#if ENGINE_TESTING
namespace {
// Each test starts with handle 1, whether or not it used the manager.
[[maybe_unused]] const bool s_handlesHooked =
    (testing::addResetHook("resource handles", [] { handles() = IdCounter(); }), true);
}  // namespace
#endif

Resource::Resource(ResourceLoader* loader) : m_loader(loader), m_handle(handles().next()) {}

Resource::Resource(ResourceLoader* loader, const URI& uri) : m_loader(loader), m_handle(handles().next()) {
    assignUri(uri);
}

const URI& Resource::noUri() {
    static const URI s_none;
    return s_none;
}

// The manager's maps copy the URI as their key, so a name assigned after a resource has been
// entered there would leave it filed under the old one.
void Resource::assignUri(const URI& uri) {
    if (uri.scheme.empty() && uri.path.empty())
        m_uri.reset();
    else
        m_uri = std::make_unique<const URI>(uri);
}

Resource::~Resource() = default;

uint32_t Resource::getMemorySize() const { return static_cast<uint32_t>(sizeof(Resource)); }

bool Resource::hasDependency(const Resource* resource) const {
    if (!resource) return false;
    if (m_list) {
        return std::any_of(m_list->begin(), m_list->end(), [resource](const auto& d) { return d.get() == resource; });
    }
    return std::any_of(m_inline.begin(), m_inline.end(), [resource](const auto& d) { return d.get() == resource; });
}

void Resource::addDependency(const std::shared_ptr<Resource>& dependency) {
    if (!dependency) return;
    // Slots fill from the front, so an occupied last slot means all three are taken. With A, B and
    // C inline, adding D moves those three to the list in order, then appends D as the fourth.
    if (!m_list && m_inline.back()) {
        m_list = std::make_unique<std::vector<std::shared_ptr<Resource>>>();
        m_list->reserve(4);
        for (auto& slot : m_inline) m_list->push_back(std::move(slot));
    }
    if (m_list) {
        m_list->push_back(dependency);
        return;
    }
    for (auto& slot : m_inline) {
        if (!slot) {
            slot = dependency;
            return;
        }
    }
}

void Resource::removeDependency(const std::shared_ptr<Resource>& dependency) {
    // Compared by address: `dependency` may be one of our own slots, which move below.
    const Resource* target = dependency.get();
    if (!target) return;
    if (m_list) {
        auto it = std::find_if(m_list->begin(), m_list->end(), [target](const auto& d) { return d.get() == target; });
        if (it != m_list->end()) m_list->erase(it);
        return;
    }
    // Close the gaps so that the occupied slots stay the first ones.
    size_t out = 0;
    // getDependencyCount stops at the first empty slot, so a gap would hide what follows it.
    // Removing B from A, B, A keeps slot 0, skips slot 1 and moves the last A into slot 1, leaving
    // slot 2 to be cleared below.
    for (size_t in = 0; in < m_inline.size(); ++in) {
        if (!m_inline[in] || m_inline[in].get() == target) continue;
        if (out != in) m_inline[out] = std::move(m_inline[in]);
        ++out;
    }
    for (; out < m_inline.size(); ++out) m_inline[out].reset();
}

ResourceLoader::Result ResourceLoader::loadFromFile(Resources&, const Lookup&, const std::shared_ptr<class_base>&,
                                                    const ResourceOptions&) {
    // The default result has handled false, so the manager goes on to the next loader.
    return {};
}

ResourceLoader::Result ResourceLoader::loadFromData(Resources&, const Lookup&, const std::string&, const std::any&,
                                                    const ResourceOptions&) {
    return {};
}

std::shared_ptr<Resource> ResourceLoader::getExisting(Resources&, const Lookup&,
                                                      const std::shared_ptr<Resource>& existing) {
    return existing;
}

void ResourceLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>&) {}

void ResourceLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>&) {}

NullLoader& NullLoader::instance() {
    // Never deleted, so the loader pointer in each null resource stays valid during static
    // destruction too.
    static NullLoader* s_instance = new NullLoader;
    return *s_instance;
}

ResourceLoader::Result NullLoader::load(Resources&, const Lookup&, const URI& requested, const URI&,
                                        const ResourceOptions&) {
    // Returns a real object so that the failure can be stored under the requested URI. Once it is
    // in the alive map, answerExisting turns it into an empty answer.
    return {std::make_shared<NullResource>(&instance(), requested), true};
}

}  // namespace engine
