#pragma once
// Actors are the nodes of the scene tree: every game, camera, window and sprite is
// one. An actor owns its children, carries a local transform (location, optional
// scale, optional rotation), a colour, a time factor that scales the step of its
// whole subtree, a material with its own binding, a mesh and an optional script
// table whose "initialize", "created", "destroy" and "tick" are called at those
// moments. Destroying an actor only flags it (and its subtree); the frame loop
// deletes flagged actors after rendering, so pointers held during a frame stay
// valid until its end. Scripts hold handles on actors: deleting one turns them
// stale. Native holders of an actor that may die keep an ActorRef.

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/id_counter.h"
#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_pass.h"
#include "engine/resources/option_value.h"
#include "engine/scene/scene_pool.h"

namespace engine {

class ActorBase;
class Engine;
class Game;
class Material;
class MaterialBinding;
class MeshResource;
class RootGame;
class TextureResource;
class TickWalk;

namespace actions {
class Action;
class SequenceAction;
}  // namespace actions

// The texture settings every actor load passes: automatic format, no mipmaps, no
// forced power of two.
inline constexpr TextureOptions kActorTextureLoadSettings{5, false, false};

// What a spawn applies. Empty strings leave that property alone.
struct ActorSpawnInfo {
    std::string label;
    std::string texture;
    std::string mesh;
    std::string material;
    Vector3<float> location;
    std::optional<Vector3<float>> scale;
    // Degrees.
    std::optional<Vector3<float>> rotation;
    Color<float> color{1, 1, 1, 1};
    bool force_color = false;
    float delta_time_factor = 1.0f;
    bool hidden = false;
    bool hidden_recursive = false;

    void reset() { *this = ActorSpawnInfo(); }
};

// A weak reference that reads null once the actor is deleted.
class ActorRef {
public:
    ActorRef() = default;
    explicit ActorRef(ActorBase* actor);

    ActorBase* get() const { return m_cell ? *m_cell : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::shared_ptr<ActorBase*> m_cell;
};

class alignas(64) ActorBase : public class_base {
    ENGINE_CLASS(ActorBase)
public:
    ActorBase();
    // Deletes the children still attached.
    ~ActorBase() override;
    ActorBase(const ActorBase&) = delete;
    ActorBase& operator=(const ActorBase&) = delete;

    // Actors made with new come from the scene's pool (scene_pool.h): a
    // large tree then lies on few pages, in the order it was made.
    static void* operator new(size_t bytes);
    static void* operator new(size_t bytes, std::align_val_t alignment);
    static void operator delete(void* block, size_t bytes) noexcept;
    static void operator delete(void* block, size_t bytes, std::align_val_t alignment) noexcept;

    // Script "initialize".
    virtual void initialize();
    // Script "created".
    virtual void created();
    // Once: script "destroy", the flag, then every child. The actor stays in its
    // parent until the frame's purge.
    virtual void destroy();
    // A null material gives a binding that ignores constants; textures carry over.
    virtual void setMaterial(const std::shared_ptr<Material>& material);
    virtual void setMaterial(const URI& uri);
    virtual void setLocation(const Vector3<float>& location);
    virtual void setScale(const Vector3<float>& scale);
    // Degrees.
    virtual void setRotation(const Vector3<float>& degrees);
    // The mesh's bounds, when there is a mesh.
    virtual std::optional<AABB<float>> getLocalBounds() const;
    // T · Rx · Ry · Rz · S.
    virtual Matrix4 getLocalTransform() const;
    // Texture animations, the actions, then the script's "tick".
    virtual void tick(float dt);
    // Moves the actor (a null parent detaches it). Refused, with a log line, when the
    // new parent is the actor itself or one of its descendants, or when the move
    // would put an actor of the subtree more than kMaxNesting levels below the root
    // of its tree. The outermost games and cameras of the moved subtree then register
    // with their new nearest game.
    virtual bool setParent(ActorBase* newParent);
    // The nearest ancestor that is a game, starting with the parent.
    virtual Game* findGame() const;
    // The engine of the root game above; null for an actor outside the root's tree.
    virtual Engine* getEngine() const;

