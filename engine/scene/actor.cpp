#include "engine/scene/actor.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/keep_in_order.h"
#include "engine/foundation/log.h"
#include "engine/foundation/nesting.h"
#include "engine/images/texture_animation.h"
#include "engine/lua/binding.h"
#include "engine/lua/script_pass.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/scene/action.h"
#include "engine/scene/game.h"
#include "engine/scene/script_call_private.h"
#include "engine/scene/tick_walk_private.h"

ENGINE_CLASS_IMPL(engine::ActorBase, engine::class_base)
ENGINE_CLASS_IMPL(engine::SpriteActor, engine::ActorBase)

namespace engine {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;

const URI& spriteMeshUri() {
    static const URI s_uri("builtin", "sprite");
    return s_uri;
}

constexpr const char* kTooDeep = "actors nest at most " ENGINE_MAX_NESTING_TEXT " levels deep";

// Whether an actor of `root`'s subtree lies more than `levels` below it. Level by
// level from a list: the trees this looks at are those too deep to recurse over.
bool reachesBelow(const ActorBase* root, uint32_t levels) {
    std::vector<const ActorBase*> level{root}, next;
    for (uint32_t below = 0; !level.empty(); ++below) {
        if (below > levels) return true;
        next.clear();
        for (const ActorBase* actor : level)
            for (const ActorBase* child : actor->getChildren())
                if (child) next.push_back(child);
        level.swap(next);
    }
    return false;
}

}  // namespace

// A sprite of a large scene is three cache lines; what few actors set lives apart.
static_assert(sizeof(SpriteActor) <= 3 * 64, "a field joined the actor's lines: see ActorBase::Extras");

ActorRef::ActorRef(ActorBase* actor) {
    if (!actor) return;
    std::shared_ptr<ActorBase*>& liveness = actor->ensureExtras().liveness;
    if (!liveness) liveness = std::make_shared<ActorBase*>(actor);
    m_cell = liveness;
}

ActorBase::Extras::Extras() = default;
ActorBase::Extras::~Extras() = default;

const std::string& ActorBase::noLabel() {
    static const std::string s_empty;
    return s_empty;
}

ActorBase::Extras& ActorBase::ensureExtras() {
    if (!extras) extras = std::make_unique<Extras>();
    return *extras;
}

void ActorBase::setLabel(const std::string& text) {
    if (extras || !text.empty()) ensureExtras().label = text;
}

IdCounter& ActorBase::idCounter() {
    static IdCounter s_counter;
    return s_counter;
}

ActorBase::ActorBase() : id(idCounter().next()) {
    ActorBase::setMaterial(builtinMaterialUri(BuiltinMaterial::Transparent));
}

ActorBase::~ActorBase() {
    if (extras && extras->liveness) *extras->liveness = nullptr;
    // Its address may come back as another actor's.
    TickWalk::treeChanged();
    TickWalk::forget(this);
    // Anyone may still hold the binding.
    if (materialBinding && materialBinding->textureSeen == &textured) materialBinding->textureSeen = nullptr;
    deleteChildren();
    for (actions::SequenceAction* root : actionRoots) delete root;
}

void ActorBase::deleteChildren() {
    if (!children.empty()) TickWalk::treeChanged();
    std::vector<ActorBase*> doomed;
    doomed.swap(children);
    for (ActorBase* child : doomed) {
        if (!child) continue;
        // Deepest first, so that no destructor runs before those of its descendants.
        child->deleteChildren();
        child->parent = nullptr;
        delete child;
    }
}

void callScriptMethod(const qvlb::Table& table, const char* method, class_base* object, qvlb::ClassRecord* record) {
    if (table.empty()) return;
    qvlb::callMethod(table, method, [object, record](lua_State* L) {
        qvlb::pushObject(L, object, record, false, false);
        return 1;
    });
}

namespace {
qvlb::MethodCaller* s_tickCaller = nullptr;
}  // namespace

