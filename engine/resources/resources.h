#pragma once
// The process-wide resource manager. It keeps the registered loaders and decides
// which one is offered a request, remembers what was loaded under each URI so that
// later requests share it (and what was unloaded while still in use, so that a
// later request gets the same object back), sorts new resources into resource
// groups, keeps weak track of resources made outside the URI maps, queues deferred
// calls (GPU deletions) until the engine reaches a safe point, and walks every
// resource in dependency order to suspend and resume.

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/files/files.h"
#include "engine/foundation/regex.h"
#include "engine/foundation/uri.h"
#include "engine/resources/option_value.h"
#include "engine/resources/resource.h"

namespace evt {
class Event;
}

namespace engine {

// Selects resources by regular expressions on their URI's scheme and path, so that a
// set can be unloaded at once. Holds its members weakly.
class ResourceGroup {
public:
    // An empty path pattern accepts every path.
    explicit ResourceGroup(const std::string& schemePattern, const std::string& pathPattern = "");

    void addResource(const std::shared_ptr<Resource>& resource);
    // Whole-string matches of both patterns. A group with a pattern that failed to
    // compile accepts nothing.
    bool accepts(const URI& uri) const;

    const std::string& getSchemePattern() const { return m_schemeText; }
    const std::string& getPathPattern() const { return m_pathText; }
    // In joining order; a member may be gone.
    const std::vector<std::weak_ptr<Resource>>& getResources() const { return m_resources; }

private:
    Regex m_scheme;
    Regex m_path;
    bool m_broken = false;
    std::string m_schemeText;
    std::string m_pathText;
    std::vector<std::weak_ptr<Resource>> m_resources;
};

class Resources {
public:
    struct LoaderEntry {
        ResourceLoader* loader;
        int32_t priority;
    };
    using LoaderList = std::vector<LoaderEntry>;
    using Visitor = std::function<void(Resource&)>;

    // The manager, built on the first call; building it fires "Resources_onInstallLoaders".
    static Resources& get();
    // Destroys the manager: deferred calls still queued are dropped, and those issued
    // while the resources go are run at once. The engine's destroy calls it after its
    // last runDeferred; nothing is destroyed at process exit. A later get() builds a
    // new manager.
    static void shutdown();
    // "Resources_onInstallLoaders", fired with the manager as argument.
    static evt::Event& getOnInstallLoadersEvent();

    std::shared_ptr<Resource> load(const URI& uri, ResourceLoader* loader = nullptr, bool quiet = false);
    std::shared_ptr<Resource> load(const URI& uri, const ResourceOptions& options, ResourceLoader* loader = nullptr,
                                   bool quiet = false);
    std::shared_ptr<Resource> load(const URI& uri, const OptionValue& option, ResourceLoader* loader = nullptr,
                                   bool quiet = false);
    // The loader-side lookup: the resource known under the URI, reviving it from the
    // dead map when it is still alive there; never loads.
    std::shared_ptr<Resource> findLoaded(const URI& uri);
    // Enters a resource under its URI unless the URI is already taken; a new entry
    // joins the most recently added group that accepts it.
    void insertAlive(const std::shared_ptr<Resource>& resource);
    std::shared_ptr<Resource> loadFromData(const std::string& key, const std::any& data, const OptionValue& option,
                                           ResourceLoader* loader = nullptr);

    // Lower priorities are offered first; equal priorities in registration order.
    // Registering a loader again only changes its priority.
    void registerExtensionLoader(const std::string& key, ResourceLoader* loader, int32_t priority);
    void registerBuiltinLoader(const std::string& name, ResourceLoader* loader, int32_t priority);
    // The lists as registered, empty when none (diagnostics and tests).
    const LoaderList& getExtensionLoaders(const std::string& key) const;
    const LoaderList& getBuiltinLoaders(const std::string& name) const;
    // Takes every non-empty "append_extensions" list of the manifest's schemes.
    void setAppendExtensions(const std::vector<Files::SchemeInfo>& schemes);

    // Forgets the URI; the resource moves to the dead map while others still hold it
    // (unless `immediately`).
    void unload(const URI& uri, bool immediately = false);
    // As above, not counting the caller's own reference as an outside one.
    void unload(const std::shared_ptr<Resource>& resource, bool immediately = false);
    void unload(const ResourceGroup& group);
    // Every alive entry of the scheme whose whole path matches the pattern.
    void unload(const std::string& scheme, const std::string& pathPattern);
    // Without it two string literals would pick the URI form, the pattern turned into `immediately`.
    void unload(const char* scheme, const char* pathPattern) {
        unload(std::string(scheme ? scheme : ""), std::string(pathPattern ? pathPattern : ""));
    }
    // Drops what only the maps hold ("builtin" resources stay) and forgets dead
    // entries that are gone.
    void unloadUnreferencedResources();
    void unloadAll();
    int32_t getMemorySize() const;