    // Initialize, apply `info`, attach under `parent`, created. Null, with a log line,
    // for a null child, a child spawned before, a parent inside the child's subtree,
    // or a child whose subtree would reach more than kMaxNesting levels below the root
    // of the parent's tree; `refusal`, when given, then says why in a script's words.
    static ActorBase* spawn(ActorBase* parent, ActorBase* child, const ActorSpawnInfo& info,
                            const char** refusal = nullptr);
    static ActorBase* spawn(ActorBase* parent, ActorBase* child);
    // `child` spawned under `parent`, or deleted and null where it could not be (a
    // part an actor makes for itself, which has no use without its place).
    template <class T>
    static T* spawnOrDelete(ActorBase* parent, T* child) {
        if (spawn(parent, child)) return child;
        delete child;
        return nullptr;
    }
    // Why setParent would refuse `newParent`, a parent outside this actor's subtree,
    // for the depth it would give the subtree; null when the subtree fits there.
    const char* nestingRefusalFor(const ActorBase* newParent) const;

    void applySpawnInfo(const ActorSpawnInfo& info);

    int32_t getId() const { return id; }
    ActorBase* getParent() const { return parent; }
    // May hold null entries for children moved away during the frame.
    const std::vector<ActorBase*>& getChildren() const { return children; }
    uint32_t getDepth() const { return depth; }
    bool isDestroyed() const { return destroyed; }
    // Whether `actor` is this one or lies in its subtree.
    bool isSelfOrAncestorOf(const ActorBase* actor) const;

    const std::string& getLabel() const { return extras ? extras->label : noLabel(); }
    void setLabel(const std::string& text);
    const Vector3<float>& getLocation() const { return location; }
    // (1, 1, 1) while unset.
    Vector3<float> getScale() const { return hasScale() ? *extras->scale : Vector3<float>{1, 1, 1}; }
    bool hasScale() const { return extras && extras->scale; }
    // The stored scale; null while unset.
    const Vector3<float>* getStoredScale() const { return hasScale() ? &*extras->scale : nullptr; }
    // Degrees; (0, 0, 0) while unset.
    Vector3<float> getRotation() const;
    bool hasRotation() const { return extras && extras->rotation; }
    const Color<float>& getColor() const { return color; }
    void setColor(const Color<float>& c) { color = c; }
    bool getForceColor() const { return forceColor; }
    void setForceColor(bool on) { forceColor = on; }
    bool getHidden() const { return hidden; }
    void setHidden(bool on) { hidden = on; }
    bool getHiddenRecursive() const { return hiddenRecursive; }
    void setHiddenRecursive(bool on) { hiddenRecursive = on; }
    // Hidden itself, or hidden_recursive on itself or an ancestor.
    bool isHidden() const;
    float getDeltaTimeFactor() const { return deltaTimeFactor; }
    void setDeltaTimeFactor(float factor) { deltaTimeFactor = factor; }
    bool getRenderableOnlyIfCameraTargetNode() const { return renderableOnlyIfCameraTargetNode; }
    void setRenderableOnlyIfCameraTargetNode(bool on) { renderableOnlyIfCameraTargetNode = on; }
    bool getStatic() const { return isStatic; }
    void setStatic(bool on) { isStatic = on; }

    // The topmost ancestor when it is the root game; null otherwise (the root game
    // itself included).
    RootGame* getRootGame() const;

    void setLuaTable(const qvlb::Table& table);
    // An empty handle when there is none.
    const qvlb::Table& getLuaTable() const { return luaTable; }
    bool hasLuaTable() const { return !luaTable.empty(); }