ScriptTickWalk::ScriptTickWalk(lua_State* L) : m_previous(s_tickCaller) {
    if (!L) return;
    m_caller.emplace(L, "tick");
    s_tickCaller = &*m_caller;
}

ScriptTickWalk::~ScriptTickWalk() { s_tickCaller = m_previous; }

qvlb::MethodCaller* ScriptTickWalk::current() { return s_tickCaller; }

void ActorBase::callLuaMethod(const char* method) {
    callScriptMethod(luaTable, method, this, qvlb::classRecordOf(this));
}

void ActorBase::initialize() { callLuaMethod("initialize"); }

void ActorBase::created() { callLuaMethod("created"); }

namespace {
uint64_t s_purgeGeneration = 0;
// The actor whose destroy the innermost running walk over a subtree called.
ActorBase* s_destroyVisit = nullptr;
}  // namespace

uint64_t purgeGeneration() { return s_purgeGeneration; }

void ActorBase::destroy() {
    if (destroyed || destroying) return;
    destroying = true;
    callLuaMethod("destroy");
    destroyed = true;
    ++s_purgeGeneration;
    destroying = false;
    // The walk that called this goes on to the children itself.
    if (s_destroyVisit != this && !children.empty()) destroySubtree();
}

void ActorBase::destroySubtree() {
    // Each child as the recursion would reach it: by index, since a child's script
    // may spawn more children while they go, and into its own children once its
    // destroy (the class's, which runs the script) has returned. From a list, not by
    // recursion: a script's "destroy" may destroy another deep tree, and so on.
    struct Step {
        ActorBase* actor;
        size_t next;
    };
    std::vector<Step> path{{this, 0}};
    ActorBase* const outer = s_destroyVisit;
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next >= step.actor->children.size()) {
            path.pop_back();
            continue;
        }
        ActorBase* child = step.actor->children[step.next++];
        if (!child) continue;
        // A destroy already done, or under way further up, leaves the children alone.
        const bool live = !child->destroyed && !child->destroying;
        s_destroyVisit = child;
        child->destroy();
        s_destroyVisit = outer;
        if (live && child->destroyed && !child->children.empty()) path.push_back({child, 0});
    }
}

void ActorBase::setMaterial(const std::shared_ptr<Material>& newMaterial) {
    if (materialBinding && newMaterial == material) return;
    material = newMaterial;
    std::shared_ptr<MaterialBinding> old = std::move(materialBinding);
    if (material) materialBinding = material->createBinding();
    if (!materialBinding) materialBinding = std::make_shared<NullMaterialBinding>();
    const bool wasTextured = textured;
    if (materialBinding->textureSeen) {
        // A binding another owner watches: the tick looks at its slots every time.
        textured = true;
    } else {
        textured = MaterialBinding::animated(materialBinding->textures[0]) ||
                   MaterialBinding::animated(materialBinding->textures[1]);
        materialBinding->textureSeen = &textured;
    }
    if (textured && !wasTextured) TickWalk::actorWoke();
    if (old) {
        if (old->textureSeen == &textured) old->textureSeen = nullptr;
        materialBinding->setTexture(0, old->textures[0]);
        materialBinding->setTexture(1, old->textures[1]);
    }
}

void ActorBase::setMaterial(const URI& uri) {
    std::shared_ptr<Resource> loaded = Resources::get().load(uri);
    setMaterial(Material::fastCastShared(loaded));
}

void ActorBase::setLocation(const Vector3<float>& newLocation) { location = newLocation; }

void ActorBase::setScale(const Vector3<float>& newScale) { ensureExtras().scale = newScale; }

void ActorBase::setRotation(const Vector3<float>& degrees) { ensureExtras().rotation = degrees * kDegreesToRadians; }

Vector3<float> ActorBase::getRotation() const {
    return hasRotation() ? *extras->rotation * kRadiansToDegrees : Vector3<float>{};
}

