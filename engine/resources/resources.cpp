/*
 * Answers a load from the alive map first, then from the dead map, and only then by offering the
 * URI to registered loaders in priority order. The alive map owns its resources, while the dead
 * map watches weakly those unloaded while still in use. Loading does not file its result:
 * insertAlive does that, and it also sorts the resource into a group. Loaders, destructors and
 * deferred calls can call back into the manager, which is why lists are often copied or moved out
 * before they are walked or cleared.
 */
#include "engine/resources/resources.h"

#include <algorithm>
#include <exception>

#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"

namespace engine {
namespace {

Resources* s_instance = nullptr;

// Only a starting size that spares the maps their first rehashes; they still grow past it.
constexpr size_t kInitialBuckets = 100;

// The getters return references, so an unknown key needs a list that outlives the call. Sharing
// this one also avoids inserting empty entries during a lookup.
const Resources::LoaderList& emptyLoaderList() {
    static const Resources::LoaderList s_empty;
    return s_empty;
}

}  // namespace

// ---- ResourceGroup ----

ResourceGroup::ResourceGroup(const std::string& schemePattern, const std::string& pathPattern)
    : m_schemeText(schemePattern), m_pathText(pathPattern) {
    if (!m_scheme.compile(m_schemeText)) {
        dbg::print("ResourceGroup::ResourceGroup(scheme_regex) - error compiling regex: '%s'", m_scheme.error());
        m_broken = true;
    }
    // An empty path pattern is left uncompiled on purpose: accepts reads an invalid m_path as "any
    // path", and m_broken tells that case apart from a failed compile.
    if (!m_pathText.empty() && !m_path.compile(m_pathText)) {
        dbg::print("ResourceGroup::ResourceGroup(scheme_path) - error compiling regex: '%s'", m_path.error());
        m_broken = true;
    }
}

void ResourceGroup::addResource(const std::shared_ptr<Resource>& resource) { m_resources.push_back(resource); }

bool ResourceGroup::accepts(const URI& uri) const {
    // A pattern that did not compile must not turn into "match anything".
    if (m_broken) return false;
    if (!m_scheme.match(uri.scheme)) return false;
    return !m_path.isValid() || m_path.match(uri.path);
}

// ---- Resources: lifetime ----

evt::Event& Resources::getOnInstallLoadersEvent() {
    static evt::Event event("Resources_onInstallLoaders",
                            "Called when all resource loaders should be installed into an instance of Resources");
    return event;
}

Resources& Resources::get() {
    if (!s_instance) {
#if ENGINE_TESTING
        testing::addResetHook("resources", &shutdown);
#endif
        // Class records are numbered before the first kind-of test the manager makes.
        casting::class_info_metadata::instance();
        // The pointer is set before the event fires, so an install handler that calls get()
        // receives this manager instead of building a second one.
        s_instance = new Resources;
        getOnInstallLoadersEvent().fire(s_instance);
    }
    return *s_instance;
}

void Resources::shutdown() {
    // A resource destroyed during shutdown may call it again.
    if (!s_instance || s_instance->m_shuttingDown) return;
    // The instance stays reachable while it goes, so that resources destroyed now
    // find it shutting down and have their deletions run at once.
    delete s_instance;
    s_instance = nullptr;
}

Resources::Resources()
    : m_alive(kInitialBuckets),
      m_dead(kInitialBuckets),
      m_extensionLoaders(kInitialBuckets),
      m_builtinLoaders(kInitialBuckets),
      m_appendExtensions(kInitialBuckets) {
    // Loaders receive this function with each request. It goes through findLoaded, so a loader's
    // lookup can also bring a dead entry back to the alive map.
    m_lookup = [this](const URI& uri) { return findLoaded(uri); };
}

Resources::~Resources() {
    // Must come before anything is released: from here on defer runs its calls at once instead of
    // adding to a queue that nobody will run.
    m_shuttingDown = true;
    // Queued calls are dropped unrun; moved out first so that a call whose
    // destruction releases a resource does not touch the list being cleared.
    auto queued = std::move(m_deferred);
    m_deferred.clear();
    queued.clear();
    // The same pattern for each container: its contents move to a local first, so a destructor
    // that calls back into the manager does not meet a container in the middle of being cleared.
    // Groups and the dead and tracked lists hold weak references, so the alive map is the one
    // whose clearing destroys resources.
    auto groups = std::move(m_groups);
    groups.clear();
    auto alive = std::move(m_alive);
    alive.clear();
    auto dead = std::move(m_dead);
    dead.clear();
    auto tracked = std::move(m_tracked);
    tracked.clear();
    m_deferred.clear();
}

// ---- Loaders ----

void Resources::registerLoader(std::unordered_map<std::string, LoaderList>& map, const std::string& key,
                               ResourceLoader* loader, int32_t priority) {
    if (!loader) return;
    auto& list = map[key];
    auto it = std::find_if(list.begin(), list.end(), [loader](const LoaderEntry& e) { return e.loader == loader; });
    if (it != list.end())
        it->priority = priority;
    else
        list.push_back({loader, priority});
    // Sorted after every change, so offer can simply walk from the front. With A at 10 and B at 5
    // the order is B, A; registering B again at 20 updates its entry and turns the order into A,
    // B.
    std::stable_sort(list.begin(), list.end(),
                     [](const LoaderEntry& a, const LoaderEntry& b) { return a.priority < b.priority; });
}

void Resources::registerExtensionLoader(const std::string& key, ResourceLoader* loader, int32_t priority) {
    registerLoader(m_extensionLoaders, key, loader, priority);
}

void Resources::registerBuiltinLoader(const std::string& name, ResourceLoader* loader, int32_t priority) {
    registerLoader(m_builtinLoaders, name, loader, priority);
}

const Resources::LoaderList& Resources::getExtensionLoaders(const std::string& key) const {
    auto it = m_extensionLoaders.find(key);
    return it == m_extensionLoaders.end() ? emptyLoaderList() : it->second;
}

const Resources::LoaderList& Resources::getBuiltinLoaders(const std::string& name) const {
    auto it = m_builtinLoaders.find(name);
    return it == m_builtinLoaders.end() ? emptyLoaderList() : it->second;
}

// Merges by scheme: a new list replaces the earlier one for that scheme, while schemes that are
// absent or have an empty list keep what they had.
void Resources::setAppendExtensions(const std::vector<Files::SchemeInfo>& schemes) {
    for (const auto& scheme : schemes)
        if (!scheme.append_extensions.empty()) m_appendExtensions[scheme.scheme] = scheme.append_extensions;
}

ResourceLoader::Result Resources::offer(const std::unordered_map<std::string, LoaderList>& map, const std::string& key,
                                        const URI& requested, const URI& file, const ResourceOptions& options) {
    auto it = map.find(key);
    if (it == map.end()) return {};
    // A copy: a loader may register further loaders while it runs.
    const LoaderList list = it->second;
    // The first loader to report handled ends the walk, even if its resource is empty. The whole
    // result is returned so that load can tell a refusal from a request that was taken.
    for (const auto& entry : list) {
        auto result = entry.loader->load(*this, m_lookup, requested, file, options);
        if (result.handled) return result;
    }
    return {};
}

// ---- Loading ----

std::shared_ptr<Resource> Resources::load(const URI& uri, ResourceLoader* loader, bool quiet) {
    return load(uri, m_defaultOptions, loader, quiet);
}

std::shared_ptr<Resource> Resources::load(const URI& uri, const OptionValue& option, ResourceLoader* loader,
                                          bool quiet) {
    // A list of its own per request: a load nested inside a loader must not change
    // the options the outer load is still reading.
    const ResourceOptions options{ResourceOption{std::string(), option}};
    return load(uri, options, loader, quiet);
}

std::shared_ptr<Resource> Resources::load(const URI& uri, const ResourceOptions& options, ResourceLoader* loader,
                                          bool quiet) {
    // An explicit loader bypasses both maps and the registered lists, so it is asked even when the
    // URI is already loaded. Its handled flag is not consulted.
    if (loader) return loader->load(*this, m_lookup, uri, uri, options).resource;

    // The alive map is asked directly first: this is the hot path, and it needs no
    // copy of the reference before the loader's answer.
    auto alive = m_alive.find(UriProbe(uri));
    if (alive != m_alive.end()) return answerExisting(alive->second);
    // Usually the dead map is empty, and this test then saves findLoaded from hashing the URI
    // again.
    if (!m_dead.empty()) {
        if (auto revived = findLoaded(uri)) return answerExisting(revived);
    }

    // The whole path is the registered name, so a dot in it has no meaning here. An unknown name
    // returns empty without trying the extension loaders or logging.
    if (uri.scheme == "builtin") return offer(m_builtinLoaders, uri.path, uri, uri, options).resource;

    ResourceLoader::Result result;
    const std::string extension = uri.getExtension();
    const std::string* appended = nullptr;
    if (!extension.empty()) {
        result = offer(m_extensionLoaders, extension, uri, uri, options);
    } else {
        auto it = m_appendExtensions.find(uri.scheme);
        if (it == m_appendExtensions.end() || it->second.empty()) {
            if (!quiet) {
                dbg::print(
                    "Resources::load - Error loading '%s':  No extension on URI and manifest provides no "
                    "additional extensions to try",
                    uri.toString().c_str());
            }
            return {};
        }
        // A copy: a loader could replace the lists while we walk them.
        const std::vector<std::string> extensions = it->second;
        // Candidates are tried in list order until one is handled. For the path "ui/logo" with
        // "png" and "jpg", the loaders for "png" are offered the file "ui/logo.png"; "ui/logo.jpg"
        // follows only if none of them took it. The requested URI stays "ui/logo" throughout, so
        // the resource can be named without the extension.
        for (const auto& candidate : extensions) {
            const URI file(uri.scheme, uri.path + "." + candidate);
            result = offer(m_extensionLoaders, candidate, uri, file, options);
            if (result.handled) {
                // Points into the local copy of the list, which lives until the function returns,
                // so the log below can still read it.
                appended = &candidate;
                break;
            }
        }
        if (!quiet) {
            if (result.handled)
                dbg::print("Resources::load - '%s.%s'", uri.toString().c_str(), appended->c_str());
            else
                dbg::print("Resources::load - Unable to load '%s'", uri.toString().c_str());
        }
        return result.handled ? result.resource : nullptr;
    }
    if (!quiet) {
        if (result.handled)
            dbg::print("Resources::load - '%s'", uri.toString().c_str());
        else
            dbg::print("Resources::load - Unable to load '%s'", uri.toString().c_str());
    }
    return result.handled ? result.resource : nullptr;
}

std::shared_ptr<Resource> Resources::answerExisting(const std::shared_ptr<Resource>& existing) {
    // A URI that failed before is not tried again.
    if (NullResource::fastCast(existing.get())) return {};
    // The loader has the last word and may return something other than the stored resource.
    // Anything stored under a URI that gets past the null check therefore needs a loader pointer
    // that is not null.
    return existing->getLoader()->getExisting(*this, m_lookup, existing);
}

std::shared_ptr<Resource> Resources::findLoaded(const URI& uri) {
    auto alive = m_alive.find(UriProbe(uri));
    if (alive != m_alive.end()) return alive->second;
    if (m_dead.empty()) return {};
    auto dead = m_dead.find(UriProbe(uri));
    if (dead == m_dead.end()) return {};
    std::shared_ptr<Resource> revived = dead->second.lock();
    // The entry goes in either case. A resource that still lives moves to the alive map, and an
    // expired one is forgotten, so that load carries on to the loaders.
    m_dead.erase(dead);
    if (revived) {
        insertAlive(revived);
        dbg::print("Resources - promoting '%s' back to alive list", uri.toString().c_str());
    }
    return revived;
}

void Resources::insertAlive(const std::shared_ptr<Resource>& resource) {
    if (!resource) return;
    // The key is the resource's own URI. If it is taken, the earlier resource stays and the new
    // one joins neither the map nor a group.
    auto [it, inserted] = m_alive.try_emplace(resource->getUri(), resource);
    if (!inserted || m_groups.empty()) return;
    // Keeping these out of groups means that unloading a group neither forgets a recorded failure
    // nor drops a builtin.
    if (NullResource::exactCast(resource.get()) || resource->getUri().scheme == "builtin") return;
    // Walks from the newest group and stops at the first match, so a resource accepted by two
    // groups joins only the one added later.
    for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group) {
        if ((*group)->accepts(resource->getUri())) {
            (*group)->addResource(resource);
            return;
        }
    }
}

