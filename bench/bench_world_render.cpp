// Drawing moving sprites of a world, and the bounding-box tree, each figure beside
// its peer in the same run:
// - one frame of 1,000, 5,000 and 20,000 moving sprites: their objects moved, the
//   world's fixed step and variable stages (240 interpolation, 245 boxes, 247 tree
//   moves and refinement), collectRenderItems for one camera and the sort of the
//   world's queue sorter; against a flat loop that moves the same positions in an
//   array, fills the same render items from it and sorts them with the same sorter.
//   "per_item" is the frame's time per sprite; "leaf_depth" and "max_depth" the mean
//   and the largest depth of the moving tree's leaves, which every moved sprite's
//   reinsertion from the root walks down.
// - the tree against Box2D's dynamic tree on identical boxes (x and y; the tree's z
//   from 0 to 1) and segments: building N leaves (and erasing them), moving all of
//   them by a random step, 1,000 segment casts, and 1,000 point queries (the tree's
//   zero-length cast against a Box2D query of the point's box). Box2D widens every
//   box by its margin; the tree takes the boxes as given.
// - one frame of 20,000 static sprites with one static registration in it, against
//   the same frame without.
// The materials draw nothing, so what is timed is the world's part and the sort.
#include <benchmark/benchmark.h>

#include <box2d/b2_dynamic_tree.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_sprite_mesh.h"
#include "engine/foundation/log.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/resources.h"
#include "engine/world/core/world.h"
#include "engine/world/render/render_component_system.h"
#include "engine/world/transform/transform_component.h"

namespace bench_world_render {
namespace {

using namespace engine;
using namespace engine::hydra;

constexpr float kStep = 1.0f / 30.0f;
constexpr float kField = 1000;

// Draws nothing; its bindings carry it.
class QuietMaterial : public Material {
public:
    QuietMaterial() : Material(&NullLoader::instance()) { properties.renderQueue = 200; }
    std::shared_ptr<MaterialBinding> createBinding() override {
        return std::make_shared<NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const renderer::CameraMatrices&, const std::vector<RenderItem*>& items) override {
        benchmark::DoNotOptimize(items.data());
    }
    std::shared_ptr<Material> clone() override { return std::make_shared<QuietMaterial>(); }
};

// The sprite quad with its box.
class BoxedSprite : public bench::BenchMesh {
public:
    std::optional<AABB<float>> getBounds() const override {
        return AABB<float>{{-0.5f, -0.5f, -0.00001f}, {0.5f, 0.5f, 0.00001f}};
    }
};

class Loader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI& requested, const URI&, const ResourceOptions&) override {
        if (requested.path == "sprite") return {mesh, true};
        if (requested.path.rfind("material/", 0) == 0) return {material, true};
        return {};
    }
    std::shared_ptr<QuietMaterial> material = std::make_shared<QuietMaterial>();
    std::shared_ptr<BoxedSprite> mesh = std::make_shared<BoxedSprite>();
};

void setUpProcess() {
    static bool done = false;
    if (done) return;
    done = true;
    dbg::setEchoToStderr(false);
    static Loader s_loader;
    Resources& resources = Resources::get();
    for (const char* name : {"sprite", "material/default_transparent", "material/default_opaque"})
        resources.registerBuiltinLoader(name, &s_loader, 50);
}

CameraRenderContext camera() {
    CameraRenderContext context;
    Matrix4 view = Matrix4::identity();
    view.m[3] = -kField / 2;
    view.m[7] = -kField / 2;
    view.m[11] = -100;
    context.set(Matrix4::identity(), view, {1024, 768});
    return context;
}

// Positions that wander at a steady speed, the same for both sides.
struct Motion {
    explicit Motion(int count) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(0, kField);
        std::uniform_real_distribution<float> speed(-2, 2);
        for (int i = 0; i < count; ++i) {
            positions.push_back({place(random), place(random), place(random) * 0.01f});
            velocities.push_back({speed(random), speed(random), 0});
        }
    }
    void advance() {
        for (size_t i = 0; i < positions.size(); ++i) {
            Vector3<float>& p = positions[i];
            p = p + velocities[i];
            if (p.x < 0 || p.x > kField) velocities[i].x = -velocities[i].x;
            if (p.y < 0 || p.y > kField) velocities[i].y = -velocities[i].y;
        }
    }
    std::vector<Vector3<float>> positions;
    std::vector<Vector3<float>> velocities;
};

