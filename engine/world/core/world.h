#pragma once
// The entity-component world. A World is a game of the scene graph that holds game
// objects with their components, the component systems and the mapping of component
// classes to them, a processing queue, a message dispatcher and a memory pool. The
// scene graph ticks it once per frame; the world turns the frame time into fixed
// steps (30 a second by default, at most 0.2 s of frame time taken per frame) and
// then runs the per-frame ("variable") stages with the interpolation fraction, so
// systems can draw states between two steps. One fixed step runs the systems' fixed
// stages up to 94, the due processing requests, the stages up to 119, the script's
// "tick", the stages up to 199 and the flush that destroys what was removed during
// the step (components first, then objects). The frame then runs the variable
// stages up to 204, the script's "variable_tick" and the stages from 205 on. The
// stages are named in stages.h.
//
// The stage lists are sorted when a system is added and only walked by a tick, so a
// system added while a walk runs (a script's "tick" adding physics) is made and
// mapped at once and takes part in the stages from after that step's flush (or
// after the variable walk). Destruction runs in a fixed order later systems rely
// on: objects (removing their components), then the removed components, then the
// systems (shutdown, in the order they were added), then the globals, the pool last.
//
// Handles of this world's objects hold a weak pointer to the world's anchor, so a
// handle that outlives its world resolves to nothing. Everything runs on the main
// thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/renderer/render_queue.h"
#include "engine/scene/game.h"
#include "engine/world/core/component.h"
#include "engine/world/core/game_object.h"
#include "engine/world/core/message.h"
#include "engine/world/core/pool.h"

namespace engine {
class RootWindow;
}

namespace engine::hydra {

class CameraComponent;
class World;

// What every system gets in initialize; lives as long as the world.
struct WorldContext {
    memory_pool* pool = nullptr;
    // Simulated seconds: advanced by exactly dt per fixed step.
    double gameTime = 0;
    // Fixed steps run so far.
    uint32_t gameFrame = 0;
    // The fixed step and its inverse.
    float dt = 1.0f / 30.0f;
    float oneOverDt = 30.0f;
};

// Per-world singletons handed out by World::getGlobal; subclasses register with
// WORLD_CLASS_IMPL and need a default constructor.
class WorldGlobal : public class_base {
    ENGINE_CLASS(WorldGlobal)
public:
    ~WorldGlobal() override = default;
};

// The systems World::created adds when the world has none of the class yet, in this
// order; each slot is filled by the system's own file at static initialisation, and
// an empty slot is skipped.
enum class DefaultSystem : uint8_t { Transform, Camera, Render, Task, Default, Count };
void setDefaultSystemClass(DefaultSystem slot, const casting::class_info* systemClass);
const casting::class_info* defaultSystemClass(DefaultSystem slot);

// The component classes World::created registers with the default system, in this
// order; filled the same way.
enum class DefaultComponentType : uint8_t { Timer, Heartbeat, LuaBehavior, Count };
void setDefaultComponentTypeClass(DefaultComponentType slot, const casting::class_info* componentClass);

// How the camera system hands the world's render strategies to the engine's render
// step; set by the camera system's file. Without it a world offers only the
// renderables of its scene-graph cameras.
using WorldRenderableCollector = void (*)(World& world, std::vector<renderer::Renderable*>& list);
void setWorldRenderableCollector(WorldRenderableCollector collector);

class World : public Game {
    ENGINE_CLASS(World)
public:
    // Numbers the class tree (first world: builds the dispatch table) and makes the
    // pool, the sorter and the counters.
    World();
    ~World() override;

    // The game's, then the object manager.
    void initialize() override;
    // The default systems and component types, then the game's.
    void created() override;
    void destroy() override;
    // Actions, then the fixed steps and the variable stages. A frame time that is not
    // a positive finite number only flushes.
    void tick(float dt) override;
    void collectRenderables(std::vector<renderer::Renderable*>& list) override;