std::shared_ptr<Resource> Resources::loadFromData(const std::string& key, const std::any& data,
                                                  const OptionValue& option, ResourceLoader* loader) {
    const ResourceOptions options{ResourceOption{std::string(), option}};
    // Neither map is consulted here, so each call reaches a loader. A loader that wants to share
    // earlier results has to use the lookup it is given.
    if (loader) return loader->loadFromData(*this, m_lookup, key, data, options).resource;
    auto it = m_extensionLoaders.find(key);
    if (it == m_extensionLoaders.end()) return {};
    // Copied for the same reason as in offer: the loader may change the registrations while it
    // runs.
    const LoaderList list = it->second;
    for (const auto& entry : list) {
        auto result = entry.loader->loadFromData(*this, m_lookup, key, data, options);
        if (result.handled) return result.resource;
    }
    return {};
}

// ---- Unloading ----

void Resources::unloadCore(const URI& uri, long threshold, bool immediately) {
    auto it = m_alive.find(UriProbe(uri));
    if (it == m_alive.end()) return;
    // Moving takes over the map's reference without raising the count, which is now this local
    // plus any holders outside. It also keeps the resource alive until the function returns, so
    // its destructor runs after the map entry is gone.
    std::shared_ptr<Resource> resource = std::move(it->second);
    m_alive.erase(it);
    // With `immediately` set the URI is only forgotten sooner: a resource that others still hold
    // lives on, but a later load can no longer find it in the dead map.
    if (!immediately && resource.use_count() > threshold) {
        m_dead[uri] = resource;
        dbg::print("Resources:unload - '%s' will be deleted once all external references are deleted",
                   uri.toString().c_str());
    } else {
        dbg::print("Resources:unload - Deleted '%s'", uri.toString().c_str());
    }
}