std::optional<AABB<float>> ActorBase::getLocalBounds() const {
    if (!mesh) return std::nullopt;
    return mesh->getBounds();
}

Matrix4 ActorBase::getLocalTransform() const {
    Matrix4 m = Matrix4::identity();
    m.m[3] = location.x;
    m.m[7] = location.y;
    m.m[11] = location.z;
    if (!extras) return m;
    const std::optional<Vector3<float>>& rotation = extras->rotation;
    const std::optional<Vector3<float>>& scale = extras->scale;
    if (rotation) {
        if (rotation->x != 0) {
            const float c = std::cos(rotation->x), s = std::sin(rotation->x);
            Matrix4 r = Matrix4::identity();
            r.m[5] = c, r.m[6] = -s, r.m[9] = s, r.m[10] = c;
            Matrix4::multiply(m, m, r);
        }
        if (rotation->y != 0) {
            const float c = std::cos(rotation->y), s = std::sin(rotation->y);
            Matrix4 r = Matrix4::identity();
            r.m[0] = c, r.m[2] = s, r.m[8] = -s, r.m[10] = c;
            Matrix4::multiply(m, m, r);
        }
        if (rotation->z != 0) {
            const float c = std::cos(rotation->z), s = std::sin(rotation->z);
            Matrix4 r = Matrix4::identity();
            r.m[0] = c, r.m[1] = -s, r.m[4] = s, r.m[5] = c;
            Matrix4::multiply(m, m, r);
        }
    }
    if (scale) {
        // Right-multiplying by a diagonal scales the columns.
        for (int row = 0; row < 3; ++row) {
            m.m[4 * row] *= scale->x;
            m.m[4 * row + 1] *= scale->y;
            m.m[4 * row + 2] *= scale->z;
        }
    }
    return m;
}

void ActorBase::tick(float dt) {
    // Most actors of a large tree have no texture animation, action or script: their
    // tick is these three tests, with nothing saved or restored around them.
    if (hasTickParts()) tickParts(dt);
}

void ActorBase::tickParts(float dt) {
    if (textured) {
        for (const std::shared_ptr<TextureResource>& texture : materialBinding->textures)
            if (texture)
                if (TextureAnimation* animation = texture->getAnimation()) animation->update(dt);
    }
    // Once the frame's script budget is spent, the actor's actions and script wait
    // for the next frame, which runs them first.
    if (lua::ScriptPass::frameCut()) {
        dropClearedRoots();
        return;
    }
    if (luaTable.empty()) {
        if (!actionRoots.empty()) runActions(dt);
    } else {
        tickScript(dt);
    }
    noteWhereFrameSpent();
}

void ActorBase::noteWhereFrameSpent() {
    if (lua::ScriptPass::frameCut()) TickWalk::frameSpentAt(this);
}

void ActorBase::tickScript(float dt) {
    // Its actions and its script's tick are one pass of the actor's script work: a
    // call of the tick that is stopped drops the actions; the tick itself runs again
    // in the next frame, after the ticks it put off.
    lua::ScriptPass pass(&dropActions, this);
    if (!actionRoots.empty()) runActions(dt);
    if (destroyed || luaTable.empty() || lua::ScriptPass::frameCut()) return;
    auto pushArguments = [this, dt](lua_State* L) {
        qvlb::pushObject(L, this, false, false);
        lua_pushnumber(L, dt);
        return 2;
    };
    if (qvlb::MethodCaller* caller = ScriptTickWalk::current())
        caller->call(luaTable, pushArguments);
    else
        qvlb::callMethod(luaTable, "tick", pushArguments);
}

namespace {

actions::SequenceAction* makeRoot(ActorBase* actor) {
    auto* root = new actions::SequenceAction();
    root->setTarget(actor);
    root->start();
    return root;
}

}  // namespace