    // The script's "tick" (world, dt).
    virtual void fixedTickHook(float dt);
    // The script's "variable_tick" (world, frameDelta, alpha).
    virtual void variableTickHook(float frameDelta, float alpha);
    // Whether the script's ticks wait: none, or the frame's script budget is spent.
    bool scriptTickWaits();
    // The script's "receiveMessage" (world, the message's table or the message);
    // false: the script sees every world message but cannot stop it. A message
    // object is lent read-only for the call: what the script keeps of it goes stale
    // when the call returns, as the sender may free it right after.
    virtual bool receiveMessageHook(Message* message);

    // Bounds of the loop, so that one frame's work stays bounded whatever a script
    // asks for. At most this much frame time is taken per frame; the rest of a longer
    // frame is dropped.
    static constexpr float kLongestFrame = 0.2f;
    // One step a millisecond. Physics, the processing queue and the script's "tick"
    // run once per step, so the rate multiplies every cost of the world; even at this
    // rate a long frame owes 200 steps, which kMaxStepsPerFrame cuts down.
    static constexpr int kMaxUpdatesPerSecond = 1000;
    // The steps a longest frame (kLongestFrame) owes at 120 steps a second, four
    // times the default rate: up to there a slow frame catches up in full; at a
    // higher rate the steps past this are dropped as the time of a frame longer than
    // kLongestFrame is, rather than running up to 200 steps in one frame.
    static constexpr uint32_t kMaxStepsPerFrame = 24;

    // Only before the first step and for 0 < n <= kMaxUpdatesPerSecond. A rate out
    // of that range is refused with one log line (scripts get an error); one set
    // after the first step changes nothing and logs one line.
    void setUpdatesPerSecond(int n);

    // The invalid handle before initialize.
    GameObjectHandle createGameObject();
    GameObjectHandle findGameObjectByLabel(const std::string& label) const;
    // Empties `out`, then fills it for a non-empty pattern.
    void findAllGameObjectsByLabelRegex(const std::string& pattern, std::vector<GameObjectHandle>& out) const;

    // The first system, in the order of addition, of the class or one below it.
    ComponentSystem* getComponentSystem(const casting::class_info& cls) const;
    template <class T>
    T* getComponentSystem() const {
        return static_cast<T*>(getComponentSystem(T::s_classInfo));
    }
    // Takes ownership: maps its classes, enters its stages, sets its world and
    // initializes it.
    void addComponentSystem(ComponentSystem* system);
    // Makes one through the class's traits unless a system of the class is there;
    // answers the system (null, with a log line, for a class that cannot be made).
    ComponentSystem* addComponentSystem(const casting::class_info& cls);
    void addComponentSystemTypeMapping(ComponentSystem* system, const casting::class_info& componentClass);
    // The system that makes components of exactly that class here; null when none does.
    ComponentSystem* getComponentSystemFor(const casting::class_info& componentClass) const;
    const std::vector<std::unique_ptr<ComponentSystem>>& getComponentSystems() const { return m_systems; }

    // A component of the class by its mapped system, with its system, owner and id
    // set; not linked into the owner. Null, with one log line per class, when no
    // system handles the class or the system makes none (an abstract class).
    Component* createComponent(const casting::class_info& cls, GameObject* owner);
    // Drops its processing request, marks it removed and keeps it for the flush.
    void removeComponent(Component* component);
    // Processed at the first step whose game time is past now + `delay`; a delay of
    // a whole number of steps is taken as reached on its last step, whatever the
    // rounding of the single-precision delay and steps (countdown.h). A NaN delay is
    // taken as 0: the next step.
    void requestProcessing(Component* component, float delay);
    // Destroys the removed components (lowest address first), then the objects
    // whose destruction was requested.
    void flush();

    // To the script's "receiveMessage", then to each system until one answers true.
    void sendMessage(Message* message);
    // To every live root object (and, with mode 1 or 2, all objects below).
    void broadcastMessageToAllGameObjects(Message* message, int mode);

    // The world's object of the class (or one below it), made on first request
    // through the class's traits; null for a class that cannot be made.
    WorldGlobal* getGlobal(const casting::class_info& cls);

    const WorldContext& getContext() const { return m_context; }
    memory_pool* getPool() const { return m_context.pool; }
    double getGameTime() const { return m_context.gameTime; }
    uint32_t getGameFrame() const { return m_context.gameFrame; }
    float getDt() const { return m_context.dt; }
    float getOneOverDt() const { return m_context.oneOverDt; }
    double getAlpha() const { return m_alpha; }
    double getAccumulator() const { return m_accumulator; }