void Resources::unload(const URI& uri, bool immediately) {
    // A copy: `uri` may belong to the resource that goes here.
    const URI key = uri;
    // The threshold of 1 stands for the local reference in unloadCore. One outside holder makes
    // the count 2, which sends the resource to the dead map.
    unloadCore(key, 1, immediately);
}

void Resources::unload(const std::shared_ptr<Resource>& resource, bool immediately) {
    if (!resource) return;
    const URI key = resource->getUri();
    // The caller's reference adds one, hence 2. With no other holder the count is 2 and the
    // resource is let go; one more holder makes it 3 and it goes to the dead map.
    unloadCore(key, 2, immediately);
}

void Resources::unload(const ResourceGroup& group) {
    // Unloading may destroy resources, which may change the groups; walk a copy.
    const auto members = group.getResources();
    // The locked pointer plays the part of the caller's reference, so the threshold of 2 is right
    // here as well. Members that have expired are skipped.
    for (const auto& weak : members)
        if (auto resource = weak.lock()) unload(resource, false);
}

void Resources::unload(const std::string& scheme, const std::string& pathPattern) {
    Regex pattern;
    if (!pattern.compile(pathPattern)) {
        dbg::print("Resources::unload - error compiling regex: '%s'", pattern.error());
        return;
    }
    // Released after the walk: a destructor must not reach into the map being walked.
    std::vector<std::shared_ptr<Resource>> released;
    for (auto it = m_alive.begin(); it != m_alive.end();) {
        if (it->first.uri.scheme == scheme && pattern.match(it->first.uri.path)) {
            // A count of 1 is the map's own reference, so anything higher means an outside holder.
            // The weak entry must be made before the next line moves the pointer out.
            if (it->second.use_count() > 1) m_dead[it->first] = it->second;
            released.push_back(std::move(it->second));
            it = m_alive.erase(it);
        } else {
            ++it;
        }
    }
}

