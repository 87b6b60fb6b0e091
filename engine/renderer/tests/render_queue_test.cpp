#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/device_info.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/tests/sprite_scene.h"
#include "engine/resources/mesh_resource.h"

namespace engine::renderer {
namespace {

// Writes "<name> mode=<sortMode> ids=<actor ids>" for every run it is handed,
// and a debug marker into the batch so the run's place in the stream shows.
class RunLog : public Material {
public:
    RunLog(std::string name, std::vector<std::string>* runs)
        : Material(&NullLoader::instance()), name(std::move(name)), runs(runs) {}

    std::shared_ptr<MaterialBinding> createBinding() override {
        return std::make_shared<NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch& batch, const CameraMatrices& matrices, const std::vector<RenderItem*>& items) override {
        std::string line = name + " mode=" + std::to_string(matrices.sortMode) + " ids=";
        for (const RenderItem* item : items) line += std::to_string(item->actorId) + ",";
        runs->push_back(line);
        batch.pushDebugMarker(name.c_str());
    }
    std::shared_ptr<Material> clone() override { return nullptr; }

    std::string name;
    std::vector<std::string>* runs;
};

class RenderQueueTest : public ::testing::Test {
protected:
    RenderItem* item(RunLog& material, int queue, float distance, int id) {
        RenderItem* it = pool.allocate();
        it->material = &material;
        it->queue = static_cast<uint8_t>(queue);
        it->viewDistance = distance;
        it->actorId = id;
        list.push_back(it);
        return it;
    }
    // Two materials whose addresses are in a known order.
    RunLog& low() { return *(&materials[0] < &materials[1] ? materials[0] : materials[1]); }
    RunLog& high() { return *(&materials[0] < &materials[1] ? materials[1] : materials[0]); }

    std::vector<std::string> runs;
    std::shared_ptr<RunLog> a = std::make_shared<RunLog>("a", &runs);
    std::shared_ptr<RunLog> b = std::make_shared<RunLog>("b", &runs);
    std::shared_ptr<RunLog> materials[2] = {a, b};
    RenderItemPool pool;
    std::vector<RenderItem*> list;
    CameraMatrices matrices;
    RenderBatch batch;
};

TEST_F(RenderQueueTest, QueuesRunInOrderAfterOneMatricesRecord) {
    RenderQueueSorter sorter(true);
    item(*a, 200, 1, 1);
    item(*a, 40, 1, 2);
    item(*a, 80, 1, 3);
    item(*a, 200, 5, 4);
    sorter.submit(batch, matrices, list);
    EXPECT_EQ(runs, (std::vector<std::string>{"a mode=1 ids=2,", "a mode=1 ids=3,", "a mode=2 ids=4,1,"}));
    EXPECT_EQ(formatRenderBatch(batch).substr(0, 9), "Matrices ");
    RenderStreamWalker walker(batch);
    RenderRecord record;
    int matricesRecords = 0;
    while (walker.next(record)) matricesRecords += record.opcode == 0;
    EXPECT_EQ(matricesRecords, 1);
}

TEST_F(RenderQueueTest, EmptyListWritesNothing) {
    RenderQueueSorter sorter(true);
    sorter.submit(batch, matrices, list);
    EXPECT_EQ(batch.used(), 0u);
    EXPECT_TRUE(runs.empty());
}

TEST_F(RenderQueueTest, TransparentItemsGoBackToFrontTiesByMaterialAddress) {
    RenderQueueSorter sorter(true);
    item(low(), 200, 4, 1);
    item(high(), 200, 9, 2);
    item(high(), 200, 4, 3);
    item(low(), 200, 9, 4);
    sorter.submit(batch, matrices, list);
    // 9 before 4; at equal distance the lower material address first. Consecutive
    // items of one material form one run.
    const std::string l = low().name, h = high().name;
    EXPECT_EQ(runs, (std::vector<std::string>{l + " mode=2 ids=4,", h + " mode=2 ids=2,", l + " mode=2 ids=1,",
                                              h + " mode=2 ids=3,"}));
}

TEST_F(RenderQueueTest, SolidsSortFrontToBackOrGroupByMaterialAsTheDeviceSays) {
    {
        RenderQueueSorter sorter;
        EXPECT_TRUE(sorter.sortSolids()) << "sorted unless the device says otherwise";
    }
    DeviceInfo::instance().set("opengl.solids_renderable_without_sorting", true);
    RenderQueueSorter sorter;
    ASSERT_FALSE(sorter.sortSolids());
    const float unmeasured = std::numeric_limits<float>::max();
    item(high(), 80, unmeasured, 1);
    item(low(), 80, unmeasured, 2);
    item(high(), 80, unmeasured, 3);
    item(low(), 80, unmeasured, 4);
    // Transparent queues are sorted all the same.
    item(low(), 200, 1, 5);
    item(low(), 200, 2, 6);
    sorter.submit(batch, matrices, list);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].substr(0, runs[0].find("ids")), low().name + " mode=0 ");
    EXPECT_EQ(runs[1].substr(0, runs[1].find("ids")), high().name + " mode=0 ");
    EXPECT_EQ(runs[2], low().name + " mode=2 ids=6,5,");