// The world's frame: its tick, then one camera's items collected and sorted.
struct WorldFrame {
    WorldFrame() {
        world.initialize();
        world.created();
        render = world.getComponentSystem<RenderComponentSystem>();
    }
    void operator()() {
        world.tick(kStep);
        std::vector<RenderItem*>& items = world.getRenderScratch();
        items.clear();
        render->collectRenderItems(items, context, static_cast<float>(world.getAlpha()));
        batch.reset();
        world.getRenderQueueSorter().submit(batch, context, items);
    }
    size_t drawn() { return world.getRenderScratch().size(); }

    World world;
    RenderComponentSystem* render = nullptr;
    RenderBatch batch;
    CameraRenderContext context = camera();
};

// The mean and the largest depth of the tree's leaves below its root.
std::pair<double, double> leafDepths(const AABBTree& tree) {
    std::vector<std::pair<const AABBTree::Node*, int>> stack;
    if (tree.getRoot()) stack.emplace_back(tree.getRoot(), 0);
    double sum = 0, leaves = 0, deepest = 0;
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->isLeaf()) {
            sum += depth;
            ++leaves;
            deepest = std::max(deepest, double(depth));
            continue;
        }
        stack.emplace_back(node->children[0], depth + 1);
        stack.emplace_back(node->children[1], depth + 1);
    }
    return {leaves ? sum / leaves : 0, deepest};
}