    void addResourceGroup(const std::shared_ptr<ResourceGroup>& group);
    void removeResourceGroup(const std::shared_ptr<ResourceGroup>& group);

    // Weak tracking of resources made outside the URI maps (hardware buffers,
    // render targets), so that suspend and resume reach them.
    void track(const std::shared_ptr<Resource>& resource);
    void purgeTracked();

    // GPU deletions wait here for runDeferred; while shutting down they run at once.
    void defer(std::function<void()> call);
    // Runs the queued calls in order, including calls queued while it runs. A call
    // that throws is logged and skipped.
    void runDeferred();

    // Users before their dependencies; each resource at most once until resumed.
    void suspendAll();
    // Dependencies before their users; only what was suspended.
    void resumeAll();
    // Calls the visitor once per resource reachable from the maps and the tracked
    // list. False, with nothing visited, when the dependencies form a cycle.
    bool forEachInDependencyOrder(const Visitor& visitor, bool dependenciesFirst);
    void suspendResource(Resource& resource);
    void resumeResource(Resource& resource);

    const ResourceLoader::Lookup& getLookup() const { return m_lookup; }
    size_t getAliveCount() const { return m_alive.size(); }
    size_t getDeadCount() const { return m_dead.size(); }
    size_t getTrackedCount() const { return m_tracked.size(); }
    size_t getDeferredCount() const { return m_deferred.size(); }
    const std::vector<std::shared_ptr<ResourceGroup>>& getResourceGroups() const { return m_groups; }

    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

private:
    Resources();
    ~Resources();

    static void registerLoader(std::unordered_map<std::string, LoaderList>& map, const std::string& key,
                               ResourceLoader* loader, int32_t priority);
    ResourceLoader::Result offer(const std::unordered_map<std::string, LoaderList>& map, const std::string& key,
                                 const URI& requested, const URI& file, const ResourceOptions& options);
    std::shared_ptr<Resource> answerExisting(const std::shared_ptr<Resource>& existing);
    void unloadCore(const URI& uri, long threshold, bool immediately);

    // Dependency order (defined with the pass).
    struct OrderPass;
    struct OrderScratch;
    template <class Visit>
    bool visitInDependencyOrder(const Visit& visit, bool dependenciesFirst);
    void suspendResource(const std::shared_ptr<Resource>& resource);
    void resumeResource(const std::shared_ptr<Resource>& resource);

    ResourceOptions m_defaultOptions;
    ResourceLoader::Lookup m_lookup;
    // Map keys carry their URI's hash: walking a bucket then reads one word per node
    // instead of hashing or comparing each key, and lookups by a plain URI need no
    // key to be built (transparent hash and equality).
    struct UriKey {
        UriKey(const URI& u) : hash(hash_value(u)), uri(u) {}
        uint32_t hash;
        URI uri;
    };
    // A lookup by URI: hashed once, compared by hash before any text.
    struct UriProbe {
        explicit UriProbe(const URI& u) : hash(hash_value(u)), uri(&u) {}
        uint32_t hash;
        const URI* uri;
    };
    struct UriKeyHash {
        using is_transparent = void;
        size_t operator()(const UriKey& key) const noexcept { return key.hash; }
        size_t operator()(const UriProbe& probe) const noexcept { return probe.hash; }
    };
    struct UriKeyEqual {
        using is_transparent = void;
        bool operator()(const UriKey& a, const UriKey& b) const noexcept { return a.hash == b.hash && a.uri == b.uri; }
        bool operator()(const UriProbe& a, const UriKey& b) const noexcept {
            return a.hash == b.hash && *a.uri == b.uri;
        }
        bool operator()(const UriKey& a, const UriProbe& b) const noexcept { return (*this)(b, a); }
    };
    std::unordered_map<UriKey, std::shared_ptr<Resource>, UriKeyHash, UriKeyEqual> m_alive;
    std::unordered_map<UriKey, std::weak_ptr<Resource>, UriKeyHash, UriKeyEqual> m_dead;
    std::unordered_map<std::string, LoaderList> m_extensionLoaders;
    std::unordered_map<std::string, LoaderList> m_builtinLoaders;
    std::unordered_map<std::string, std::vector<std::string>> m_appendExtensions;
    std::vector<std::shared_ptr<ResourceGroup>> m_groups;
    // In blocks: a view per textured sprite is tracked, and a vector's doubling
    // would leave up to half its room unused.
    std::deque<std::weak_ptr<Resource>> m_tracked;
    std::vector<std::function<void()>> m_deferred;
    // Buffers reused from pass to pass. Shared only so that the type can stay
    // private to the pass's source file.
    std::shared_ptr<OrderScratch> m_orderScratch;
    bool m_runningDeferred = false;
    bool m_shuttingDown = false;
};

}  // namespace engine
