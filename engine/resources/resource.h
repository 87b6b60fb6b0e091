#pragma once
// Everything the engine loads by name is a Resource made by a ResourceLoader.
// Resources are always shared and may hold the resources they depend on; those
// dependencies give the manager its suspend and resume order.

#include <any>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/uri.h"
#include "engine/resources/option_value.h"

namespace engine {

class Resources;
class ResourceLoader;

class Resource : public class_base, public std::enable_shared_from_this<Resource> {
    ENGINE_CLASS(Resource)
public:
    explicit Resource(ResourceLoader* loader);
    Resource(ResourceLoader* loader, const URI& uri);
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual uint32_t getMemorySize() const;

    // Empty for resources made in code without a name.
    const URI& getUri() const { return m_uri ? *m_uri : noUri(); }
    // A process-wide serial number from 1, never reused.
    int32_t getHandle() const { return m_handle; }
    // The loader the manager asks about this resource later.
    ResourceLoader* getLoader() const { return m_loader; }
    bool isSuspended() const { return m_suspended; }

    size_t getDependencyCount() const {
        if (m_list) return m_list->size();
        return m_inline[0] ? (m_inline[1] ? (m_inline[2] ? 3 : 2) : 1) : 0;
    }
    // `index` must be below getDependencyCount().
    const std::shared_ptr<Resource>& getDependency(size_t index) const {
        assert(index < getDependencyCount() && "Resource::getDependency - index out of range");
        return m_list ? (*m_list)[index] : m_inline[index];
    }
    bool hasDependency(const Resource* resource) const;
    // Duplicates are kept; an empty reference is ignored.
    void addDependency(const std::shared_ptr<Resource>& dependency);
    // With the list in use removes the first occurrence, otherwise every inline one.
    void removeDependency(const std::shared_ptr<Resource>& dependency);

    // Called by loaders on each resource they make per request or from memory; the
    // label names the kind. Has no effect.
    void onCreated(const char* label) {}

protected:
    // For loaders whose resources are made before their name is known.
    void assignUri(const URI& uri);

private:
    friend class Resources;

    static const URI& noUri();

    // Scratch of the manager's dependency-order pass: the pass that collected this
    // resource, and its index in that pass. Saves a hash map per pass. What the pass
    // reads comes first, near the reference counts in front of the object.
    uint32_t m_orderPass = 0;
    uint32_t m_orderVertex = 0;
    ResourceLoader* m_loader;
    // Most resources have at most three dependencies: kept inline, no allocation.
    // Once a fourth arrives all of them move to the list, which then stays.
    std::unique_ptr<std::vector<std::shared_ptr<Resource>>> m_list;
    std::array<std::shared_ptr<Resource>, 3> m_inline;
    // Apart: views made per load (a texture instance per sprite) have no name.
    std::unique_ptr<const URI> m_uri;
    int32_t m_handle;
    bool m_suspended = false;
};

class ResourceLoader : public class_base {
    ENGINE_CLASS(ResourceLoader)
public:
    // Finds a resource already loaded under a URI without loading it.
    using Lookup = std::function<std::shared_ptr<Resource>(const URI&)>;

    // handled: this loader took the request (even with an empty resource); no
    // further loader is asked.
    struct Result {
        std::shared_ptr<Resource> resource;
        bool handled = false;
    };

    // `requested` names the resource; `file` is what to read. They differ when the
    // manager appended an extension to an extensionless URI.
    virtual Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                        const ResourceOptions& options) = 0;
    // Makes a resource from an object the caller holds in memory.
    virtual Result loadFromFile(Resources& resources, const Lookup& lookup, const std::shared_ptr<class_base>& object,
                                const ResourceOptions& options);
    // Makes a resource from in-memory data named by `key`.
    virtual Result loadFromData(Resources& resources, const Lookup& lookup, const std::string& key,
                                const std::any& data, const ResourceOptions& options);
    // What a load of an already loaded URI answers; by default the resource itself.
    virtual std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                                  const std::shared_ptr<Resource>& existing);
    // Releases what cannot survive the application going to the background.
    virtual void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource);
    // Rebuilds what suspend released.
    virtual void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource);
};

// Marks a URI whose load failed, so that it is not tried again.
class NullResource : public Resource {
    ENGINE_CLASS(NullResource)
public:
    using Resource::Resource;
};

class NullLoader : public ResourceLoader {
    ENGINE_CLASS(NullLoader)
public:
    static NullLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

// Records only: nothing creates these.
class PlaceholderResourceLoader : public ResourceLoader {
    ENGINE_CLASS(PlaceholderResourceLoader)
};

class PlaceholderResource : public Resource {
    ENGINE_CLASS(PlaceholderResource)
};

}  // namespace engine