const char* ActorBase::actionRefusalFor(const actions::Action* action) const {
    if (!action) return nullptr;
    if (!actionRoots.empty()) return actionRoots.back()->refusalFor(action);
    return actions::ContainerAction::refusalForNewRoot(action);
}

bool ActorBase::addAction(actions::Action* action) {
    if (!action) return true;
    if (const char* reason = actionRefusalFor(action)) {
        dbg::print("ActorBase::addAction - refused on actor %d: %s", id, reason);
        return false;
    }
    if (actionRoots.empty()) {
        actionRoots.push_back(makeRoot(this));
        TickWalk::actorWoke();
    }
    action->setTarget(this);
    return actionRoots.back()->addAction(action);
}

void ActorBase::setLuaTable(const qvlb::Table& table) {
    if (luaTable.empty() && !table.empty()) TickWalk::actorWoke();
    luaTable = table;
}

bool ActorBase::hasActions() const { return !actionRoots.empty() && actionRoots.back()->getNumActions() > 0; }

void ActorBase::clearActions() {
    if (!hasActions()) return;
    clearActionsRequested = true;
    actionRoots.push_back(makeRoot(this));
}

void ActorBase::runActions(float dt) {
    if (actionRoots.empty()) return;
    // Once the frame's script budget is spent the pass waits for the next frame.
    if (destroyed || lua::ScriptPass::frameCut()) {
        dropClearedRoots();
        return;
    }
    // A call that is stopped (past its deadline, or failing for memory: zero-time
    // actions that each add two more, say) drops every action the actor holds.
    lua::ScriptPass pass(&dropActions, this);
    actions::SequenceAction* root = actionRoots.back();
    if (root->isFinished()) {
        // Every action of the finished batch went as the root moved past it; the
        // root starts over, kept for the next one.
        root->clear();
        root->start();
    } else {
        root->update(dt);
    }
    // Inside the pass: after a cut for memory, its end collects what they held.
    dropClearedRoots();
}

void ActorBase::dropClearedRoots() {
    if (!clearActionsRequested) return;
    // Roots made by clears during the update stay: only the last one runs.
    for (auto it = actionRoots.begin(); it != actionRoots.end() - 1; ++it) delete *it;
    actionRoots.erase(actionRoots.begin(), actionRoots.end() - 1);
    clearActionsRequested = false;
}

bool ActorBase::isSelfOrAncestorOf(const ActorBase* actor) const {
    for (const ActorBase* a = actor; a; a = a->parent)
        if (a == this) return true;
    return false;
}

const char* ActorBase::nestingRefusalFor(const ActorBase* newParent) const {
    if (!newParent || newParent == parent) return nullptr;
    const uint32_t at = newParent->depth + 1;
    if (at > kMaxNesting) return kTooDeep;
    // No actor of the subtree goes deeper than it stands now, within the bound. Most
    // actors placed deeper are new ones, without children.
    if (at <= depth || children.empty()) return nullptr;
    return reachesBelow(this, kMaxNesting - at) ? kTooDeep : nullptr;
}