    runs.clear();
    list.clear();
    RenderQueueSorter sorting(true);
    item(*a, 80, 3, 1);
    item(*a, 80, 1, 2);
    item(*a, 80, 2, 3);
    sorting.submit(batch, matrices, list);
    EXPECT_EQ(runs, (std::vector<std::string>{"a mode=1 ids=2,3,1,"}));
}

TEST_F(RenderQueueTest, NanDistancesSortAsUnmeasured) {
    RenderQueueSorter sorter(true);
    for (int i = 0; i < 40; ++i) item(*a, 200, i % 3 == 0 ? NAN : static_cast<float>(i), i);
    sorter.submit(batch, matrices, list);
    ASSERT_EQ(runs.size(), 1u);
    // The 14 unmeasured items first (in any order), then 38, 37, 35, ... down to 1.
    std::vector<int> ids;
    std::stringstream text(runs[0].substr(runs[0].find("ids=") + 4));
    for (std::string id; std::getline(text, id, ',');) ids.push_back(std::stoi(id));
    ASSERT_EQ(ids.size(), 40u);
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(ids[i] % 3, 0) << i;
    for (size_t i = 15; i < 40; ++i) EXPECT_GT(ids[i - 1], ids[i]) << i;
}

TEST(RenderQueue, PoolGrowsByBlocksAndKeepsItemsForLaterPasses) {
    RenderItemPool pool;
    EXPECT_EQ(pool.itemCount(), 128u);
    EXPECT_EQ(pool.blockCount(), 4u);
    std::vector<RenderItem*> pass;
    for (int i = 0; i < 129; ++i) pass.push_back(pool.allocate());
    EXPECT_EQ(pool.itemCount(), 160u) << "the 129th item comes from a new block of 32";
    EXPECT_EQ(pass[128], pool.allItems()[128]);

    pass[5]->actorId = 9;
    pass[5]->viewDistance = 1;
    pool.spare(pass[5]);
    RenderItem* reused = pool.allocate();
    EXPECT_EQ(reused, pass[5]) << "items set aside are handed out first";
    EXPECT_EQ(reused->actorId, 0) << "and come back fresh";
    EXPECT_EQ(reused->viewDistance, std::numeric_limits<float>::max());
    EXPECT_EQ(reused->color, (Color<float>{1, 1, 1, 1}));

    pool.recycle();
    for (int i = 0; i < 129; ++i) EXPECT_EQ(pool.allocate(), pass[static_cast<size_t>(i)]);
    EXPECT_EQ(pool.itemCount(), 160u) << "a later pass reuses what the pool made";
}

TEST(RenderQueue, SteadyFramesAllocateNothing) {
    SpriteScene scene;
    RenderBatch batch;
    for (int frame = 0; frame < 3; ++frame) scene.writeFrame(batch);
    const uint32_t frameBytes = batch.used();
    const long before = bench::allocationCount();
    for (int frame = 0; frame < 100; ++frame) scene.writeFrame(batch);
    const long allocations = bench::allocationCount() - before;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(batch.used(), frameBytes);
    EXPECT_EQ(scene.material->runs, 103);
}