    GameObjectManager* getObjectManager() const { return m_objects.get(); }
    MessageDispatcher& getDispatcher() { return m_dispatcher; }
    RenderQueueSorter& getRenderQueueSorter() { return *m_renderQueueSorter; }
    std::vector<RenderItem*>& getRenderScratch() { return m_renderScratch; }
    // What handles of this world keep a weak pointer to.
    const std::shared_ptr<const void>& getAnchor() const { return m_anchor; }

    size_t getPendingProcessingCount() const { return m_processingQueue.size(); }
    size_t getPendingRemovalCount() const { return m_removalSet.size(); }

private:
    struct StageEntry {
        ComponentSystem* system;
        uint32_t stage;
        uint32_t order;
    };
    struct ProcessingEntry {
        float delay;
        Component* component;
    };
    using ProcessingQueue = std::multimap<double, ProcessingEntry>;

    void enterStages(ComponentSystem* system, const std::vector<ComponentSystem::UpdateStage>& stages);
    void enterPendingStages();
    void runFixedStep();
    // The tick's work, inside the frame the tick holds.
    void tickWorld(float frameTime);
    // Walks the fixed entries from `index` while their stage is at most `lastStage`.
    size_t runFixedStages(size_t index, uint32_t lastStage, float dt);
    size_t runVariableStages(size_t index, uint32_t lastStage, float frameDelta, float alpha);
    void processDue(float dt);

    MessageDispatcher m_dispatcher;
    WorldContext m_context;
    double m_accumulator = 0;
    double m_alpha = 0;
    double m_previousAlpha = 0;
    std::vector<RenderItem*> m_renderScratch;
    std::unique_ptr<RenderQueueSorter> m_renderQueueSorter;
    std::vector<std::unique_ptr<ComponentSystem>> m_systems;
    std::unordered_map<int32_t, ComponentSystem*> m_classMap;
    std::vector<StageEntry> m_fixedStages;
    std::vector<StageEntry> m_variableStages;
    // Systems added while a walk ran, with their stages, entered after it.
    std::vector<std::pair<ComponentSystem*, std::vector<ComponentSystem::UpdateStage>>> m_pendingStages;
    bool m_walking = false;
    ProcessingQueue m_processingQueue;
    std::unordered_map<int32_t, ProcessingQueue::iterator> m_processingById;
    // The step's due entries, with the times they were due at.
    std::vector<std::pair<double, ProcessingEntry>> m_dueList;
    // Sorted by address at the flush.
    std::vector<Component*> m_removalSet;
    std::vector<Component*> m_flushing;
    IdCounter m_componentIds;
    std::unique_ptr<GameObjectManager> m_objects;
    std::vector<std::pair<WorldGlobal*, const casting::class_info*>> m_globals;
    WorldGlobal* m_cachedGlobal = nullptr;
    const casting::class_info* m_cachedGlobalClass = nullptr;
    std::unordered_set<const casting::class_info*> m_reportedClasses;
    std::shared_ptr<const void> m_anchor;
};

// The world scripts normally make: a scene-camera handle and a root window that
// takes the world's input first.
class BasicWorld : public World {
    ENGINE_CLASS(BasicWorld)
public:
    // A root window spawned as the world's child, then the world's.
    void created() override;
    // The window routes first (with the world's time factor), the game gets the rest.
    void onInputEvents(input::InputEventSet& events, float dt) override;

    void setSceneCamera(const GameObjectHandle& handle) { m_sceneCamera = handle; }
    const GameObjectHandle& getSceneCameraHandle() const { return m_sceneCamera; }
    // The camera component of the scene-camera object; null when the handle does not
    // resolve or the object has none.
    template <class T = CameraComponent>
    T* getSceneCamera() const {
        GameObject* object = m_sceneCamera.get();
        return object ? static_cast<T*>(object->getComponent(T::s_classInfo)) : nullptr;
    }
    // Null before created and once the window was deleted.
    RootWindow* getWindow() const;

private:
    GameObjectHandle m_sceneCamera;
    ActorRef m_window;
};

}  // namespace engine::hydra