bool ActorBase::setParent(ActorBase* newParent) {
    if (newParent == parent) return true;
    if (newParent && isSelfOrAncestorOf(newParent)) {
        dbg::print("ActorBase::setParent - refused: actor %d cannot be placed under itself or its descendant %d", id,
                   newParent->id);
        return false;
    }
    auto tooDeep = [this, newParent] {
        dbg::print("ActorBase::setParent - refused: actor %d under actor %d would nest more than %u levels deep", id,
                   newParent->id, kMaxNesting);
        return false;
    };
    if (newParent && newParent->depth + 1 > kMaxNesting) return tooDeep();
    ActorBase* const oldParent = parent;
    ActorBase** slot = nullptr;
    if (oldParent) {
        // A null store: the walk over the old parent's children may be under way.
        auto& siblings = oldParent->children;
        auto it = std::find(siblings.begin(), siblings.end(), this);
        if (it != siblings.end()) {
            slot = &*it;
            *slot = nullptr;
        }
    }
    parent = newParent;
    // Every entry of a parent's children names it as parent, so the actor is not
    // among the new parent's children yet: a search would make spawning n children
    // cost n squared.
    if (parent) parent->children.push_back(this);
    // A subtree that goes deeper is checked on the walk that renumbers it, so a move
    // costs one walk; one that goes too deep is put back as it stood, before anything
    // saw it. One that goes no deeper stays within the bound it stood in.
    if (parent && parent->depth + 1 > depth) {
        uint32_t deepest = 0;
        renumberDepths(deepest);
        if (deepest > kMaxNesting) {
            parent->children.pop_back();
            parent = oldParent;
            if (slot) *slot = this;
            renumberDepths();
            return tooDeep();
        }
    } else {
        renumberDepths();
    }
    TickWalk::treeChanged();
    ++s_purgeGeneration;
    enclosingGameChanged();
    return true;
}

void ActorBase::enclosingGameChanged() {
    // By index: a registration runs no script, but the walk stays safe if one did.
    for (size_t i = 0; i < children.size(); ++i)
        if (ActorBase* child = children[i]) child->enclosingGameChanged();
}

void ActorBase::renumberDepths() {
    depth = parent ? parent->depth + 1 : 0;
    for (ActorBase* child : children)
        if (child) child->renumberDepths();
}

void ActorBase::renumberDepths(uint32_t& deepest) {
    depth = parent ? parent->depth + 1 : 0;
    if (depth > deepest) deepest = depth;
    // Recursion is bounded: the subtree stood within the bound before the move.
    for (ActorBase* child : children)
        if (child) child->renumberDepths(deepest);
}

Game* ActorBase::findGame() const {
    for (ActorBase* a = parent; a; a = a->parent)
        if (Game* game = Game::fastCast(a)) return game;
    return nullptr;
}

RootGame* ActorBase::getRootGame() const {
    if (!parent) return nullptr;
    ActorBase* top = parent;
    while (top->parent) top = top->parent;
    return RootGame::fastCast(top);
}

Engine* ActorBase::getEngine() const {
    RootGame* root = getRootGame();
    return root ? root->getEngine() : nullptr;
}

bool ActorBase::isHidden() const {
    if (hidden) return true;
    for (const ActorBase* a = this; a; a = a->parent)
        if (a->hiddenRecursive) return true;
    return false;
}

ActorBase* ActorBase::spawn(ActorBase* parent, ActorBase* child) { return spawn(parent, child, ActorSpawnInfo()); }

ActorBase* ActorBase::spawn(ActorBase* parent, ActorBase* child, const ActorSpawnInfo& info, const char** refusal) {
    if (!child) return nullptr;
    constexpr const char* kNotPlaced = "the actor was spawned before, or the parent lies inside it";
    auto refuse = [refusal](const char* why) -> ActorBase* {
        if (refusal) *refusal = why;
        return nullptr;
    };
    if (child->spawned || child->parent) {
        dbg::print("ActorBase::spawn - refused: actor %d was already spawned", child->id);
        return refuse(kNotPlaced);
    }
    if (parent && child->isSelfOrAncestorOf(parent)) {
        dbg::print("ActorBase::spawn - refused: actor %d cannot be spawned under itself or its descendant %d",
                   child->id, parent->id);
        return refuse(kNotPlaced);
    }
    if (const char* why = child->nestingRefusalFor(parent)) {
        dbg::print("ActorBase::spawn - refused: actor %d under actor %d would nest more than %u levels deep", child->id,
                   parent->id, kMaxNesting);
        return refuse(why);
    }
    child->spawned = true;
    child->initialize();
    child->applySpawnInfo(info);
    // The script's "initialize" may have moved things; the checks above hold again.
    if (!child->setParent(parent)) {
        const bool loop = parent && child->isSelfOrAncestorOf(parent);
        return refuse(!loop && child->nestingRefusalFor(parent) ? kTooDeep : kNotPlaced);
    }
    child->created();
    return child;
}