void Resources::unloadUnreferencedResources() {
    std::vector<std::shared_ptr<Resource>> released;
    for (auto it = m_alive.begin(); it != m_alive.end();) {
        // Only direct holders count. If A depends on B and the map alone holds A, their counts are
        // 1 and 2, so A goes and B stays. Since `released` keeps A alive during the walk, B's
        // count does not drop until the function ends, and it takes a second call to remove B.
        if (it->second.use_count() == 1 && it->second->getUri().scheme != "builtin") {
            released.push_back(std::move(it->second));
            it = m_alive.erase(it);
        } else {
            ++it;
        }
    }
    // This runs while `released` still holds its resources, so a dead entry kept alive only by one
    // of them remains until a later call.
    std::erase_if(m_dead, [](const auto& entry) { return entry.second.expired(); });
}

// Takes builtins too, and files nothing in the dead map, so a later load makes a new object even
// if the old one is still held. The resources are released when the locals go, after both members
// have been emptied.
void Resources::unloadAll() {
    auto alive = std::move(m_alive);
    auto dead = std::move(m_dead);
    m_alive.clear();
    m_dead.clear();
}

int32_t Resources::getMemorySize() const {
    uint32_t total = 0;
    for (const auto& [uri, resource] : m_alive) total += resource->getMemorySize();
    // Unloaded resources that others still hold take up memory, so they are counted too. Resources
    // known only through the tracked list are not.
    for (const auto& [uri, weak] : m_dead)
        if (auto resource = weak.lock()) total += resource->getMemorySize();
    return static_cast<int32_t>(total);
}