// Runs of one material as its drawing orders them, with NaN distances among the
// items (a script can set a NaN position): a NaN sorts as the largest distance in
// both distance modes, every item stays exactly once, and ties order by program,
// texture, mesh and actor. Forty items go past the sort's insertion threshold,
// where a broken ordering reads outside the run.
TEST(MaterialSortNaN, NaNDistancesSortAsTheFarthest) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        int32_t mode;
        bool byProgram;
    } rows[] = {{CameraMatrices::BackToFront, false},
                {CameraMatrices::BackToFront, true},
                {CameraMatrices::FrontToBack, false},
                {CameraMatrices::FrontToBack, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "mode " << row.mode << (row.byProgram ? ", by program" : ""));
        std::vector<RenderItem> storage(40);
        std::vector<RenderItem*> run;
        for (size_t i = 0; i < storage.size(); ++i) {
            storage[i].actorId = int32_t(i);
            storage[i].viewDistance = i % 3 == 0 ? nan : float((i * 7) % 11);
            run.push_back(&storage[i]);
        }
        sortMaterialRun(run, row.mode, row.byProgram);
        ASSERT_EQ(run.size(), storage.size());
        std::vector<int> seen(storage.size(), 0);
        for (const RenderItem* item : run) ++seen[size_t(item->actorId)];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(storage.size()));
        const bool farthestFirst = row.mode == CameraMatrices::BackToFront;
        for (size_t i = 1; i < run.size(); ++i) {
            const float before = sortDistance(*run[i - 1]), after = sortDistance(*run[i]);
            EXPECT_TRUE(farthestFirst ? before >= after : before <= after) << i;
            if (before == after) {
                EXPECT_LT(run[i - 1]->actorId, run[i]->actorId) << i;
            }
        }
        EXPECT_TRUE(std::isnan((farthestFirst ? run.front() : run.back())->viewDistance));
    }
}

// Ties of distance by program (shader pipeline only), then texture, mesh, actor;
// a sort mode outside the three keeps the run as given.
TEST(MaterialSortNaN, TiesAndUnknownModes) {
    std::vector<RenderItem> storage(4);
    std::vector<RenderItem*> run;
    for (size_t i = 0; i < storage.size(); ++i) {
        storage[i].actorId = int32_t(3 - i);
        storage[i].program = reinterpret_cast<GPUProgramResource*>(uintptr_t(16 * (1 + i % 2)));
        run.push_back(&storage[i]);
    }
    auto ids = [&] {
        std::string out;
        for (const RenderItem* item : run) out += std::to_string(item->actorId);
        return out;
    };
    sortMaterialRun(run, CameraMatrices::ByMaterial, false);
    EXPECT_EQ(ids(), "0123");
    sortMaterialRun(run, CameraMatrices::ByMaterial, true);
    EXPECT_EQ(ids(), "1302");
    sortMaterialRun(run, 7, true);
    EXPECT_EQ(ids(), "1302");
}

// A run already in order skips the sort; one out of order anywhere, even only at
// its last pair, is still sorted whole.
TEST(SpriteBatching, MaterialRunInOrderOrNearlySo) {
    const std::vector<std::vector<int32_t>> rows = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0, 1, 2, 3, 4, 5, 6, 7, 9, 8},
        {1, 0, 2, 3, 4, 5, 6, 7, 8, 9},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    };
    for (const int32_t mode : {CameraMatrices::BackToFront, CameraMatrices::FrontToBack, CameraMatrices::ByMaterial}) {
        for (const auto& ids : rows) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", first " << ids[0] << ", last " << ids.back());
            std::vector<RenderItem> storage(ids.size());
            std::vector<RenderItem*> run;
            for (size_t i = 0; i < ids.size(); ++i) {
                storage[i].actorId = ids[i];
                run.push_back(&storage[i]);
            }
            sortMaterialRun(run, mode, true);
            for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i]->actorId, int32_t(i));
        }
    }
}