void ActorBase::applySpawnInfo(const ActorSpawnInfo& info) {
    setLabel(info.label);
    if (!info.texture.empty()) loadTexture(URI(info.texture));
    if (!info.mesh.empty()) loadMesh(URI(info.mesh));
    if (!info.material.empty()) setMaterial(URI(info.material));
    setLocation(info.location);
    if (info.scale) setScale(*info.scale);
    if (info.rotation) setRotation(*info.rotation);
    color = info.color;
    forceColor = info.force_color;
    hidden = info.hidden;
    hiddenRecursive = info.hidden_recursive;
    deltaTimeFactor = info.delta_time_factor;
}

void ActorBase::setTexture(const std::shared_ptr<TextureResource>& texture) { setTexture(0, texture); }

void ActorBase::setTexture(int index, const std::shared_ptr<TextureResource>& texture) {
    materialBinding->setTexture(index, texture);
}

void ActorBase::loadTexture(const URI& uri, const TextureOptions& settings) {
    std::shared_ptr<Resource> loaded = Resources::get().load(uri, OptionValue(settings));
    setTexture(0, TextureResource::fastCastShared(loaded));
}

void ActorBase::loadMesh(const URI& uri) { mesh = MeshResource::fastCastShared(Resources::get().load(uri)); }

void ActorBase::setMesh(const std::shared_ptr<MeshResource>& newMesh) { mesh = newMesh; }

ActorBase* ActorBase::getLowestCommonAncestor(ActorBase* a, ActorBase* b) {
    if (!a || !b) return nullptr;
    while (a && b && a->depth > b->depth) a = a->parent;
    while (a && b && b->depth > a->depth) b = b->parent;
    while (a && b && a != b) {
        a = a->parent;
        b = b->parent;
    }
    return a && a == b ? a : nullptr;
}

