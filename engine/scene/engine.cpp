#include "engine/scene/engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

#include "engine/foundation/clock.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/scene/actor_render_batch_generator.h"
#include "engine/scene/game.h"
#include "engine/scene/script_call_private.h"

ENGINE_CLASS_IMPL(engine::Engine, engine::class_base)

namespace engine {

namespace {

// A collector setting far above any frame rate would otherwise step for ever: the
// interval vanishes below the accumulator's precision.
constexpr int kMaxCollectorStepsPerIdleStep = 1000;

// How many times the automatic collector's pace the idle step collects at.
constexpr size_t kCollectorPace = 3;

// The script heap after the last idle step's collection. The script state is
// process-wide, and so is this mark.
size_t s_scriptHeapMark = 0;

}  // namespace

// Entries live on the heap so that one stays put while it runs even when callbacks
// add to the list; a removal during a run leaves a tombstone that the run skips
// and that is swept afterwards.
class Engine::CallbackList {
public:
    struct Entry {
        const void* owner;
        FrameFunction callback;
        int32_t priority;
        bool removed = false;
    };

    void add(const void* owner, FrameFunction callback, int32_t priority) {
        auto at = std::upper_bound(entries.begin(), entries.end(), priority,
                                   [](int32_t p, const std::unique_ptr<Entry>& e) { return p < e->priority; });
        const size_t index = static_cast<size_t>(at - entries.begin());
        entries.insert(at, std::make_unique<Entry>(Entry{owner, std::move(callback), priority}));
        // An entry placed at or before the running one must not make it run twice.
        if (cursor && index <= *cursor) ++*cursor;
    }

    void removeOwner(const void* owner) {
        if (cursor) {
            for (auto& e : entries)
                if (e->owner == owner && !e->removed) {
                    e->removed = true;
                    swept = false;
                }
            return;
        }
        std::erase_if(entries, [owner](const std::unique_ptr<Entry>& e) { return e->owner == owner; });
    }

    void run(Engine& engine, float dt) {
        // Not re-entered: a callback that runs its own list again gets nothing.
        if (cursor) return;
        size_t i = 0;
        struct Guard {
            CallbackList& list;
            ~Guard() {
                list.cursor = nullptr;
                if (!list.swept) {
                    std::erase_if(list.entries, [](const std::unique_ptr<Entry>& e) { return e->removed; });
                    list.swept = true;
                }
            }
        } guard{*this};
        cursor = &i;
        // The size is read again after every call: callbacks added behind run too.
        for (; i < entries.size(); ++i) {
            Entry& e = *entries[i];
            if (!e.removed) e.callback(engine, dt);
        }
    }

