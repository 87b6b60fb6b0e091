// The mesh registration: "MeshResource", "VertexDescription", "DynamicMeshVertex"
// and "DynamicMeshResource", right after the resource registration bound their base.
// A dynamic mesh arrives from the manager's "load" as a resource holder under
// "DynamicMeshResource"; a static mesh, whose class has no script class, as "Resource".
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/vertex_description.h"

namespace engine {
namespace {

// The parsed description is moved to the heap and returned in New, the form used for objects a
// script owns. The constants set below are pushed unowned instead.
qvlb::New<VertexDescription> descriptionFromString(std::string text) {
    return {new VertexDescription(VertexDescription::fromString(text))};
}

// The engine's static layouts, read-only and not owned.
void setDescriptionConstant(qvlb::ClassDecl<VertexDescription>& decl, const char* name,
                            const VertexDescription& description) {
    // The binder expects the value on the Lua stack between beginConstant and endConstant, so
    // nothing else may be pushed in between. The name becomes a member of the class behind decl.
    qvlb::ClassBinder& binder = decl.binder();
    binder.beginConstant(name);
    // The object pushed is the static itself, so it must outlive every script that reads it. The
    // const_cast only fits the pointer parameter; the final true marks the object const again for
    // scripts.
    if (lua_State* L = binder.table().L)
        qvlb::pushObject(L, const_cast<VertexDescription*>(&description), &qvlb::classRecord<VertexDescription>,
                         &qvlb::identity, nullptr, false, true);
    binder.endConstant();
}

qvlb::New<DynamicMeshVertex> makeVertex() { return {new DynamicMeshVertex()}; }
// Takes no point size, so a script that needs one sets the "point_size" field afterwards.
qvlb::New<DynamicMeshVertex> makeVertexFrom(Vector3<float> location, Vector3<float> normal, Color<float> color,
                                            Vector2<float> texCoords) {
    return {new DynamicMeshVertex(location, normal, color, texCoords)};
}

// The count is checked as given: -1 is no count, not 4294967295 vertices.
void reset(DynamicMeshResource* mesh, const VertexDescription* description, HardwareMeshBuffer::PrimitiveType primitive,
           qvlb::Given<uint32_t> maxVertices) {
    // Both checks run before the mesh is touched, so a refused count leaves its current contents
    // as they were. Only the converted number, maxVertices.whole, goes on to the mesh.
    qvlb::refuseNegative(nullptr, maxVertices.value, "the vertex count");
    qvlb::sayCut("reset", maxVertices, "vertices");
    mesh->reset(*description, primitive, maxVertices.whole);
}
// The vertex is dereferenced here, so it must not be null.
void add(DynamicMeshResource* mesh, const DynamicMeshVertex* vertex) { mesh->add(*vertex); }
void flush(DynamicMeshResource* mesh) { mesh->flush(); }

}  // namespace

// Bases come before the classes derived from them: MeshResource is bound first because
// DynamicMeshResource names it as its base further down.
void registerMeshLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);
    qvlb::bindResourceClass<MeshResource, Resource, MeshResource>(globals, "MeshResource")
        .stringConstant("builtin_cube", "builtin://unit_cube_mesh");

    // The declaration is kept in a variable because setDescriptionConstant needs its binder for
    // each of the three layouts.
    auto description = qvlb::bindPlainClass<VertexDescription>(globals, "VertexDescription");
    description.staticFunction<&descriptionFromString>("fromString");
    setDescriptionConstant(description, "Vertex", VertexDescription::Vertex);
    setDescriptionConstant(description, "VertexColor", VertexDescription::VertexColor);
    setDescriptionConstant(description, "VertexTexCoords", VertexDescription::VertexTexCoords);

    using V = DynamicMeshVertex;
    // A script passes either no arguments or all four of location, normal, color and texture
    // coordinates.
    qvlb::bindPlainClass<V>(globals, "DynamicMeshVertex")
        .constructor<&makeVertex, &makeVertexFrom>()
        .field<&V::location>("location")
        .field<&V::normal>("normal")
        .field<&V::color>("color")
        .field<&V::tex_coords>("tex_coords")
        .field<&V::point_size>("point_size");

    using D = DynamicMeshResource;
    using HB = HardwareMeshBuffer;
    // The "load_uri" constant is the text a script hands to the manager's "load" to get such a
    // mesh. "reset", "add" and "flush" go through the functions above; the other methods are bound
    // directly.
    qvlb::bindResourceClass<D, MeshResource, D>(globals, "DynamicMeshResource")
        .stringConstant("load_uri", "builtin://dynamic_mesh")
        .method<&D::getPrimitiveType>("getPrimitiveType")
        .method<&D::getMaxVertices>("getMaxVertices")
        .method<&reset>("reset")
        .method<&D::clear>("clear")
        .method<&add>("add")
        .method<&flush>("flush")
        .constant("LineStrip", HB::LineStrip)
        .constant("LineLoop", HB::LineLoop)
        .constant("LineList", HB::LineList)
        .constant("TriangleStrip", HB::TriangleStrip)
        .constant("TriangleFan", HB::TriangleFan)
        .constant("TriangleList", HB::TriangleList)
        .constant("PointList", HB::PointList);
}

namespace {
// The comma expression hands over the function during static initialisation and yields true for
// the constant. No Lua state is touched yet; the bindings are made when registerMeshLuaBindings is
// called with one.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Meshes, &registerMeshLuaBindings), true);
}  // namespace

}  // namespace engine
