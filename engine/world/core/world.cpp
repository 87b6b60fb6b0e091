/*
 * Runs a game world made of component systems, their components and the game objects that own
 * them. A tick turns frame time into fixed steps, then walks the variable stages once with what is
 * left as an interpolation fraction. Each step advances the clock, walks the fixed stages with the
 * processing queue and the script's tick in between, and ends in a flush. Removal has two phases:
 * a component is first marked and listed, and its memory goes at a flush, so pointers held during
 * a step stay valid. Systems added during a walk have their stages held back until it ends. The
 * world must be initialized before created, since game objects need their manager.
 */
#include "engine/world/core/world.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/countdown.h"
#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/lua/script_pass.h"
#include "engine/ui/root_window.h"
#include "engine/world/core/stages.h"

// These use the plain class macro, so no creation record is attached here. Asking getGlobal for
// WorldGlobal itself therefore makes nothing when no global exists yet.
ENGINE_CLASS_IMPL(engine::hydra::WorldGlobal, engine::class_base)
ENGINE_CLASS_IMPL(engine::hydra::World, engine::Game)
ENGINE_CLASS_IMPL(engine::hydra::BasicWorld, engine::hydra::World)

namespace engine::hydra {

namespace {

constexpr size_t kSystemSlots = static_cast<size_t>(DefaultSystem::Count);
constexpr size_t kTypeSlots = static_cast<size_t>(DefaultComponentType::Count);
// Constant-initialised on purpose: other source files register their classes from static
// initialisers, whose order against this file is not fixed. A table filled at run time could wipe
// entries already written.
constinit std::array<const casting::class_info*, kSystemSlots> s_defaultSystems{};
constinit std::array<const casting::class_info*, kTypeSlots> s_defaultTypes{};
constinit WorldRenderableCollector s_renderableCollector = nullptr;

// The World's own numbers: the pool's first mapping and the split points of a step
// and of the variable walk (the loop's bounds are in the header).
constexpr size_t kPoolCapacity = 512000;
// The bounds are inclusive: a stage equal to one still runs in the part of the walk before the
// split.
constexpr uint32_t kLastStageBeforeProcessing = stages::kLastBeforeProcessing;
constexpr uint32_t kLastStageBeforeScriptTick = stages::kLastBeforeScriptTick;
constexpr uint32_t kLastFixedStage = stages::kLastFixed;
constexpr uint32_t kLastStageBeforeVariableTick = stages::kLastBeforeVariableTick;
constexpr uint32_t kLastStage = stages::kLast;

}  // namespace

// An out-of-range slot is ignored and a second registration replaces the first. The table is read
// when a world is created, so a later change does not reach worlds that already exist.
void setDefaultSystemClass(DefaultSystem slot, const casting::class_info* systemClass) {
    if (slot < DefaultSystem::Count) s_defaultSystems[static_cast<size_t>(slot)] = systemClass;
}

const casting::class_info* defaultSystemClass(DefaultSystem slot) {
    return slot < DefaultSystem::Count ? s_defaultSystems[static_cast<size_t>(slot)] : nullptr;
}

void setDefaultComponentTypeClass(DefaultComponentType slot, const casting::class_info* componentClass) {
    if (slot < DefaultComponentType::Count) s_defaultTypes[static_cast<size_t>(slot)] = componentClass;
}

void setWorldRenderableCollector(WorldRenderableCollector collector) { s_renderableCollector = collector; }

// --- Construction and destruction ----------------------------------------------------

World::World() : m_renderQueueSorter(std::make_unique<RenderQueueSorter>()), m_anchor(std::make_shared<int>(0)) {
    // 512000 bytes round up to two 256 KiB granules, 524288 bytes. A failure is only reported and
    // construction goes on with a null pool.
    m_context.pool = pool_create(kPoolCapacity, 1);
    if (!m_context.pool) dbg::print("World::World - the world's memory pool could not be made");
    m_classMap.reserve(100);
    m_dueList.reserve(64);
    m_renderScratch.reserve(128);
}

// The order matters: objects, then components, then the systems that destroy those components,
// then globals. The pool goes last because it unmaps its blocks without running destructors, so
// whatever lives in it must be gone by then.
World::~World() {
    // Handles stop resolving before anything goes.
    m_anchor.reset();
    // Objects first: destroying them marks their components removed.
    m_objects.reset();
    // The dispatcher holds a plain pointer to the manager just freed.
    m_dispatcher.setObjectManager(nullptr);
    // Repeats until nothing is added: destroying a component may remove others, which land in the
    // set swapped out of the walk. Unlike flush, this does not unlink components from their
    // owners, since the objects are already gone.
    while (!m_removalSet.empty()) {
        m_flushing.swap(m_removalSet);
        for (Component* component : m_flushing) {
            m_dispatcher.removeHearer(component->dispatchKey);
            component->system->destroyComponent(component);
        }
        m_flushing.clear();
    }
    m_processingQueue.clear();
    m_processingById.clear();
    for (auto& system : m_systems) {
        system->shutdown();
        system.reset();
    }
    m_systems.clear();
    m_renderQueueSorter.reset();
    for (auto& [global, cls] : m_globals) delete global;
    m_globals.clear();
    pool_destroy(m_context.pool);
    m_context.pool = nullptr;
}

void World::initialize() {
    Game::initialize();
    // The manager is made here and not in the constructor, so until this has run createGameObject
    // and the label searches give empty results.
    m_objects = std::make_unique<GameObjectManager>(this, GameObject::s_classInfo, &m_context.pool);
    m_dispatcher.setObjectManager(m_objects.get());
}

void World::created() {
    // Systems come up in slot order, and those initialised early cannot yet find the later ones.
    // The component types follow because they are handed to the DefaultComponentSystem, which must
    // exist by then; without one they are skipped.
    for (const casting::class_info* cls : s_defaultSystems)
        if (cls) addComponentSystem(*cls);
    if (auto* defaults = getComponentSystem<DefaultComponentSystem>()) {
        for (const casting::class_info* cls : s_defaultTypes)
            if (cls) defaults->addComponentType(*cls);
    }
    Game::created();
}

void World::destroy() { Game::destroy(); }

// --- Systems -------------------------------------------------------------------------

ComponentSystem* World::getComponentSystem(const casting::class_info& cls) const {
    // The first match in order of addition wins, and a system of a derived class answers for its
    // base.
    for (const auto& system : m_systems)
        if (system->getClassInfo().isKindOf(cls)) return system.get();
    return nullptr;
}

// Takes ownership of the system. Its component classes and stages are entered first; initialize
// comes last, so from inside it the system can already be found and its world pointer is set.
void World::addComponentSystem(ComponentSystem* system) {
    if (!system) return;
    m_systems.emplace_back(system);
    std::vector<const casting::class_info*> types;
    system->getHandledComponentTypes(types);
    // A class already mapped moves to the newest system. Components made before keep the system
    // stored in them.
    for (const casting::class_info* type : types)
        if (type) m_classMap[type->id] = system;
    std::vector<ComponentSystem::UpdateStage> stages;
    system->getUpdateStages(stages);
    // A walk in progress holds positions in the stage lists: the new entries wait.
    if (m_walking)
        m_pendingStages.emplace_back(system, std::move(stages));
    else
        enterStages(system, stages);
    system->world = this;
    system->initialize(&m_context);
}

ComponentSystem* World::addComponentSystem(const casting::class_info& cls) {
    // A system of this class or a derived one counts as present, so repeated calls do not add a
    // second.
    if (ComponentSystem* existing = getComponentSystem(cls)) return existing;
    const ComponentSystemTraits* traits = componentSystemTraits(cls);
    ComponentSystem* system = traits && traits->create ? traits->create() : nullptr;
    if (!system) {
        dbg::print("World::addComponentSystem - cannot make a system of class %s", cls.name ? cls.name : "?");
        return nullptr;
    }
    addComponentSystem(system);
    return system;
}

void World::addComponentSystemTypeMapping(ComponentSystem* system, const casting::class_info& componentClass) {
    if (system) m_classMap[componentClass.id] = system;
}

// Looks up the exact class id only. A derived component class needs a mapping of its own, even
// when its base has one.
ComponentSystem* World::getComponentSystemFor(const casting::class_info& componentClass) const {
    const auto it = m_classMap.find(componentClass.id);
    return it == m_classMap.end() ? nullptr : it->second;
}

// Stages up to 199 join the fixed list and higher ones the variable list; a system may have
// entries in both. The sort is stable, so entries equal in stage and order run in the order their
// systems were added.
void World::enterStages(ComponentSystem* system, const std::vector<ComponentSystem::UpdateStage>& stages) {
    for (const ComponentSystem::UpdateStage& s : stages) {
        const StageEntry entry{system, s.stage, s.order};
        (s.stage > kLastFixedStage ? m_variableStages : m_fixedStages).push_back(entry);
    }
    const auto byStage = [](const StageEntry& a, const StageEntry& b) {
        return a.stage != b.stage ? a.stage < b.stage : a.order < b.order;
    };
    std::stable_sort(m_fixedStages.begin(), m_fixedStages.end(), byStage);
    std::stable_sort(m_variableStages.begin(), m_variableStages.end(), byStage);
}

void World::enterPendingStages() {
    if (m_pendingStages.empty()) return;
    // Callers clear m_walking first. A system added during a fixed step thus takes part from the
    // next step, or from the same frame's variable walk if no step follows.
    auto pending = std::move(m_pendingStages);
    m_pendingStages.clear();
    for (const auto& [system, stages] : pending) enterStages(system, stages);
}

// --- Components ----------------------------------------------------------------------

Component* World::createComponent(const casting::class_info& cls, GameObject* owner) {
    ComponentSystem* system = getComponentSystemFor(cls);
    const char* name = cls.name ? cls.name : "?";
    if (!system) {
        // The set keeps this to one message per class, since a failing class may be asked for
        // again and again. Both failures below share it.
        if (m_reportedClasses.insert(&cls).second)
            dbg::print("World::createComponent - no component system handles %s", name);
        return nullptr;
    }
    Component* component = system->createComponent(cls);
    if (!component) {
        if (m_reportedClasses.insert(&cls).second)
            dbg::print("World::createComponent - the system of %s made none (an abstract class?)", name);
        return nullptr;
    }
    // From here the component counts as live: it has its back pointers, an id for the processing
    // queue and a hearer entry. The dispatch key is stored so that destruction takes back exactly
    // the entry added here. Linking into the owner's component list is not done here.
    component->system = system;
    component->owner = owner;
    component->id = m_componentIds.next();
    component->dispatchKey = messageDispatchClassKey(component->getClassInfo());
    m_dispatcher.addHearer(component->dispatchKey);
    return component;
}

// Only marks the component; flush or the world's destructor frees it. The queue entry goes at
// once, because it holds a raw pointer. Call it once per component: the list does not filter
// duplicates, and each entry is destroyed in turn.
void World::removeComponent(Component* component) {
    if (const auto it = m_processingById.find(component->id); it != m_processingById.end()) {
        m_processingQueue.erase(it->second);
        m_processingById.erase(it);
    }
    m_removalSet.push_back(component);
    component->removed = true;
    component->system->componentRemoved(component);
}

void World::requestProcessing(Component* component, float delay) {
    if (!component || component->removed) return;
    // A NaN time would break the queue's order: it means the next step.
    if (std::isnan(delay)) delay = 0;
    // The sum is kept in double because game time grows while steps stay small. processDue takes
    // only times strictly before now, so the slack matters: at time 1.0 with steps of 1/64 s, a
    // delay of 1/32 s lands exactly on the second step and would wait for a third if it were not
    // moved slightly earlier. A zero delay needs none, as the next step's time is already later.
    double time = static_cast<double>(delay) + m_context.gameTime;
    if (delay > 0) time -= countdownSlack(delay);
    const auto known = m_processingById.find(component->id);
    // A component has at most one entry, so a new request replaces the old one even when it is
    // later.
    if (known != m_processingById.end()) {
        // Moved to its new place in time order without a new node.
        auto node = m_processingQueue.extract(known->second);
        node.key() = time;
        node.mapped().delay = delay;
        known->second = m_processingQueue.insert(std::move(node));
        return;
    }
    // Entries with equal times keep the order in which they were inserted.
    const auto it = m_processingQueue.emplace(time, ProcessingEntry{delay, component});
    m_processingById.emplace(component->id, it);
}

void World::flush() {
    // Components removed while others are destroyed wait for the next flush.
    if (!m_removalSet.empty()) {
        // The swap leaves m_removalSet empty to collect those later removals while m_flushing is
        // walked.
        m_flushing.swap(m_removalSet);
        // Destruction follows addresses from here on, so nothing may rely on the order of removal.
        std::sort(m_flushing.begin(), m_flushing.end());
        for (Component* component : m_flushing) {
            // Unlinks from the owner's doubly linked list. With A, B, C, dropping B joins A and C;
            // dropping the only component sets both the head and the tail to null.
            if (GameObject* owner = component->owner) {
                if (component->previous)
                    component->previous->next = component->next;
                else
                    owner->components = component->next;
                if (component->next)
                    component->next->previous = component->previous;
                else
                    owner->lastComponent = component->previous;
                --owner->componentCount;
                component->owner = nullptr;
            }
            m_dispatcher.removeHearer(component->dispatchKey);
            component->system->destroyComponent(component);
        }
        m_flushing.clear();
    }
    // Objects follow the components, whose unlinking above still writes to their owners. Before
    // initialize there is no manager.
    if (m_objects) m_objects->flush();
}

// Works in two passes: due entries are first moved out of the queue, then run. Components may
// therefore request processing from inside process without disturbing the walk, and a request made
// there creates a fresh entry.
void World::processDue(float dt) {
    m_dueList.clear();
    const double now = m_context.gameTime;
    auto it = m_processingQueue.begin();
    // Strictly before now: a component that asks for a zero delay while it runs gets a time equal
    // to now and waits for the next step, so it cannot run twice in this one.
    while (it != m_processingQueue.end() && it->first < now) {
        m_dueList.emplace_back(it->first, it->second);
        // Must come before the queue erase, which frees the node this reads.
        m_processingById.erase(it->second.component->id);
        it = m_processingQueue.erase(it);
    }
    for (size_t i = 0; i < m_dueList.size(); ++i) {
        Component* component = m_dueList[i].second.component;
        // An earlier component in the list may have removed this one or destroyed its owner. The
        // pointer is still readable because freeing waits for the flush at the end of the step.
        if (component->removed || (component->owner && component->owner->isDestroyed())) continue;
        if (!lua::ScriptPass::frameCut()) {
            component->process(dt);
            continue;
        }
        // Once the frame's script budget is spent the rest wait, at the times they
        // were due: before whatever ran and came due again this step, so that they
        // run first in the next one.
        const double due = m_dueList[i].first;
        const auto known = m_processingById.find(component->id);
        // Two cases: without an entry the component is queued again at its old time; with one,
        // asked for meanwhile by a component that did run, the entry is pulled back only if it is
        // later. Either way a time already past stays due in the next step.
        if (known == m_processingById.end()) {
            m_processingById.emplace(component->id, m_processingQueue.emplace(due, m_dueList[i].second));
        } else if (known->second->first > due) {
            auto node = m_processingQueue.extract(known->second);
            node.key() = due;
            known->second = m_processingQueue.insert(std::move(node));
        }
    }
}

// --- The loop ------------------------------------------------------------------------

void World::setUpdatesPerSecond(int n) {
    if (n <= 0) {
        dbg::print("World::setUpdatesPerSecond - %d updates per second refused: the rate must be above 0", n);
        return;
    }
    if (n > kMaxUpdatesPerSecond) {
        dbg::print("World::setUpdatesPerSecond - %d updates per second refused: the limit is %d", n,
                   kMaxUpdatesPerSecond);
        return;
    }
    // The steps taken and the time they counted were at the rate in force: it stays.
    if (m_context.gameFrame != 0) {
        dbg::print(
            "World::setUpdatesPerSecond - %d updates per second ignored: the rate is fixed once the first "
            "step has run (it stays %g)",
            n, double(m_context.oneOverDt));
        return;
    }
    // For example, 50 updates per second give a step of 0.02 s. The inverse is stored from the
    // integer rather than computed from the rounded step.
    m_context.dt = 1.0f / static_cast<float>(n);
    m_context.oneOverDt = static_cast<float>(n);
}

// Runs entries from index up to and including lastStage and returns where the next part begins.
// With entries at stages 50, 75 and 150, a bound of 94 runs two and returns 2; a bound of 119 then
// runs none, and 199 runs the last. The position is held across calls, so the list must not change
// in between.
size_t World::runFixedStages(size_t index, uint32_t lastStage, float dt) {
    for (; index < m_fixedStages.size() && m_fixedStages[index].stage <= lastStage; ++index)
        m_fixedStages[index].system->fixedTick(m_fixedStages[index].stage, dt);
    return index;
}

size_t World::runVariableStages(size_t index, uint32_t lastStage, float frameDelta, float alpha) {
    for (; index < m_variableStages.size() && m_variableStages[index].stage <= lastStage; ++index)
        m_variableStages[index].system->variableTick(m_variableStages[index].stage, frameDelta, alpha);
    return index;
}

// The clock moves first, so the stages and the due check see the time at the end of the step. From
// the first step on, the nonzero frame count also fixes the update rate.
void World::runFixedStep() {
    const float dt = m_context.dt;
    m_context.gameTime += static_cast<double>(dt);
    m_context.gameFrame += 1;
    // Stays set over the due processing and the script's tick too, because index is kept across
    // both.
    m_walking = true;
    size_t index = runFixedStages(0, kLastStageBeforeProcessing, dt);
    processDue(dt);
    index = runFixedStages(index, kLastStageBeforeScriptTick, dt);
    fixedTickHook(dt);
    runFixedStages(index, kLastFixedStage, dt);
    m_walking = false;
    // Comes after the whole walk, so components and objects removed in any stage stay in memory
    // until the step is over.
    flush();
    enterPendingStages();
}

void World::tick(float frameTime) {
    // The passes over actions, tasks and timers of all the frame's steps share the
    // frame's budget (inside the game tree's tick, with the tree's).
    lua::ScriptFrame frame;
    // Kept as a separate function so that its early returns still reach the note below, while the
    // script frame is open.
    tickWorld(frameTime);
    noteWhereFrameSpent();
}

void World::tickWorld(float frameTime) {
    // Actions run even on a frame without time, and one of them may destroy the world, hence the
    // check that follows.
    runActions(frameTime);
    if (isDestroyed()) return;
    // NaN fails the comparison too.
    if (!(frameTime > 0.0f) || !std::isfinite(frameTime)) {
        // No time passes, so neither steps nor variable stages run, but what was removed is still
        // freed.
        flush();
        return;
    }
    float dt = std::min(frameTime, kLongestFrame);
    // The first frame takes exactly one step's time, however long it was. With an empty
    // accumulator one step runs, alpha is 0, and a previous alpha of 1 makes the frame delta 0.
    if (m_context.gameFrame == 0) {
        dt = m_context.dt;
        m_previousAlpha = 1.0;
    }
    const double step = static_cast<double>(m_context.dt);
    double acc = m_accumulator + static_cast<double>(dt);
    uint32_t steps = 0;
    while (acc >= step) {
        if (steps == kMaxStepsPerFrame) {
            // Dropped like the time past kLongestFrame; the fraction of a step stays.
            acc = std::fmod(acc, step);
            break;
        }
        runFixedStep();
        acc -= step;
        ++steps;
    }
    // Here acc is below one step, by the loop's condition or by the remainder, so alpha lies from
    // 0 up to but not including 1.
    m_accumulator = acc;
    m_alpha = acc / step;
    // The game time between the last drawn moment and this one. With a step of 0.02, 0.01 carried
    // over and a frame of 0.035, two steps run and 0.005 remains: 0.005 + 0.02 + 0.01 = 0.035.
    // Without a step, going from alpha 0.25 to 0.75 gives 0.01. Time dropped at the limits is left
    // out, so the delta agrees with the steps actually run.
    double frameDelta;
    if (steps > 0)
        frameDelta = step * m_alpha + step * (steps - 1) + std::clamp(step * (1.0 - m_previousAlpha), 0.0, step);
    else
        frameDelta = step * (m_alpha - m_previousAlpha);
    m_previousAlpha = m_alpha;

    const auto delta = static_cast<float>(frameDelta);
    const auto alpha = static_cast<float>(m_alpha);
    m_walking = true;
    const size_t index = runVariableStages(0, kLastStageBeforeVariableTick, delta, alpha);
    variableTickHook(delta, alpha);
    runVariableStages(index, kLastStage, delta, alpha);
    // No flush follows this walk: components removed in it wait for the next fixed step, or for a
    // frame without time.
    m_walking = false;
    enterPendingStages();
}

// --- Script callbacks ----------------------------------------------------------------

// The world's script is ticked as an actor's is: a pass of the world's script work
// (a call of it that is stopped drops the world's actions), which waits once the
// frame's budget is spent.
bool World::scriptTickWaits() { return !hasLuaTable() || lua::ScriptPass::frameCut(); }

// A tick that waits is skipped, not queued, and its dt is not added to a later call. The callback
// pushes the arguments and returns how many there are.
void World::fixedTickHook(float dt) {
    if (scriptTickWaits()) return;
    lua::ScriptPass pass(&dropActions, this);
    qvlb::callMethod(getLuaTable(), "tick", [this, dt](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        lua_pushnumber(L, dt);
        return 2;
    });
}

// Passes the world, the frame delta and the interpolation fraction, under the same rules as the
// fixed tick.
void World::variableTickHook(float frameDelta, float alpha) {
    if (scriptTickWaits()) return;
    lua::ScriptPass pass(&dropActions, this);
    qvlb::callMethod(getLuaTable(), "variable_tick", [this, frameDelta, alpha](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        lua_pushnumber(L, frameDelta);
        lua_pushnumber(L, alpha);
        return 3;
    });
}

// Always answers false: the script sees the message first but cannot stop it from reaching the
// systems. A dynamic message is passed as its own table; any other is pushed as an object, and
// only then is expire called on it afterwards.
bool World::receiveMessageHook(Message* message) {
    if (!hasLuaTable()) return false;
    auto* dynamic = DynamicMessage::exactCast(message);
    qvlb::callMethod(getLuaTable(), "receiveMessage", [this, message, dynamic](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        if (dynamic)
            dynamic->table.push(L);
        else
            qvlb::pushObject(L, static_cast<const Message*>(message), false, true);
        return 2;
    });
    if (!dynamic) qvlb::expire(message);
    return false;
}

// --- Objects, messages, globals ------------------------------------------------------

GameObjectHandle World::createGameObject() { return m_objects ? m_objects->create() : GameObjectHandle(); }

GameObjectHandle World::findGameObjectByLabel(const std::string& label) const {
    return label.empty() || !m_objects ? GameObjectHandle() : m_objects->findByLabel(label);
}

void World::findAllGameObjectsByLabelRegex(const std::string& pattern, std::vector<GameObjectHandle>& out) const {
    // Cleared before the checks, so an empty pattern gives an empty list and not the caller's old
    // entries.
    out.clear();
    if (!pattern.empty() && m_objects) m_objects->findAllByLabelRegex(pattern, out);
}

// Systems are asked in the order they were added, and the first to return true ends the delivery.
void World::sendMessage(Message* message) {
    if (!message || receiveMessageHook(message)) return;
    // By index: a system added by a receiver is offered the message too.
    for (size_t i = 0; i < m_systems.size(); ++i)
        if (m_systems[i]->receiveMessage(message)) return;
}

void World::broadcastMessageToAllGameObjects(Message* message, int mode) {
    if (!m_objects || !message) return;
    // The roots are gathered before anything is sent, so objects made by a receiver are not
    // visited. Those destroyed meanwhile are skipped.
    std::vector<GameObject*> roots;
    m_objects->getRootObjects(roots);
    for (GameObject* root : roots)
        if (!root->isDestroyed()) root->sendMessage(message, mode);
}

// Finds the global of this class or a derived one, and makes it on first use. The world owns it
// and deletes it in its destructor, after the systems. The last answer is cached to spare the
// search; a class that cannot be made gives null and leaves the cache as it was.
WorldGlobal* World::getGlobal(const casting::class_info& cls) {
    if (m_cachedGlobal && m_cachedGlobalClass->isKindOf(cls)) return m_cachedGlobal;
    WorldGlobal* found = nullptr;
    for (const auto& [global, globalClass] : m_globals) {
        if (globalClass->isKindOf(cls)) {
            found = global;
            m_cachedGlobalClass = globalClass;
            break;
        }
    }
    if (!found) {
        const WorldGlobalTraits* traits = worldGlobalTraits(cls);
        found = traits && traits->create ? traits->create() : nullptr;
        if (!found) return nullptr;
        m_globals.emplace_back(found, &cls);
        m_cachedGlobalClass = &cls;
    }
    m_cachedGlobal = found;
    return found;
}

void World::collectRenderables(std::vector<renderer::Renderable*>& list) {
    // The collector is optional, and what it adds precedes the renderables of the game tree.
    if (s_renderableCollector) s_renderableCollector(*this, list);
    Game::collectRenderables(list);
}

// --- BasicWorld ----------------------------------------------------------------------

void BasicWorld::created() {
    // The window comes before World::created, so the default systems can already reach it while
    // they initialise. If spawning fails, m_window is left unset.
    if (auto* window = ActorBase::spawnOrDelete(this, new RootWindow())) m_window = ActorRef(window);
    World::created();
}

RootWindow* BasicWorld::getWindow() const { return static_cast<RootWindow*>(m_window.get()); }

void BasicWorld::onInputEvents(input::InputEventSet& events, float dt) {
    if (isDestroyed()) return;
    // The window handles the events first and gets the time scaled by the world's factor; the game
    // tree below gets the unscaled dt.
    if (RootWindow* window = getWindow()) window->routeInputEvents(events, dt * getDeltaTimeFactor());
    Game::onInputEvents(events, dt);
}

}  // namespace engine::hydra