namespace {

// The product of local transforms from `actor` up to, not including, `stop`;
// `translationOnly` tells whether it only translates. Local transforms and their
// products are affine, so an actor without rotation and scale only adds its
// location to the last column: the values the full product gives, at a fraction
// of the work (input routing walks these chains for every window of a tree).
Matrix4 transformUpTo(const ActorBase* actor, const ActorBase* stop, bool& translationOnly) {
    Matrix4 m = Matrix4::identity();
    translationOnly = true;
    for (const ActorBase* a = actor; a && a != stop; a = a->getParent()) {
        if (!a->hasRotation() && !a->hasScale()) {
            const Vector3<float>& location = a->getLocation();
            m.m[3] += location.x;
            m.m[7] += location.y;
            m.m[11] += location.z;
        } else {
            Matrix4::multiply(m, a->getLocalTransform(), m);
            translationOnly = false;
        }
    }
    return m;
}

Vector3<float> transformPoint(const Matrix4& m, const Vector3<float>& p) {
    const float in[4] = {p.x, p.y, p.z, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

}  // namespace

Matrix4 ActorBase::getRelativeTransform(ActorBase* from, ActorBase* to) {
    ActorBase* common = getLowestCommonAncestor(from, to);
    if (!common) return Matrix4::identity();
    bool aPlain = false, bPlain = false;
    Matrix4 a = transformUpTo(from, common, aPlain);
    if (to == common) return a;
    Matrix4 b = transformUpTo(to, common, bPlain);
    if (!bPlain) {
        Matrix4::inverse(b);
        Matrix4 result;
        Matrix4::multiply(result, b, a);
        return result;
    }
    // The inverse of a translation is its negation, and a translation applied on
    // the left of an affine matrix only adds to its last column.
    a.m[3] -= b.m[3];
    a.m[7] -= b.m[7];
    a.m[11] -= b.m[11];
    return a;
}

Vector3<float> ActorBase::getRelativeLocation(ActorBase* other) {
    if (!parent) return location;
    return transformPoint(getRelativeTransform(parent, other), location);
}

Vector3<float> ActorBase::getWorldLocation() { return getRelativeLocation(findGame()); }

void ActorBase::setWorldLocation(const Vector2<float>& p) {
    if (!parent) {
        location.x = p.x;
        location.y = p.y;
        return;
    }
    const Vector3<float> local = transformPoint(getRelativeTransform(findGame(), parent), {p.x, p.y, 0});
    location.x = local.x;
    location.y = local.y;
}

void SpriteActor::initialize() {
    ActorBase::initialize();
    size = {0, 0};
}

void SpriteActor::created() {
    ActorBase::created();
    loadMesh(spriteMeshUri());
}

std::optional<AABB<float>> SpriteActor::getLocalBounds() const {
    return AABB<float>::fromMinMax({-size.x / 2, -size.y / 2, -0.5f}, {size.x / 2, size.y / 2, 0.5f});
}

void SpriteActor::setSize(const Vector2<float>& newSize) { size = newSize; }

void purgeDestroyed(ActorBase* actor) {
    // The destroyed children and the entries moved children left leave the list in
    // one pass, which calls out to nothing; only then are the destroyed deleted, so
    // that a script a destructor reaches (a world's objects going) meets whole lists.
    // Each is let go of first: one that such a script moves elsewhere is its new
    // parent's to purge, and stays.
    std::vector<ActorBase*>& children = actor->children;
    std::vector<ActorBase*> leaving;
    const size_t dropped = keepInOrder(children, [&leaving](ActorBase* child) {
        if (child && child->destroyed) leaving.push_back(child);
        return child && !child->destroyed;
    });
    if (dropped != 0) TickWalk::treeChanged();
    for (ActorBase* child : leaving) child->parent = nullptr;
    for (ActorBase* child : leaving) {
        if (child->parent) continue;
        child->deleteChildren();
        delete child;
    }
    // By index: what the deletions ran may have added, moved or destroyed children.
    for (size_t i = 0; i < children.size(); ++i)
        if (ActorBase* child = children[i]; child && !child->destroyed) purgeDestroyed(child);
}

Vector3<float> getScaleFromMatrix(const Matrix4& m) {
    auto column = [&](int j) { return std::sqrt(m.m[j] * m.m[j] + m.m[4 + j] * m.m[4 + j] + m.m[8 + j] * m.m[8 + j]); };
    return {column(0), column(1), column(2)};
}

Vector3<float> getEulerAnglesFromMatrix(const Matrix4& m) {
    const Vector3<float> s = getScaleFromMatrix(m);
    if (s.x == 0 || s.y == 0 || s.z == 0) return {};
    auto r = [&](int i, int j) { return m.m[4 * i + j]; };
    constexpr float kHalfPi = 1.5707964f;
    // sin y; rounding can carry it just past 1, where asin has no answer.
    const float sinY = std::clamp(r(0, 2) / s.z, -1.0f, 1.0f);
    Vector3<float> out;
    if (sinY == 1 || sinY == -1) {
        // Gimbal lock: x and z turn about the same axis, so z is taken as 0 and x
        // carries the turn. Row 1 then holds (sin, cos) of x + z (y up) or of
        // -(x - z) and x - z (y down).
        out.y = sinY * kHalfPi;
        out.x = std::atan2(sinY * r(1, 0) / s.x, r(1, 1) / s.y);
        out.z = 0;
        return out;
    }
    out.y = std::asin(sinY);
    const float c = std::cos(out.y);
    out.x = std::atan2(-r(1, 2) / (s.z * c), r(2, 2) / (s.z * c));
    out.z = std::atan2(-r(0, 1) / (s.y * c), r(0, 0) / (s.x * c));
    return out;
}

}  // namespace engine
