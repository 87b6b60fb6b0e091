// Suspend and resume: every resource reachable from the maps and the tracked list,
// visited so that users come before the resources they depend on (or after, for
// resume).
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/topological_sort.hpp>
#include <iterator>
#include <utility>

#include "engine/foundation/log.h"
#include "engine/resources/resources.h"

namespace engine {

namespace {

// Process-wide rather than per manager: a resource that outlives one manager must
// not carry a pass number that the next manager hands out again.
uint32_t s_lastPass = 0;

}  // namespace

using Vertex = uint32_t;
using Graph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, boost::no_property,
                                                 boost::no_property, Vertex, Vertex>;

struct Resources::OrderScratch {
    // The collected resources in vertex order. Holding shared references for the
    // whole pass keeps every visited resource alive even when a loader's suspend
    // unloads it.
    std::vector<std::shared_ptr<Resource>> resources;
    std::vector<Resource*> stack;
    std::vector<std::pair<Vertex, Vertex>> edges;
    std::vector<Vertex> order;
    std::vector<boost::default_color_type> colors;
    // Collection index -> vertex of the sorted graph, or kIsolated.
    std::vector<Vertex> vertexOf;
    // Vertex of the sorted graph -> collection index.
    std::vector<Vertex> indexOf;

    void clear() {
        resources.clear();
        stack.clear();
        edges.clear();
        order.clear();
        vertexOf.clear();
        indexOf.clear();
    }
};

// Collection marks each resource with the pass number and its vertex, so
// membership tests need no hash map.
struct Resources::OrderPass {
    uint32_t pass;
    OrderScratch& scratch;

    bool collected(const Resource* r) const { return r->m_orderPass == pass; }

    // False when the resource is skipped or already collected.
    bool add(const std::shared_ptr<Resource>& resource) {
        if (!resource || collected(resource.get()) || NullResource::fastCast(resource.get())) return false;
        resource->m_orderPass = pass;
        resource->m_orderVertex = static_cast<Vertex>(scratch.resources.size());
        scratch.resources.push_back(resource);
        return true;
    }

    // Collects `start` and what it depends on, with one edge from each dependency to
    // its user. Skipped dependencies (marker resources) get no vertex and no edge.
    void walk(const std::shared_ptr<Resource>& start) {
        if (!add(start)) return;
        // Iterative: long chains of dependencies must not exhaust the call stack.
        auto& stack = scratch.stack;
        stack.push_back(start.get());
        while (!stack.empty()) {
            const Resource* r = stack.back();
            stack.pop_back();
            const size_t count = r->getDependencyCount();
            for (size_t i = 0; i < count; ++i) {
                const auto& dependency = r->getDependency(i);
                if (add(dependency)) stack.push_back(dependency.get());
                if (dependency && collected(dependency.get()))
                    scratch.edges.emplace_back(dependency->m_orderVertex, r->m_orderVertex);
            }
        }
    }
};

template <class Visit>
bool Resources::visitInDependencyOrder(const Visit& visit, bool dependenciesFirst) {
    // Taken for the pass: a pass started by a visitor gets buffers of its own.
    std::shared_ptr<OrderScratch> scratch = std::move(m_orderScratch);
    if (!scratch) scratch = std::make_shared<OrderScratch>();
    scratch->clear();
    struct GiveBack {
        Resources& owner;
        std::shared_ptr<OrderScratch>& scratch;
        ~GiveBack() {
            scratch->clear();
            if (!owner.m_orderScratch) owner.m_orderScratch = std::move(scratch);
        }
    } giveBack{*this, scratch};

    // Zero is what new resources hold: never a pass number.
    if (++s_lastPass == 0) ++s_lastPass;
    OrderPass pass{s_lastPass, *scratch};
    for (const auto& [uri, resource] : m_alive) pass.walk(resource);
    for (const auto& [uri, weak] : m_dead) pass.walk(weak.lock());
    for (const auto& weak : m_tracked) pass.walk(weak.lock());
    const auto& resources = scratch->resources;
    // Resources that neither depend on anything nor are depended on may go in any
    // order; most resources are such, so only the others are sorted.
    constexpr Vertex kIsolated = ~Vertex(0);
    auto& vertexOf = scratch->vertexOf;
    auto& indexOf = scratch->indexOf;
    vertexOf.assign(resources.size(), kIsolated);
    for (auto& [from, to] : scratch->edges) {
        for (Vertex* end : {&from, &to}) {
            Vertex& v = vertexOf[*end];
            if (v == kIsolated) {
                v = static_cast<Vertex>(indexOf.size());
                indexOf.push_back(*end);
            }
            *end = v;
        }
    }
    const Graph graph(boost::edges_are_unsorted_multi_pass, scratch->edges.begin(), scratch->edges.end(),
                      static_cast<Vertex>(indexOf.size()));

    // For every edge dependency -> user, the sort puts the user first.
    auto& order = scratch->order;
    order.reserve(indexOf.size());
    scratch->colors.resize(indexOf.size());
    try {
        boost::topological_sort(graph, std::back_inserter(order),
                                boost::color_map(boost::make_iterator_property_map(
                                    scratch->colors.begin(), boost::get(boost::vertex_index, graph))));
    } catch (const boost::not_a_dag& e) {
        dbg::print("Resources::forEachInDependencyOrder - %s", e.what());
        return false;
    }

    for (size_t i = 0; i < resources.size(); ++i)
        if (vertexOf[i] == kIsolated) visit(resources[i]);
    if (dependenciesFirst) {
        for (auto it = order.rbegin(); it != order.rend(); ++it) visit(resources[indexOf[*it]]);
    } else {
        for (Vertex v : order) visit(resources[indexOf[v]]);
    }
    return true;
}

bool Resources::forEachInDependencyOrder(const Visitor& visitor, bool dependenciesFirst) {
    return visitInDependencyOrder([&](const std::shared_ptr<Resource>& r) { visitor(*r); }, dependenciesFirst);
}

// The loaders get the reference the pass already holds: the same ownership a
// reference made from the resource's self reference would share, without the
// atomic lock of making one.
void Resources::suspendAll() {
    visitInDependencyOrder([this](const std::shared_ptr<Resource>& r) { suspendResource(r); }, false);
}

void Resources::resumeAll() {
    visitInDependencyOrder([this](const std::shared_ptr<Resource>& r) { resumeResource(r); }, true);
}

void Resources::suspendResource(const std::shared_ptr<Resource>& resource) {
    if (resource->m_suspended) return;
    resource->m_suspended = true;
    if (resource->m_loader) resource->m_loader->suspend(*this, m_lookup, resource);
}

void Resources::resumeResource(const std::shared_ptr<Resource>& resource) {
    if (!resource->m_suspended) return;
    resource->m_suspended = false;
    if (resource->m_loader) resource->m_loader->resume(*this, m_lookup, resource);
}

void Resources::suspendResource(Resource& resource) {
    if (!resource.m_suspended) suspendResource(resource.shared_from_this());
}

void Resources::resumeResource(Resource& resource) {
    if (resource.m_suspended) resumeResource(resource.shared_from_this());
}

}  // namespace engine
