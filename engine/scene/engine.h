#pragma once
// The Engine drives the scene layer. The shell creates one, calls initialize, sets
// the screen size, calls created, then once per display refresh update and, after
// each present, idleStep; suspend and resume follow the application's lifecycle.
// The engine owns the root of the game tree, the pending input events, the renderer
// and its batch, and ordered lists of frame callbacks through which other parts
// hook into the frame at fixed points:
//   update: deferred resource calls, phase 0, input, phase 1, tick, phases 2 and 3,
//           render, phase 4, purge of destroyed actors, phase 5;
//   idleStep: script collector steps, purge of tracked resources, phase 6.
// Every list stays in ascending priority, equal priorities in the order of adding;
// callbacks may add and remove callbacks while a list runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/math.h"
#include "engine/lua/ref.h"
#include "engine/scene/input_event.h"

class RenderBatch;
// Draws a camera's actors into the batch; made with the cameras.
class ActorRenderBatchGenerator;

namespace evt {
class Event;
}

namespace engine {

class Engine;
class Game;
class RootGame;

namespace renderer {
class Renderer;
class Renderable;
}  // namespace renderer

// Something that shows debug variables; the engine keeps the providers sorted by key.
class DebugVarsProvider {
public:
    DebugVarsProvider() = default;
    // Leaves the engine it was added to.
    virtual ~DebugVarsProvider();
    DebugVarsProvider(const DebugVarsProvider&) = delete;
    DebugVarsProvider& operator=(const DebugVarsProvider&) = delete;

    Engine* engine = nullptr;
    int32_t sortKey = 0;
};

class DebugVarsViewer {
public:
    virtual ~DebugVarsViewer() = default;
    virtual void providersChanged(const std::vector<const DebugVarsProvider*>& providers) = 0;
};

class Engine : public class_base {
    ENGINE_CLASS(Engine)
public:
    using FrameFunction = std::function<void(Engine&, float dt)>;
    using LifecycleFunction = std::function<void(Engine&)>;

    // Phases 0 to 5 run inside update, phase 6 in idleStep.
    static constexpr int kPhaseCount = 7;
    enum Phase : int { TouchPhase = 1, AudioPhase = 4, IdlePhase = 6 };

    Engine();
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Ends at once when already suspended: suspend list, renderer and batch released,
    // script "suspend", full collection, resources suspended, deferred calls.
    virtual void suspend();
    // Ends at once when not suspended: clocks restarted, resources resumed, resume
    // list, renderer and batch made again, script "resume".
    virtual void resume();
    // Working values, then script "initialize".
    virtual void initialize();
    // Class numbering, renderer and batch, "Engine_onInstallAddons", the root game,
    // script "created".
    virtual void created();
    // Script "destroy", the tree, the pending events, a full collection, the script
    // state shut down, deferred calls, renderer and batch.
    virtual void destroy();
    // Ages the pending events, hands a copy to the root game, retires them.
    virtual void onInputEvents(input::InputEventSet& events, float dt);
    // Called with the copy just before the root game gets it.
    virtual void preprocessInputEvents(input::InputEventSet& events, float dt);

    void update();
    void idleStep();
    void render();
    // Run by render once the frame is recorded, before the renderer's GL commands:
    // the view waits there for the frame before to be drawn. One at a time; a
    // removal by another owner is ignored.
    void setBeforeDraw(const void* owner, std::function<void()> hook);
    void removeBeforeDraw(const void* owner);

    void setScreenSize(const Vector2<int>& size) { screenSize = size; }
    const Vector2<int>& getScreenSize() const { return screenSize; }

    // Phase 1 (the touch phase).
    void addFrameCallback(const void* owner, FrameFunction callback, int32_t priority);
    // Any phase, 0 to 6; others are refused with a log line.
    void addFrameCallback(int phase, const void* owner, FrameFunction callback, int32_t priority);
    void addSuspendCallback(const void* owner, LifecycleFunction callback, int32_t priority);
    void addResumeCallback(const void* owner, LifecycleFunction callback, int32_t priority);
    // Removes every callback of `owner` from every list; a callback removed while its
    // list runs is not called again.
    void removeCallbacks(const void* owner);

    RootGame* getRoot() const { return root; }
    // Breadth first from the root; destroyed games and their subtrees are skipped.
    Game* findGameByLabel(const std::string& label) const;
    Game* findGameByType(const casting::class_info& type) const;
    // The same pointer when it is a live game of the tree.
    Game* findGameByAddress(const Game* game) const;