// ---- Groups, tracking, deferred calls ----

void Resources::addResourceGroup(const std::shared_ptr<ResourceGroup>& group) {
    // Affects only resources entered from now on; those already alive are not sorted into the new
    // group.
    if (group) m_groups.push_back(group);
}

void Resources::removeResourceGroup(const std::shared_ptr<ResourceGroup>& group) {
    if (!group) return;
    auto it = std::find(m_groups.begin(), m_groups.end(), group);
    if (it != m_groups.end()) m_groups.erase(it);
}

void Resources::track(const std::shared_ptr<Resource>& resource) { m_tracked.push_back(resource); }

void Resources::purgeTracked() {
    std::erase_if(m_tracked, [](const std::weak_ptr<Resource>& weak) { return weak.expired(); });
}

void Resources::defer(std::function<void()> call) {
    if (!call) return;
    // The destructor drops its queue unrun, so a call issued by a resource destroyed at this stage
    // has to run here or its deletion would be lost.
    if (m_shuttingDown) {
        call();
        return;
    }
    m_deferred.push_back(std::move(call));
}

void Resources::runDeferred() {
    // The running pass already picks up calls queued by the calls it runs.
    if (m_runningDeferred) return;
    m_runningDeferred = true;
    // The size is read again on each turn, which is how calls queued during the pass get run: if
    // the only call queues another, the size grows from 1 to 2 and the loop goes on to index 1.
    for (size_t i = 0; i < m_deferred.size(); ++i) {
        // Moved out before the call: a call that queues another may grow the list.
        std::function<void()> call = std::move(m_deferred[i]);
        // An exception that escaped would leave m_runningDeferred set, and every later pass would
        // return at once. The local call is destroyed at the end of each turn, so resources it
        // captured are released inside the pass, and deletions they defer still run in it.
        try {
            call();
        } catch (const std::exception& e) {
            dbg::print("Resources::runDeferred - deferred call %zu failed: '%s'", i, e.what());
        } catch (...) {
            dbg::print("Resources::runDeferred - deferred call %zu failed", i);
        }
    }
    // Each call runs once: the whole list goes, failures included.
    auto done = std::move(m_deferred);
    m_deferred.clear();
    m_runningDeferred = false;
}

}  // namespace engine