    const std::shared_ptr<Material>& getMaterial() const { return material; }
    const std::shared_ptr<MaterialBinding>& getMaterialBinding() const { return materialBinding; }
    void setTexture(const std::shared_ptr<TextureResource>& texture);
    void setTexture(int index, const std::shared_ptr<TextureResource>& texture);
    // Sets texture 0 to the result; empty when the load fails.
    void loadTexture(const URI& uri, const TextureOptions& settings = kActorTextureLoadSettings);
    // The mesh becomes the result when it is a mesh, else empty.
    void loadMesh(const URI& uri);
    void setMesh(const std::shared_ptr<MeshResource>& newMesh);
    const std::shared_ptr<MeshResource>& getMesh() const { return mesh; }

    // Transforms. The lowest common ancestor is null for null actors and for actors of
    // two trees.
    static ActorBase* getLowestCommonAncestor(ActorBase* a, ActorBase* b);
    // Maps `from`'s space into `to`'s space; identity when they share no ancestor.
    static Matrix4 getRelativeTransform(ActorBase* from, ActorBase* to);
    Vector3<float> getRelativeLocation(ActorBase* other);
    // In the space of the nearest enclosing game.
    Vector3<float> getWorldLocation();
    // Sets x and y so that the actor sits at `p` in the nearest enclosing game's space.
    void setWorldLocation(const Vector2<float>& p);

    // Actions. Added actions run one after another on the last root sequence. The
    // actor takes the action over and sets itself as its target; an action that
    // already belongs to a container or an actor is refused (false, with a log line)
    // and stays with its owner. Null is ignored.
    bool addAction(actions::Action* action);
    // Why addAction would refuse `action`; null when it would take it.
    const char* actionRefusalFor(const actions::Action* action) const;
    // When there are actions: the running roots stop at once (even within this
    // frame) and are deleted by the next runActions; later actions go to a new root.
    void clearActions();
    // Updates the last root (which deletes each action as it moves past it), or
    // restarts it empty when it finished; then deletes the roots that a clear left
    // behind. The pass is a lua::ScriptPass: a call of it that is stopped drops
    // every action; once the frame's script budget is spent it waits for the next.
    void runActions(float dt);
    // Whether actions were added to the last root since it last restarted (those it
    // already ran and deleted count until it restarts).
    bool hasActions() const;
    bool isClearActionsRequested() const { return clearActionsRequested; }

    // Actors share one counter; the first actor gets 1.
    static IdCounter& idCounter();

protected:
    // Calls the script table's `method` with (table, this).
    void callLuaMethod(const char* method);
    // Destroys the children, and theirs, in order.
    void destroySubtree();
    // What a lua::ScriptPass over the actor's own script calls does when one is
    // stopped: the actor drops its actions.
    static void dropActions(void* actor) { static_cast<ActorBase*>(actor)->clearActions(); }
    // For a tick that is not the base one (a world's): when the frame's script budget
    // was spent in it, the next frame's walk of its tree starts after it.
    void noteWhereFrameSpent();
    // Deletes the attached children, deepest first. Derived destructors whose state
    // children reach call it before they take that state down.
    void deleteChildren();
    // The nearest game above may have changed (the actor or an ancestor moved): games
    // and cameras register with it. Here: passed on to the children.
    virtual void enclosingGameChanged();

private:
    friend class ActorRef;
    friend class TickWalk;
    friend void purgeDestroyed(ActorBase* actor);

    // What few actors have, apart, so that a sprite is three cache lines: made when
    // first set.
    struct Extras {
        Extras();
        ~Extras();
        std::string label;
        std::optional<Vector3<float>> scale;
        // Radians.
        std::optional<Vector3<float>> rotation;
        // Made for the first ActorRef; cleared when the actor is deleted.
        std::shared_ptr<ActorBase*> liveness;
        // The walk order recorded by the last tick of the tree below this actor.
        std::unique_ptr<TickWalk> tickWalk;
    };