// The run a material draws from: the caller's own vector when it is in order
// already, so a steady scene keeps no second list of its items; otherwise a copy
// in the order sortMaterialRun gives, the caller's run untouched.
TEST(BatchRunsStorage, AnOrderedRunIsDrawnFromTheCallersList) {
    struct Row {
        const char* name;
        std::vector<int32_t> ids;
        int32_t mode;
        bool copied;
    } rows[] = {
        {"in order", {0, 1, 2, 3, 4, 5}, CameraMatrices::BackToFront, false},
        {"in order by material", {0, 1, 2, 3, 4, 5}, CameraMatrices::ByMaterial, false},
        {"last pair swapped", {0, 1, 2, 3, 5, 4}, CameraMatrices::FrontToBack, true},
        {"reversed", {5, 4, 3, 2, 1, 0}, CameraMatrices::ByMaterial, true},
        {"unsorted mode", {5, 4, 3, 2, 1, 0}, 7, false},
        {"one item", {3}, CameraMatrices::BackToFront, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<RenderItem> storage(row.ids.size());
        std::vector<RenderItem*> run;
        for (size_t i = 0; i < row.ids.size(); ++i) {
            storage[i].actorId = row.ids[i];
            run.push_back(&storage[i]);
        }
        const std::vector<RenderItem*> given = run;
        const std::vector<RenderItem*>& ordered = orderedMaterialRun(run, row.mode, true);
        EXPECT_EQ(&ordered == &run, !row.copied);
        EXPECT_EQ(run, given);
        std::vector<RenderItem*> expected = run;
        sortMaterialRun(expected, row.mode, true);
        EXPECT_EQ(ordered, expected);
    }
}

// A list of one material already in drawing order is handed over as it is, split
// only by queue; one out of order anywhere is still sorted, as is one of two
// materials. A run that is the whole list is the caller's own vector, sorted in place.
TEST_F(RenderQueueTest, BatchRunsStorageOneMaterialInOrderIsHandedOverAsItIs) {
    struct Seen : RunLog {
        using RunLog::RunLog;
        void render(RenderBatch& batch, const CameraMatrices& m, const std::vector<RenderItem*>& items) override {
            lists.push_back(&items);
            RunLog::render(batch, m, items);
        }
        std::vector<const std::vector<RenderItem*>*> lists;
    };
    struct Item {
        int queue;
        float distance;
    };
    struct Row {
        const char* name;
        std::vector<Item> items;
        bool twoMaterials;
        std::vector<std::string> runs;
        bool callersList;
    } rows[] = {
        {"one queue, back to front", {{200, 9}, {200, 5}, {200, 5}, {200, 1}}, false, {"m mode=2 ids=0,1,2,3,"}, true},
        {"two queues",
         {{80, 1}, {80, 4}, {200, 3}, {200, 2}},
         false,
         {"m mode=1 ids=0,1,", "m mode=2 ids=2,3,"},
         false},
        {"last pair out of order", {{200, 9}, {200, 5}, {200, 1}, {200, 2}}, false, {"m mode=2 ids=0,1,3,2,"}, true},
        {"queues out of order", {{200, 1}, {80, 1}}, false, {"m mode=1 ids=1,", "m mode=2 ids=0,"}, false},
        {"two materials", {{200, 9}, {200, 5}}, true, {"m mode=2 ids=0,", "n mode=2 ids=1,"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runs.clear();
        list.clear();
        pool.recycle();
        Seen m("m", &runs), n("n", &runs);
        for (size_t i = 0; i < row.items.size(); ++i)
            item(row.twoMaterials && i % 2 ? n : m, row.items[i].queue, row.items[i].distance, int(i));
        RenderQueueSorter sorter(true);
        sorter.submit(batch, matrices, list);
        EXPECT_EQ(runs, row.runs);
        EXPECT_EQ(!m.lists.empty() && m.lists[0] == &list, row.callersList);
    }
}

// Keys that all share every byte (one queue, distance and material: a 2D sprite
// layer) need no counting pass and leave the scratch storage unmade; keys that
// differ still sort through it.
TEST(BatchRunsStorage, EqualKeysSortWithoutScratchStorage) {
    std::vector<KeyedItem> keys, scratch;
    for (size_t i = 0; i < 5000; ++i) keys.push_back({uint64_t{200} << 56, reinterpret_cast<RenderItem*>(i + 1)});
    sortByKey(keys, scratch);
    EXPECT_EQ(scratch.capacity(), 0u);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i].item, reinterpret_cast<RenderItem*>(i + 1));
    keys.back().key = 0;
    sortByKey(keys, scratch);
    EXPECT_EQ(keys.front().item, reinterpret_cast<RenderItem*>(5000));
    EXPECT_EQ(keys[1].item, reinterpret_cast<RenderItem*>(1));
}

class RecordFastPath : public RenderQueueTest {};

// The counting sort that large queues take, against a stable comparison sort, at
// sizes either side of where it takes over and with keys that vary in few or all bytes.
TEST_F(RecordFastPath, SortByKeyMatchesAStableSort) {
    std::mt19937_64 random(11);
    struct Shape {
        const char* name;
        uint64_t (*key)(std::mt19937_64&, size_t);
    };
    const Shape shapes[] = {
        {"all bytes", [](std::mt19937_64& r, size_t) { return static_cast<uint64_t>(r()); }},
        {"few values", [](std::mt19937_64& r, size_t) { return static_cast<uint64_t>(r() % 5) << 40; }},
        {"all equal", [](std::mt19937_64&, size_t) { return uint64_t{42}; }},
        {"descending", [](std::mt19937_64&, size_t i) { return ~static_cast<uint64_t>(i); }},
    };
    std::vector<KeyedItem> keys, scratch;
    for (const size_t n :
         {size_t{0}, size_t{1}, size_t{100}, size_t{2047}, size_t{2048}, size_t{5000}, size_t{20000}}) {
        for (const Shape& shape : shapes) {
            keys.clear();
            // The item pointers only tag the keys' original places.
            for (size_t i = 0; i < n; ++i) keys.push_back({shape.key(random, i), reinterpret_cast<RenderItem*>(i + 1)});
            std::vector<KeyedItem> expected = keys;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; });
            sortByKey(keys, scratch);
            ASSERT_EQ(keys.size(), n);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(keys[i].key, expected[i].key) << shape.name << " n=" << n << " at " << i;
                // Below the counting sort's size equal keys may come in any order.
                if (n >= 2048) {
                    ASSERT_EQ(keys[i].item, expected[i].item) << shape.name << " n=" << n << " at " << i;
                }
            }
        }
    }
}