    void setLuaTable(const qvlb::Table& table) { lua = table; }
    const qvlb::Table& getLuaTable() const { return lua; }

    void setDeltaTimeCap(float cap) { deltaTimeCap = cap; }
    float getDeltaTimeCap() const { return deltaTimeCap; }
    void setLuaGcCyclesPerSecond(int32_t cycles) { luaGcCyclesPerSecond = cycles; }
    int32_t getLuaGcCyclesPerSecond() const { return luaGcCyclesPerSecond; }
    void setClearColor(const Color<float>& color);
    const Color<float>& getClearColor() const { return clearColor; }

    // Takes the event unless a different event of the same id is pending; answers
    // whether the engine owns it now (when not, the caller still does).
    bool addInputEvent(input::InputEvent* event);
    bool hasInputEvent(const input::InputEvent* event) const;
    const input::InputEventSet& getPendingInputEvents() const { return pendingInputEvents; }
    // Advances touches, deletes finished touches and one-shot events.
    void retireInputEvents();

    void addDebugVarsProvider(DebugVarsProvider* provider);
    void removeDebugVarsProvider(DebugVarsProvider* provider);
    void forceRefreshOfDebugVarsViewer();
    void setDebugVarsViewer(DebugVarsViewer* viewer);
    const std::vector<const DebugVarsProvider*>& getDebugVarsProviders() const { return debugVarsProviders; }

    // "Engine_onInstallAddons", fired by created with the engine.
    static evt::Event& getOnInstallAddonsEvent();

    bool isSuspended() const { return suspended; }
    bool isInIdleStep() const { return inIdleStep; }
    uint32_t getFrameCount() const { return frameCount; }
    renderer::Renderer* getRenderer() const { return rendererInstance.get(); }
    RenderBatch* getRenderBatch() const { return renderBatch.get(); }
    // Empty until the cameras' batch generator is installed.
    ActorRenderBatchGenerator* getActorBatchGenerator() const { return actorBatchGenerator.get(); }
    void setActorBatchGenerator(std::shared_ptr<ActorRenderBatchGenerator> generator) {
        actorBatchGenerator = std::move(generator);
    }
    const std::vector<renderer::Renderable*>& getRenderList() const { return renderList; }
    // Whether idle steps keep the automatic script collector stopped.
    bool isManualGarbageCollection() const { return manualGarbageCollection; }
    // Collector steps made by idle steps so far.
    uint64_t getGarbageCollectionSteps() const { return garbageCollectionSteps; }

    // The step a reading of the clock gives after `last`, clamped to [0, cap]; a step
    // that is not a number is 0.
    static float clampStep(double now, double last, float cap);

    // A list of frame or lifecycle callbacks (defined in engine.cpp).
    class CallbackList;

protected:
    void callLuaMethod(const char* method);

private:
    void makeRenderer();
    void collectRenderables(Game& game);
    void deletePendingInputEvents();

    float deltaTimeCap = 0;
    bool suspended = false;
    bool inIdleStep = false;
    // Seconds as the clock gives them: a float of seconds since start-up would lose
    // milliseconds after a day.
    double lastUpdateTime = 0;
    uint32_t frameCount = 0;
    RootGame* root = nullptr;
    input::InputEventSet pendingInputEvents;
    qvlb::Table lua;
    double lastIdleTime = 0;
    bool manualGarbageCollection = false;
    float garbageCollectionTime = 0;
    float purgeTime = 0;
    float purgeInterval = 0;
    Vector2<int> screenSize;
    int32_t luaGcCyclesPerSecond = 0;
    // The tree last purged, and the purge generation when it was.
    const RootGame* purgedRoot = nullptr;
    uint64_t purgedAt = 0;
    Color<float> clearColor;
    std::unique_ptr<renderer::Renderer> rendererInstance;
    std::unique_ptr<RenderBatch> renderBatch;
    std::shared_ptr<ActorRenderBatchGenerator> actorBatchGenerator;
    std::vector<renderer::Renderable*> renderList;
    const void* beforeDrawOwner = nullptr;
    std::function<void()> beforeDraw;
    std::unique_ptr<CallbackList> frameCallbacks[kPhaseCount];
    std::unique_ptr<CallbackList> suspendCallbacks;
    std::unique_ptr<CallbackList> resumeCallbacks;
    std::vector<const DebugVarsProvider*> debugVarsProviders;
    DebugVarsViewer* debugVarsViewer = nullptr;
    uint64_t garbageCollectionSteps = 0;
};

}  // namespace engine