    static const std::string& noLabel();
    Extras& ensureExtras();
    // The tick walk's record of the tree below; made on first use.
    std::unique_ptr<TickWalk>& tickWalkSlot() { return ensureExtras().tickWalk; }
    const TickWalk* recordedWalk() const { return extras ? extras->tickWalk.get() : nullptr; }
    // Sets the depths of the subtree from the parent's; the second raises `deepest` to
    // the deepest depth set, for a move that takes the subtree deeper.
    void renumberDepths();
    void renumberDepths(uint32_t& deepest);
    // An animated texture, actions or a script: what the base tick runs.
    bool hasTickParts() const { return textured || !actionRoots.empty() || !luaTable.empty(); }
    // The tick of an actor with a texture, actions or a script.
    [[gnu::noinline]] void tickParts(float dt);
    // Its actions and its script's tick.
    void tickScript(float dt);
    // Deletes the roots a clear of the actions left behind, all but the last.
    void dropClearedRoots();

    // What every tick reads fits in the actor's first cache line (the class is
    // aligned to one), so the walk over a large tree loads one line per actor.
    // Owned; only the last one runs.
    scene_pool::Vector<actions::SequenceAction*> actionRoots;
    qvlb::Table luaTable;
    float deltaTimeFactor = 1.0f;
    // Here only for room: the lines after this one are full.
    uint32_t depth = 0;
    bool destroyed = false;
    // A slot of the binding has held a texture with an animation; until then the
    // tick skips the slots.
    bool textured = false;
    // Set by clearActions, cleared by the next runActions.
    bool clearActionsRequested : 1 = false;
    bool forceColor : 1 = false;
    bool hidden : 1 = false;
    bool hiddenRecursive : 1 = false;
    bool renderableOnlyIfCameraTargetNode : 1 = false;
    bool isStatic : 1 = false;
    // Guards the script's "destroy" against a destroy from inside it.
    bool destroying : 1 = false;
    bool spawned : 1 = false;
    // The second line: what actions read and write most; then what the render
    // collects.
    std::vector<ActorBase*> children;
    Vector3<float> location;
    Color<float> color{1, 1, 1, 1};
    int32_t id;
    std::shared_ptr<MaterialBinding> materialBinding;
    ActorBase* parent = nullptr;
    std::shared_ptr<Material> material;
    std::shared_ptr<MeshResource> mesh;
    std::unique_ptr<Extras> extras;
};

// A sprite draws the builtin unit quad scaled by its size.
class SpriteActor : public ActorBase {
    ENGINE_CLASS(SpriteActor)
public:
    SpriteActor() = default;
    ~SpriteActor() override = default;

    // Script "initialize", then size (0, 0).
    void initialize() override;
    // Script "created", then the builtin sprite mesh.
    void created() override;
    // (-w/2, -h/2, -0.5) to (w/2, h/2, 0.5).
    std::optional<AABB<float>> getLocalBounds() const override;
    virtual void setSize(const Vector2<float>& newSize);
    const Vector2<float>& getSize() const { return size; }

private:
    Vector2<float> size;
};

// Skips destroyed actors with their subtrees; each actor gets dt times its own and
// its ancestors' time factors. Children added during the walk are ticked from the
// next frame on; entries of children moved away are skipped. A tree whose shape
// has not changed since its last tick is walked from the order that tick recorded.
void tickTree(ActorBase* actor, float dt);
// Deletes the destroyed actors below `actor` (bottom-up) and erases their entries
// and the null entries of moved children, each list closed up in one pass that
// keeps the order of the rest before any of its actors is deleted. An actor that a
// destructor's script destroys during the purge goes with the next one.
void purgeDestroyed(ActorBase* actor);
// Moves on whenever an actor is destroyed or moved: while it stands, a tree purged
// since holds nothing to purge.
uint64_t purgeGeneration();

// The lengths of the first three columns of the upper 3x3 block.
Vector3<float> getScaleFromMatrix(const Matrix4& m);
// Euler angles (radians, x, y, z) of the rotation in m; (0, 0, 0) when a scale is 0.
Vector3<float> getEulerAnglesFromMatrix(const Matrix4& m);

}  // namespace engine