// A queue large enough for the counting sort keeps the order the comparison sort
// gave: queue, then distance (back to front when transparent, NaN as the farthest),
// then material address; each run of one material and queue is handed over once.
TEST_F(RecordFastPath, LargeQueuesSortByQueueDistanceAndMaterial) {
    RenderQueueSorter sorter(true);
    std::mt19937 random(5);
    for (int i = 0; i < 5000; ++i) {
        const int queue = i % 3 == 0 ? 80 : 200;
        const float distance = i % 97 == 0 ? NAN : static_cast<float>(static_cast<int>(random() % 50) - 10);
        item(i % 2 ? low() : high(), queue, distance, i);
    }
    sorter.submit(batch, matrices, list);
    auto before = [&](const RenderItem* x, const RenderItem* y) {
        if (x->queue != y->queue) return x->queue < y->queue;
        const float dx = sortDistance(*x), dy = sortDistance(*y);
        if (dx != dy) return x->queue >= RenderQueueSorter::kTransparentStart ? dx > dy : dx < dy;
        return x->material < y->material;
    };
    for (size_t i = 1; i < list.size(); ++i) ASSERT_FALSE(before(list[i], list[i - 1])) << i;
    // A run per change of queue or material along the sorted list.
    size_t expectedRuns = 1;
    for (size_t i = 1; i < list.size(); ++i)
        expectedRuns += list[i]->queue != list[i - 1]->queue || list[i]->material != list[i - 1]->material;
    EXPECT_EQ(runs.size(), expectedRuns);
    EXPECT_GT(expectedRuns, 2u);
}

// A mesh that writes a draw record carrying its own tag, and counts how often it
// was asked.
class TaggedMesh : public MeshResource {
public:
    TaggedMesh(int32_t tag, bool repeat, const VertexDescription& description) : MeshResource(nullptr), tag(tag) {
        setVertexDescription(description);
        setRecordsRepeat(repeat);
    }
    void bind(RenderBatch& batch) override {
        ++binds;
        batch.pushBindIndexBuffer(static_cast<uint32_t>(tag));
        batch.pushBindVertexBuffer(static_cast<uint32_t>(tag) + 100);
    }
    void draw(RenderBatch& batch) override { batch.pushDrawElements(5, 6, 0, 2); }
    std::optional<AABB<float>> getBounds() const override { return std::nullopt; }

    int32_t tag;
    int binds = 0;
};

// The bytes of a batch, to compare two ways of writing one frame.
std::vector<uint8_t> bytesOf(const RenderBatch& batch) { return {batch.data(), batch.data() + batch.used()}; }