void BM_WorldSpritesFrame(benchmark::State& state) {
    setUpProcess();
    const int count = static_cast<int>(state.range(0));
    Motion motion(count);
    WorldFrame drawing;
    std::vector<TransformComponent*> transforms;
    for (int i = 0; i < count; ++i) {
        GameObject* object = drawing.world.createGameObject().get();
        object->setLayers(1);
        TransformComponent* t = object->getTransform();
        t->local.position = motion.positions[size_t(i)];
        transforms.push_back(t);
        object->addComponent<SpriteRenderComponent>();
    }
    const auto frame = [&] {
        motion.advance();
        for (size_t i = 0; i < transforms.size(); ++i) transforms[i]->local.position = motion.positions[i];
        drawing();
    };
    frame();
    frame();
    for (auto _ : state) frame();
    if (drawing.drawn() != size_t(count)) state.SkipWithError("not every sprite was drawn");
    state.counters["per_item"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const auto [mean, deepest] = leafDepths(drawing.render->getMovingTree());
    state.counters["leaf_depth"] = mean;
    state.counters["max_depth"] = deepest;
}

void BM_FlatSpritesFrame(benchmark::State& state) {
    setUpProcess();
    const int count = static_cast<int>(state.range(0));
    Motion motion(count);
    auto material = std::make_shared<QuietMaterial>();
    std::shared_ptr<MaterialBinding> binding = material->createBinding();
    BoxedSprite mesh;
    std::vector<RenderItem> storage(static_cast<size_t>(count));
    std::vector<RenderItem*> items;
    items.reserve(storage.size());
    RenderQueueSorter sorter;
    RenderBatch batch;
    CameraRenderContext context = camera();
    const Matrix4& view = context.block.view;
    const auto frame = [&] {
        motion.advance();
        items.clear();
        for (size_t i = 0; i < storage.size(); ++i) {
            RenderItem& item = storage[i];
            Matrix4 world = Matrix4::identity();
            world.m[3] = motion.positions[i].x;
            world.m[7] = motion.positions[i].y;
            world.m[11] = motion.positions[i].z;
            item.binding = binding.get();
            item.material = material.get();
            item.mesh = &mesh;
            item.color = {1, 1, 1, 1};
            item.actorId = int32_t(i);
            Matrix4::multiply(item.modelView, view, world);
            item.viewDistance = context.viewDistance(item.modelView, Vector3<float>{});
            item.queue = static_cast<uint8_t>(material->properties.renderQueue);
            items.push_back(&item);
        }
        batch.reset();
        sorter.submit(batch, context, items);
    };
    frame();
    for (auto _ : state) frame();
    state.counters["per_item"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A frame of 20,000 static sprites, with and without one static registration in
// it (a sprite hidden and shown again, a different one each frame).
void BM_StaticSpritesFrame(benchmark::State& state) {
    setUpProcess();
    constexpr int kCount = 20000;
    const bool registering = state.range(0) != 0;
    Motion motion(kCount);
    WorldFrame drawing;
    std::vector<RenderComponent*> sprites;
    for (int i = 0; i < kCount; ++i) {
        GameObject* object = drawing.world.createGameObject().get();
        object->setLayers(1);
        object->setStatic(true);
        object->getTransform()->local.position = motion.positions[size_t(i)];
        sprites.push_back(object->addComponent<SpriteRenderComponent>());
    }
    size_t next = 0;
    const auto frame = [&] {
        if (registering) {
            RenderComponent* sprite = sprites[next++ % sprites.size()];
            sprite->setHidden(true);
            sprite->setHidden(false);
        }
        drawing();
    };
    frame();
    frame();
    for (auto _ : state) frame();
    if (drawing.drawn() != size_t(kCount)) state.SkipWithError("not every sprite was drawn");
    state.counters["rebuilds"] = double(drawing.render->getStaticRebuildCount());
}

BENCHMARK(BM_WorldSpritesFrame)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticSpritesFrame)->ArgName("registering")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatSpritesFrame)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// --- The tree against Box2D's -----------------------------------------------------------

struct Boxes {
    explicit Boxes(int count) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> place(0, kField);
        std::uniform_real_distribution<float> half(0.5f, 5);
        std::uniform_real_distribution<float> step(-1.5f, 1.5f);
        for (int i = 0; i < count; ++i) {
            const float x = place(random), y = place(random), hx = half(random), hy = half(random);
            boxes.push_back({{x - hx, y - hy, 0}, {x + hx, y + hy, 1}});
            steps.push_back({step(random), step(random), 0});
        }
        for (int i = 0; i < 1000; ++i) {
            const Vector3<float> from{place(random), place(random), 0.5f};
            const Vector3<float> to{place(random) * 0.25f + from.x * 0.75f, place(random) * 0.25f + from.y * 0.75f,
                                    0.5f};
            segments.push_back({from, to});
            points.push_back({place(random), place(random), 0.5f});
        }
    }
    // Each box moves by its step; steps turn at the field's edges.
    void advance() {
        for (size_t i = 0; i < boxes.size(); ++i) {
            AABB<float>& b = boxes[i];
            if (b.min.x < 0 || b.max.x > kField) steps[i].x = -steps[i].x;
            if (b.min.y < 0 || b.max.y > kField) steps[i].y = -steps[i].y;
            b.min = b.min + steps[i];
            b.max = b.max + steps[i];
        }
    }
    std::vector<AABB<float>> boxes;
    std::vector<Vector3<float>> steps;
    std::vector<std::pair<Vector3<float>, Vector3<float>>> segments;
    std::vector<Vector3<float>> points;
};

b2AABB box2d(const AABB<float>& b) {
    b2AABB out;
    out.lowerBound.Set(b.min.x, b.min.y);
    out.upperBound.Set(b.max.x, b.max.y);
    return out;
}

void* userData(size_t i) { return reinterpret_cast<void*>(i + 1); }

std::vector<AABBTree::Node*> fill(AABBTree& tree, const Boxes& boxes) {
    std::vector<AABBTree::Node*> leaves;
    for (size_t i = 0; i < boxes.boxes.size(); ++i) leaves.push_back(tree.addLeaf(boxes.boxes[i], userData(i)));
    return leaves;
}

std::vector<int32> fill(b2DynamicTree& tree, const Boxes& boxes) {
    std::vector<int32> proxies;
    for (size_t i = 0; i < boxes.boxes.size(); ++i)
        proxies.push_back(tree.CreateProxy(box2d(boxes.boxes[i]), userData(i)));
    return proxies;
}