    size_t size() const { return entries.size(); }

private:
    std::vector<std::unique_ptr<Entry>> entries;
    size_t* cursor = nullptr;
    bool swept = true;
};

DebugVarsProvider::~DebugVarsProvider() {
    if (engine) engine->removeDebugVarsProvider(this);
}

Engine::Engine() {
    for (auto& list : frameCallbacks) list = std::make_unique<CallbackList>();
    suspendCallbacks = std::make_unique<CallbackList>();
    resumeCallbacks = std::make_unique<CallbackList>();
}

Engine::~Engine() {
    delete root;
    root = nullptr;
    deletePendingInputEvents();
    // Providers that outlive the engine must not call back into it.
    for (const DebugVarsProvider* provider : debugVarsProviders)
        const_cast<DebugVarsProvider*>(provider)->engine = nullptr;
}

evt::Event& Engine::getOnInstallAddonsEvent() {
    static evt::Event event("Engine_onInstallAddons",
                            "Called when all engine addons should be installed into an instance of Engine");
    return event;
}

void Engine::callLuaMethod(const char* method) { callScriptMethod(lua, method, this, qvlb::classRecordOf(this)); }

void Engine::initialize() {
    suspended = false;
    deltaTimeCap = 0.04f;
    lastUpdateTime = now();
    lastIdleTime = lastUpdateTime;
    manualGarbageCollection = false;
    garbageCollectionTime = 0;
    frameCount = 0;
    root = nullptr;
    luaGcCyclesPerSecond = 50;
    clearColor = {0, 0, 0, 1};
    purgeTime = 0;
    purgeInterval = 1.0f;
    callLuaMethod("initialize");
}

void Engine::makeRenderer() {
    if (!rendererInstance) {
        rendererInstance = renderer::createRenderer();
        if (rendererInstance) rendererInstance->setClearColor(clearColor);
    }
    if (!renderBatch && rendererInstance) {
        renderBatch = rendererInstance->createRenderBatch();
        if (renderBatch) renderBatch->clearIfNothingDrawn = true;
    }
}

void Engine::created() {
    if (root) {
        dbg::print("Engine::created - ERROR - the engine was already created");
        return;
    }
    casting::class_info_metadata::instance();
    makeRenderer();
    if (!actorBatchGenerator) actorBatchGenerator = std::make_shared<ActorRenderBatchGenerator>();
    if (rendererInstance) dbg::print("Engine::created - Installed renderer '%s'", rendererInstance->getName().c_str());
    getOnInstallAddonsEvent().fire(this);
    root = new RootGame;
    root->initialize();
    root->setEngine(this);
    root->created();
    callLuaMethod("created");
}

void Engine::suspend() {
    if (suspended) return;
    suspended = true;
    suspendCallbacks->run(*this, 0);
    renderBatch.reset();
    rendererInstance.reset();
    callLuaMethod("suspend");
    lua::LuaState::instance().collectGarbage();
    Resources::get().suspendAll();
    Resources::get().runDeferred();
}

void Engine::resume() {
    if (!suspended) return;
    suspended = false;
    lastUpdateTime = now();
    lastIdleTime = lastUpdateTime;
    Resources::get().resumeAll();
    resumeCallbacks->run(*this, 0);
    makeRenderer();
    callLuaMethod("resume");
}

void Engine::destroy() {
    callLuaMethod("destroy");
    if (root) {
        root->destroy();
        delete root;
        root = nullptr;
    }
    lua = qvlb::Table();
    // Events may hold script tables: they go while the script state still exists.
    deletePendingInputEvents();
    lua::LuaState::instance().collectGarbage();
    lua::LuaState::instance().shutdown();
    Resources::get().runDeferred();
    renderBatch.reset();
    rendererInstance.reset();
}

void Engine::deletePendingInputEvents() {
    input::InputEventSet doomed;
    doomed.swap(pendingInputEvents);
    for (input::InputEvent* event : doomed) delete event;
}

float Engine::clampStep(double now, double last, float cap) {
    const float step = static_cast<float>(now - last);
    if (std::isnan(step)) return 0;
    return std::max(std::min(step, cap), 0.0f);
}

void Engine::update() {
    if (suspended || !root) return;
    // First: what the objects deleted here release joins the resources' deferred work.
    qvlb::runDeferredDestructions();
    qvlb::trimReferences(lua::LuaState::instance().state);
    Resources::get().runDeferred();
    const double time = now();
    const float dt = clampStep(time, lastUpdateTime, deltaTimeCap);
    // A reading that is not a finite number would poison every later step.
    if (std::isfinite(time)) lastUpdateTime = time;

    frameCallbacks[0]->run(*this, dt);
    onInputEvents(pendingInputEvents, dt);
    frameCallbacks[1]->run(*this, dt);
    if (root) {
        ScriptTickWalk walk(lua::LuaState::instance().state);
        tickTree(root, dt);
    }
    frameCallbacks[2]->run(*this, dt);
    frameCallbacks[3]->run(*this, dt);
    render();
    frameCallbacks[4]->run(*this, dt);
    // Most frames destroy and move nothing: the whole tree is walked only when
    // something may be there to purge. What the purge itself moves waits for the next.
    if (root && (purgeGeneration() != purgedAt || root != purgedRoot)) {
        const uint64_t at = purgeGeneration();
        purgeDestroyed(root);
        purgedAt = at;
        purgedRoot = root;
    }
    // What a runaway cut for memory held is free now: collected for the next frame.
    lua::ScriptFrame::objectsDeleted();
    frameCallbacks[5]->run(*this, dt);
    ++frameCount;
    // A burst of one report over the frame's scripts ends with it: its count is written now.
    qvlb::endReportRepeats();
}

void Engine::idleStep() {
    inIdleStep = true;
    if (renderBatch) renderBatch->reset();
    const double time = now();
    const float dt = clampStep(time, lastIdleTime, deltaTimeCap);
    if (std::isfinite(time)) lastIdleTime = time;

    lua::LuaState& state = lua::LuaState::instance();
    if (luaGcCyclesPerSecond >= 1) {
        garbageCollectionTime += dt;
        const float interval = 1.0f / static_cast<float>(luaGcCyclesPerSecond);
        int steps = 0;
        while (garbageCollectionTime > 0 && garbageCollectionTime >= interval) {
            if (++steps > kMaxCollectorStepsPerIdleStep) {
                garbageCollectionTime = 0;
                break;
            }
            state.stepGarbageCollector(0);
            ++garbageCollectionSteps;
            garbageCollectionTime -= interval;
        }
        // Steps of size 0 fall behind scripts that make garbage every frame, and
        // the heap would grow until the state's memory limit fails them: the
        // growth since the last idle step is paid off by one step sized by it.
        // At the automatic collector's pace (a step as large as the growth) a
        // cycle spans several frames and the garbage of all of them is held at
        // once; at kCollectorPace times that pace a script that makes the same
        // garbage every frame is collected about once a frame.
        const size_t heap = lua::LuaState::getMemoryInUse();
        const size_t grownKb = heap > s_scriptHeapMark ? (heap - s_scriptHeapMark) >> 10 : 0;
        if (grownKb > 0)
            state.stepGarbageCollector(static_cast<int>(std::min<size_t>(grownKb * kCollectorPace, INT_MAX)));
        s_scriptHeapMark = lua::LuaState::getMemoryInUse();
        state.stopGarbageCollector();
        manualGarbageCollection = true;
    } else if (manualGarbageCollection) {
        state.restartGarbageCollector();
        manualGarbageCollection = false;
    }

    purgeTime += dt;
    if (purgeTime >= purgeInterval) {
        Resources::get().purgeTracked();
        purgeTime = std::max(purgeTime - purgeInterval, 0.0f);
    }
    frameCallbacks[IdlePhase]->run(*this, dt);
    qvlb::endReportRepeats();
    inIdleStep = false;
}

void Engine::collectRenderables(Game& game) {
    if (!game.isHidden()) game.collectRenderables(renderList);
    if (game.getHiddenRecursive()) return;
    const auto& subGames = game.getSubGames();
    for (size_t i = 0; i < subGames.size(); ++i) collectRenderables(*subGames[i]);
}

void Engine::render() {
    renderList.clear();
    if (root) collectRenderables(*root);
    if (renderBatch) renderBatch->reset();
    std::stable_sort(renderList.begin(), renderList.end(),
                     [](const renderer::Renderable* a, const renderer::Renderable* b) {
                         const bool at = a->renderTarget != nullptr, bt = b->renderTarget != nullptr;
                         if (at != bt) return at;
                         return a->renderPriority > b->renderPriority;
                     });
    if (!renderBatch) return;
    // A screen pass is skipped when a later screen pass covers the whole screen:
    // everything before the last covering one.
    size_t lastCover = 0;
    bool anyCover = false;
    for (size_t i = renderList.size(); i-- > 0;) {
        const renderer::Renderable* r = renderList[i];
        if (!r->renderTarget && r->coversWholeScreen()) {
            lastCover = i;
            anyCover = true;
            break;
        }
    }
    for (size_t i = 0; i < renderList.size(); ++i) {
        renderer::Renderable* r = renderList[i];
        const std::shared_ptr<RenderTarget> target = r->renderTarget;
        if (target) {
            target->rendered = true;
        } else if (anyCover && i < lastCover) {
            continue;
        }
        r->render(*this, *renderBatch);
    }
    renderer::dumpRenderBatchIfRequested(*renderBatch);
    if (beforeDraw) beforeDraw();
    if (rendererInstance) rendererInstance->render(*renderBatch);
}

void Engine::setBeforeDraw(const void* owner, std::function<void()> hook) {
    beforeDrawOwner = owner;
    beforeDraw = std::move(hook);
}

void Engine::removeBeforeDraw(const void* owner) {
    if (owner != beforeDrawOwner) return;
    beforeDrawOwner = nullptr;
    beforeDraw = nullptr;
}

void Engine::setClearColor(const Color<float>& color) {
    clearColor = color;
    if (rendererInstance) rendererInstance->setClearColor(color);
}

void Engine::addFrameCallback(const void* owner, FrameFunction callback, int32_t priority) {
    addFrameCallback(TouchPhase, owner, std::move(callback), priority);
}

void Engine::addFrameCallback(int phase, const void* owner, FrameFunction callback, int32_t priority) {
    if (phase < 0 || phase >= kPhaseCount || !callback) {
        dbg::print("Engine::addFrameCallback - ERROR - refused a callback for phase %d", phase);
        return;
    }
    frameCallbacks[phase]->add(owner, std::move(callback), priority);
}

void Engine::addSuspendCallback(const void* owner, LifecycleFunction callback, int32_t priority) {
    if (!callback) return;
    suspendCallbacks->add(
        owner, [f = std::move(callback)](Engine& e, float) { f(e); }, priority);
}

void Engine::addResumeCallback(const void* owner, LifecycleFunction callback, int32_t priority) {
    if (!callback) return;
    resumeCallbacks->add(
        owner, [f = std::move(callback)](Engine& e, float) { f(e); }, priority);
}

void Engine::removeCallbacks(const void* owner) {
    for (auto& list : frameCallbacks) list->removeOwner(owner);
    suspendCallbacks->removeOwner(owner);
    resumeCallbacks->removeOwner(owner);
}

namespace {

template <class Match>
Game* findGame(RootGame* root, Match match) {
    if (!root) return nullptr;
    std::deque<Game*> queue{root};
    while (!queue.empty()) {
        Game* game = queue.front();
        queue.pop_front();
        if (game->isDestroyed()) continue;
        if (match(game)) return game;
        for (Game* sub : game->getSubGames()) queue.push_back(sub);
    }
    return nullptr;
}

}  // namespace

Game* Engine::findGameByLabel(const std::string& label) const {
    return findGame(root, [&](Game* g) { return g->getLabel() == label; });
}

Game* Engine::findGameByType(const casting::class_info& type) const {
    return findGame(root, [&](Game* g) { return g->getClassInfo().isKindOf(type); });
}

Game* Engine::findGameByAddress(const Game* game) const {
    if (!game) return nullptr;
    return findGame(root, [&](Game* g) { return g == game; });
}

bool Engine::addInputEvent(input::InputEvent* event) {
    if (!event) return false;
    auto it = pendingInputEvents.find(event);
    if (it != pendingInputEvents.end()) return *it == event;
    pendingInputEvents.insert(event);
    if (auto* located = input::NormalizedScreenLocationEvent::fastCast(event))
        located->addedLocation = located->location;
    return true;
}

bool Engine::hasInputEvent(const input::InputEvent* event) const {
    return event && pendingInputEvents.count(const_cast<input::InputEvent*>(event)) > 0;
}

void Engine::preprocessInputEvents(input::InputEventSet& events, float dt) {}

void Engine::onInputEvents(input::InputEventSet& events, float dt) {
    if (events.empty()) return;
    for (input::InputEvent* event : events) event->update(dt);
    input::InputEventSet copy;
    copy.insert(events.begin(), events.end());
    preprocessInputEvents(copy, dt);
    if (root) root->onInputEvents(copy, dt);
    retireInputEvents();
}

void Engine::retireInputEvents() {
    using namespace input;
    for (auto it = pendingInputEvents.begin(); it != pendingInputEvents.end();) {
        InputEvent* event = *it;
        bool retire = false;
        if (FrameEvent::fastCast(event)) {
            retire = true;
        } else if (TouchEvent* touch = TouchEvent::fastCast(event)) {
            switch (touch->type) {
                case TouchEvent::TouchStart: touch->type = TouchEvent::Touching; break;
                case TouchEvent::TouchEnd:
                case TouchEvent::TouchCancelled: retire = true; break;
                default: touch->lastLocation = touch->location; break;
            }
        } else if (ScrollWheelEvent::fastCast(event)) {
            retire = true;
        } else if (KeyEvent* key = KeyEvent::fastCast(event)) {
            retire = key->keyState == KeyEvent::KeyUp;
        }
        if (retire) {
            it = pendingInputEvents.erase(it);
            delete event;
        } else {
            ++it;
        }
    }
}

void Engine::addDebugVarsProvider(DebugVarsProvider* provider) {
    if (!provider) return;
    if (std::find(debugVarsProviders.begin(), debugVarsProviders.end(), provider) != debugVarsProviders.end()) return;
    debugVarsProviders.push_back(provider);
    provider->engine = this;
    std::stable_sort(debugVarsProviders.begin(), debugVarsProviders.end(),
                     [](const DebugVarsProvider* a, const DebugVarsProvider* b) { return a->sortKey < b->sortKey; });
    if (debugVarsViewer) debugVarsViewer->providersChanged(debugVarsProviders);
}

void Engine::removeDebugVarsProvider(DebugVarsProvider* provider) {
    auto it = std::find(debugVarsProviders.begin(), debugVarsProviders.end(), provider);
    if (it == debugVarsProviders.end()) return;
    debugVarsProviders.erase(it);
    // A provider that outlives this engine must not call back into it.
    provider->engine = nullptr;
    if (debugVarsViewer) debugVarsViewer->providersChanged(debugVarsProviders);
}

void Engine::forceRefreshOfDebugVarsViewer() {
    if (debugVarsViewer) debugVarsViewer->providersChanged(debugVarsProviders);
}

void Engine::setDebugVarsViewer(DebugVarsViewer* viewer) {
    debugVarsViewer = viewer;
    if (debugVarsViewer) debugVarsViewer->providersChanged(debugVarsProviders);
}

}  // namespace engine