// A mesh whose records repeat is asked once while it is drawn again in a frame, and
// the batch holds what asking it every time would have written: across other
// records, another mesh in between, with and without the vertex description, a
// batch growing under the copy, and a reset, after which the mesh is asked again.
TEST_F(RecordFastPath, RepeatedMeshRecordsAreTheMeshsOwn) {
    TaggedMesh a(1, true, VertexDescription::VertexTexCoords);
    TaggedMesh b(2, true, VertexDescription::VertexColor);
    TaggedMesh fresh(3, false, VertexDescription::Vertex);
    struct Step {
        TaggedMesh* mesh;
        bool withDescription;
    };
    const std::vector<Step> steps = {{&a, false}, {&a, false},    {&a, true},     {&a, true}, {&b, true},
                                     {&a, true},  {&fresh, true}, {&fresh, true}, {&a, true}, {&a, true}};
    RenderBatch fast, plain;
    for (int frame = 0; frame < 2; ++frame) {
        fast.reset();
        plain.reset();
        const int before = a.binds;
        // Past the first 16 KiB: the copies after the growth read the moved buffer.
        for (int round = 0; round < 200; ++round) {
            for (const Step& step : steps) {
                const Color<float> color{float(round), 0.5f, 0.25f, 1};
                fast.pushColor(color);
                fast.pushMesh(*step.mesh, step.withDescription);
                plain.pushColor(color);
                if (step.withDescription) plain.pushVertexDescription(step.mesh->getVertexDescription());
                step.mesh->bind(plain);
                step.mesh->draw(plain);
            }
        }
        ASSERT_GT(fast.size(), RenderBatch::kInitialSize);
        ASSERT_EQ(bytesOf(fast), bytesOf(plain)) << "frame " << frame;
        // The plain side asks 7 times a round; the fast side 4 times: whenever the
        // description flag changes, after b and after fresh.
        EXPECT_EQ(a.binds - before, 200 * 7 + 200 * 4) << "frame " << frame;
    }
    // A mesh that does not repeat was asked every time on both sides.
    EXPECT_EQ(fresh.binds, 2 * 2 * 200 * 2);
}

// An item's matrix and colour written in one reservation are the two records as
// their own pushers write them, also when the reservation grows the batch.
TEST_F(RecordFastPath, MatrixAndColourInOneReservationAreTheTwoRecords) {
    RenderBatch together, apart;
    for (int i = 0; i < 300; ++i) {
        Matrix4 matrix = Matrix4::identity();
        matrix.m[3] = float(i);
        matrix.m[7] = -0.5f * float(i);
        const Color<float> color{float(i) / 300, 1, 0.25f, 0.5f};
        together.pushModelViewMatrixAndColor(matrix, color);
        apart.pushModelViewMatrix(matrix);
        apart.pushColor(color);
    }
    ASSERT_GT(together.size(), RenderBatch::kInitialSize);
    EXPECT_EQ(bytesOf(together), bytesOf(apart));
}

// The vertex description record follows every description, also one changed in
// place between two pushes, while the same description repeated is the same record.
TEST_F(RecordFastPath, VertexDescriptionRecordFollowsTheDescription) {
    VertexDescription changing = VertexDescription::VertexTexCoords;
    const std::vector<const VertexDescription*> order = {&VertexDescription::Vertex, &VertexDescription::Vertex,
                                                         &changing, &VertexDescription::VertexColor, &changing};
    RenderBatch batch;
    std::vector<render_records::SetVertexDescription> expected;
    for (int round = 0; round < 3; ++round) {
        for (const VertexDescription* description : order) {
            batch.pushVertexDescription(*description);
            expected.push_back(render_records::makeSetVertexDescription(*description));
        }
        // Moves the texture coordinates: the same object now makes another record.
        VertexDescription::Element element = changing.element(VertexDescription::SlotTexCoord);
        element.setOffset(element.offset() + 4);
        changing.setElement(VertexDescription::SlotTexCoord, element);
        changing.stride += 4;
    }
    ASSERT_EQ(batch.used(), expected.size() * sizeof(render_records::SetVertexDescription));
    EXPECT_EQ(std::memcmp(batch.data(), expected.data(), batch.used()), 0);
}

}  // namespace
}  // namespace engine::renderer