void BM_TreeBuild(benchmark::State& state) {
    Boxes boxes(int(state.range(0)));
    for (auto _ : state) {
        AABBTree tree;
        for (AABBTree::Node* leaf : fill(tree, boxes)) tree.eraseLeaf(leaf);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Box2DBuild(benchmark::State& state) {
    Boxes boxes(int(state.range(0)));
    for (auto _ : state) {
        b2DynamicTree tree;
        for (int32 proxy : fill(tree, boxes)) tree.DestroyProxy(proxy);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeMove(benchmark::State& state) {
    Boxes boxes(int(state.range(0)));
    AABBTree tree;
    const std::vector<AABBTree::Node*> leaves = fill(tree, boxes);
    for (auto _ : state) {
        boxes.advance();
        for (size_t i = 0; i < leaves.size(); ++i) tree.moveLeaf(leaves[i], boxes.boxes[i]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Box2DMove(benchmark::State& state) {
    Boxes boxes(int(state.range(0)));
    b2DynamicTree tree;
    const std::vector<int32> proxies = fill(tree, boxes);
    for (auto _ : state) {
        boxes.advance();
        for (size_t i = 0; i < proxies.size(); ++i)
            tree.MoveProxy(proxies[i], box2d(boxes.boxes[i]), b2Vec2(boxes.steps[i].x, boxes.steps[i].y));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Counts every proxy whose box a ray or a query meets, and goes on.
struct Counter {
    float RayCastCallback(const b2RayCastInput& input, int32) {
        ++hits;
        return input.maxFraction;
    }
    bool QueryCallback(int32) {
        ++hits;
        return true;
    }
    size_t hits = 0;
};

// Segment casts, or point queries: a segment of no length for the tree, the point's
// box for Box2D.
enum class Cast { Segments, Points };

void BM_TreeCast(benchmark::State& state, Cast cast) {
    Boxes boxes(int(state.range(0)));
    AABBTree tree;
    fill(tree, boxes);
    std::vector<AABBTree::Node*> hits;
    size_t found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < boxes.segments.size(); ++i) {
            const auto& [from, to] = boxes.segments[i];
            hits.clear();
            if (cast == Cast::Segments)
                tree.castRay(from, to, hits);
            else
                tree.castRay(boxes.points[i], boxes.points[i], hits);
            found += hits.size();
        }
    }
    state.counters["hits_per_cast"] = double(found) / double(state.iterations() * boxes.segments.size());
    state.SetItemsProcessed(state.iterations() * int64_t(boxes.segments.size()));
}

void BM_Box2DCast(benchmark::State& state, Cast cast) {
    Boxes boxes(int(state.range(0)));
    b2DynamicTree tree;
    fill(tree, boxes);
    Counter counter;
    for (auto _ : state) {
        for (size_t i = 0; i < boxes.segments.size(); ++i) {
            const auto& [from, to] = boxes.segments[i];
            if (cast == Cast::Segments) {
                b2RayCastInput input;
                input.p1.Set(from.x, from.y);
                input.p2.Set(to.x, to.y);
                input.maxFraction = 1;
                tree.RayCast(&counter, input);
            } else {
                b2AABB point;
                point.lowerBound.Set(boxes.points[i].x, boxes.points[i].y);
                point.upperBound = point.lowerBound;
                tree.Query(&counter, point);
            }
        }
    }
    state.counters["hits_per_cast"] = double(counter.hits) / double(state.iterations() * boxes.segments.size());
    state.SetItemsProcessed(state.iterations() * int64_t(boxes.segments.size()));
}

BENCHMARK(BM_TreeBuild)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(BM_Box2DBuild)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(BM_TreeMove)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(BM_Box2DMove)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK_CAPTURE(BM_TreeCast, segments, Cast::Segments)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK_CAPTURE(BM_Box2DCast, segments, Cast::Segments)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK_CAPTURE(BM_TreeCast, points, Cast::Points)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK_CAPTURE(BM_Box2DCast, points, Cast::Points)->Arg(1000)->Arg(5000)->Arg(20000);

}  // namespace
}  // namespace bench_world_render

BENCHMARK_MAIN();
