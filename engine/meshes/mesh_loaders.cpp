/*
 * Makes the engine's mesh resources, from obj and imesh files or from built-in names whose
 * geometry is written here. A connection to an event of Resources registers the two loaders. Files
 * and the sprite pass through a MeshData into fill, which uploads it to an index and a vertex
 * buffer; the skyplane and the cube hand their arrays to the mesh's own setData. Where suspending
 * costs the OpenGL context, resume restores the contents from what load left in the mesh: a source
 * URI or a callback.
 */
#include "engine/meshes/mesh_loaders.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::DynamicMeshResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::StaticMeshLoader, engine::ResourceLoader)

namespace engine {
namespace {

constexpr int32_t kLoaderPriority = 50;

// The registered pointers lead to function-local statics, so they stay valid after this handler
// returns.
void installLoaders(Resources* resources) {
    StaticMeshLoader* meshes = &StaticMeshLoader::instance();
    for (const char* extension : {"obj", "imesh"})
        resources->registerExtensionLoader(extension, meshes, kLoaderPriority);
    for (const char* name : {"sprite", "skyplane_mesh", "unit_cube_mesh", "manual_static_mesh"})
        resources->registerBuiltinLoader(name, meshes, kLoaderPriority);
    resources->registerBuiltinLoader("dynamic_mesh", &DynamicMeshResourceLoader::instance(), kLoaderPriority);
}

// At namespace scope, so that the connection is made during static initialisation and
// installLoaders needs no direct call.
evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

// Asks about a trait of the platform, not about the context's present state. Where the setting is
// absent it counts as false, and the suspend and resume methods below do nothing.
bool contextIsLost() { return DeviceInfo::instance().getBool("platform.suspend.nukes_opengl_context").value_or(false); }

// The result can be null, which both getBuffers and DynamicMeshResourceLoader::load check before
// they use it.
std::shared_ptr<HardwareMeshBuffer> loadBuffer() {
    return HardwareMeshBuffer::fastCastShared(Resources::get().load(HardwareMeshBuffer::builtinUri()));
}

// The mesh's buffers, or new ones: the index buffer first, then the vertex buffer.
bool getBuffers(StaticMeshResource& mesh, StaticMeshResource::Contents& contents) {
    // A mesh that is being resumed already has its buffers, and these are filled again in place,
    // so that other holders of them see the new contents. A mesh fresh from load has none and gets
    // two new ones.
    contents.indexBuffer = mesh.getIndexBuffer()
                               ? HardwareMeshBuffer::fastCastShared(mesh.getIndexBuffer()->shared_from_this())
                               : loadBuffer();
    if (!contents.indexBuffer) return false;
    contents.vertexBuffer = mesh.getVertexBuffer()
                                ? HardwareMeshBuffer::fastCastShared(mesh.getVertexBuffer()->shared_from_this())
                                : loadBuffer();
    return contents.vertexBuffer != nullptr;
}

// Serves the first load and the refill on resume alike. When a buffer cannot be had it returns
// before setContents, so the mesh keeps what it had.
bool fill(StaticMeshResource& mesh, const meshes::MeshData& data) {
    StaticMeshResource::Contents contents;
    if (!getBuffers(mesh, contents)) {
        dbg::print("StaticMeshLoader - ERROR - no hardware mesh buffer for '%s'", mesh.getUri().toString().c_str());
        return false;
    }
    contents.indexCount = data.indexCount;
    contents.indexSize = data.indexSize;
    contents.indexBytes = static_cast<uint32_t>(data.indexBytes.size());
    contents.vertexBytes = static_cast<uint32_t>(data.vertexBytes.size());
    // An imesh file may come without bounds. The mesh then keeps those it already has, and a new
    // mesh gets a default box.
    contents.bounds = data.bounds ? *data.bounds : mesh.getBounds().value_or(AABB<float>{});
    mesh.setContents(contents, data.description);
    contents.vertexBuffer->setData(data.vertexBytes.data(), data.vertexBytes.size(), HardwareMeshBuffer::UsageStatic,
                                   HardwareMeshBuffer::TargetVertex, 0, false, false);
    contents.indexBuffer->setData(data.indexBytes.data(), data.indexBytes.size(), HardwareMeshBuffer::UsageStatic,
                                  HardwareMeshBuffer::TargetIndex, 0, false, false);
    return true;
}

// Takes the array by reference so that sizeof covers all of it; for a pointer it would give the
// pointer's size. The sprite's 32 floats become 128 bytes.
template <size_t N>
std::vector<uint8_t> bytesOf(const float (&values)[N]) {
    std::vector<uint8_t> out(sizeof values);
    std::memcpy(out.data(), values, sizeof values);
    return out;
}

// Two triangles that share the diagonal from corner 0 to corner 2. The sprite and the skyplane
// both use them, so both must list their corners in the same order: top-left, bottom-left,
// bottom-right, top-right.
const uint8_t kQuadIndices[] = {0, 1, 2, 0, 2, 3};

}  // namespace

// ---- StaticMeshLoader ----

StaticMeshLoader& StaticMeshLoader::instance() {
    static StaticMeshLoader s_loader;
    return s_loader;
}

// Called by load for a new mesh and by resume for one already in use. Everything is read into
// local data first, so a file that cannot be read leaves the mesh as it was.
bool StaticMeshLoader::fillFromFile(StaticMeshResource& mesh, const URI& file) {
    const std::string extension = file.getExtension();
    if (extension != "obj" && extension != "imesh") return false;
    std::vector<uint8_t> bytes;
    // A file that cannot be opened leaves bytes empty and so shares the error of an empty one.
    if (auto handle = Files::instance().getFile(file, true)) handle->getData(bytes);
    meshes::MeshData data;
    std::string error;
    bool read = false;
    if (bytes.empty())
        error = "the file is missing or empty";
    else if (extension == "obj")
        read = meshes::readObj(reinterpret_cast<const char*>(bytes.data()), bytes.size(), data, error);
    else
        read = meshes::readImesh(bytes.data(), bytes.size(), data, error);
    // Faces without texture or normal indices are skipped: such a file drew nothing.
    if (read && data.triangleCount == 0) {
        read = false;
        error = "no triangle (a face needs a position, texture and normal index at each corner)";
    }
    if (!read) {
        dbg::print("StaticMeshLoader - ERROR - unable to read mesh '%s': %s", file.toString().c_str(), error.c_str());
        return false;
    }
    return fill(mesh, data);
}

bool StaticMeshLoader::buildSprite(StaticMeshResource& mesh) {
    // Position, normal, texture coordinate per corner: top-left, bottom-left,
    // bottom-right, top-right.
    static const float kVertices[] = {
        -0.5f, 0.5f,  0, 0, 0, 1, 0, 1,  //
        -0.5f, -0.5f, 0, 0, 0, 1, 0, 0,  //
        0.5f,  -0.5f, 0, 0, 0, 1, 1, 0,  //
        0.5f,  0.5f,  0, 0, 0, 1, 1, 1,  //
    };
    meshes::MeshData data;
    // The layout has to agree with the eight floats of each corner above: three of position, three
    // of normal, two of texture coordinates.
    data.description = meshes::staticMeshLayout();
    data.vertexBytes = bytesOf(kVertices);
    data.indexBytes.assign(std::begin(kQuadIndices), std::end(kQuadIndices));
    data.indexCount = 6;
    data.indexSize = 1;
    data.triangleCount = 2;
    // The quad lies flat at z 0; the small extent on either side keeps the box from having no
    // depth.
    data.bounds = AABB<float>{{-0.5f, -0.5f, -0.00001f}, {0.5f, 0.5f, 0.00001f}};
    return fill(mesh, data);
}

// Has the signature of a ResumeCallback, so load can run it at once and also store it for resume.
// Each corner is five floats, a position and a texture coordinate, to match VertexTexCoords.
void StaticMeshLoader::buildSkyplane(ManualStaticMeshResource& mesh) {
    static const float kVertices[] = {
        -1, 1,  1, 0, 1,  //
        -1, -1, 1, 0, 0,  //
        1,  -1, 1, 1, 0,  //
        1,  1,  1, 1, 1,  //
    };
    mesh.setData(HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords, kVertices, sizeof kVertices,
                 kQuadIndices, sizeof kQuadIndices, 6, 1);
}

// Obj text with 8 positions and 12 triangles, two for each side. A corner is
// position/texture/normal, counted from 1: 1/1/2 is the first position, the first texture
// coordinate and the second normal, 0 0 -1, on the side at z -0.5.
const char* StaticMeshLoader::unitCubeObj() {
    return "v -0.5 -0.5 -0.5\n v -0.5 -0.5 0.5\n v -0.5 0.5 -0.5\n v -0.5 0.5 0.5\n"
           " v 0.5 -0.5 -0.5\n v 0.5 -0.5 0.5\n v 0.5 0.5 -0.5\n v 0.5 0.5 0.5\n"
           " vn 0 0 1\n vn 0 0 -1\n vn 0 1 0\n vn 0 -1 0\n vn 1 0 0\n vn -1 0 0\n"
           " vt 0 0\n vt 1 0\n vt 1 1\n vt 0 1\n"
           " f 1/1/2 7/3/2 5/2/2\n f 1/1/2 3/4/2 7/3/2\n f 1/1/6 4/3/6 3/4/6\n f 1/1/6 2/2/6 4/3/6\n"
           " f 3/1/3 8/3/3 7/4/3\n f 3/1/3 4/2/3 8/3/3\n f 5/2/5 7/3/5 8/4/5\n f 5/2/5 8/4/5 6/1/5\n"
           " f 1/1/4 5/2/4 6/3/4\n f 1/1/4 6/3/4 2/4/4\n f 2/1/1 6/2/1 8/3/1\n f 2/1/1 8/3/1 4/4/1\n";
}

void StaticMeshLoader::buildUnitCube(ManualStaticMeshResource& mesh) {
    const char* text = unitCubeObj();
    meshes::MeshData data;
    std::string error;
    if (!meshes::readObj(text, std::strlen(text), data, error)) return;
    // Set on the mesh directly, since setData is passed no bounds.
    mesh.bounds = data.bounds;
    // The index count and size passed here take readObj's indices to be 16 bits wide: 12 triangles
    // have 36 indices in 72 bytes, and 72 / 2 gives 36 again.
    mesh.setData(HardwareMeshBuffer::TriangleList, data.description, data.vertexBytes.data(),
                 static_cast<uint32_t>(data.vertexBytes.size()), data.indexBytes.data(),
                 static_cast<uint32_t>(data.indexBytes.size()), static_cast<uint32_t>(data.indexBytes.size() / 2), 2);
}

// Anything but the builtin scheme is read from file; a builtin request is told apart by its path.
// An empty Result means that no mesh was made, be it for an unknown name or extension or for a
// failed read.
ResourceLoader::Result StaticMeshLoader::load(Resources& resources, const Lookup&, const URI& requested,
                                              const URI& file, const ResourceOptions&) {
    if (requested.scheme != "builtin") {
        const std::string extension = file.getExtension();
        if (extension != "obj" && extension != "imesh") return {};
        auto mesh = std::make_shared<StaticMeshResource>(this, requested);
        if (!fillFromFile(*mesh, file)) return {};
        // Kept so that resume can read the same file again. It is the resolved file, which may
        // differ from the requested URI.
        mesh->source = file;
        resources.insertAlive(mesh);
        return {mesh, true};
    }
    const std::string& path = requested.path;
    if (path == "sprite") {
        auto mesh = std::make_shared<StaticMeshResource>(this, requested);
        if (!buildSprite(*mesh)) return {};
        mesh->source = requested;
        resources.insertAlive(mesh);
        return {mesh, true};
    }
    if (path == "skyplane_mesh" || path == "unit_cube_mesh") {
        auto mesh = std::make_shared<ManualStaticMeshResource>(this, requested);
        // The one function builds the mesh now and again on resume, so both give the same
        // geometry. It gets the mesh as an argument and holds no reference to it.
        ManualStaticMeshResource::ResumeCallback builder = path == "skyplane_mesh" ? &buildSkyplane : &buildUnitCube;
        builder(*mesh);
        mesh->resumeCallback = builder;
        resources.insertAlive(mesh);
        return {mesh, true};
    }
    if (path == "manual_static_mesh") {
        // Made without the requested URI and handed to track, not insertAlive: each call makes a
        // separate, empty mesh. No resumeCallback is set here, so whoever fills the mesh must set
        // one, or resume can only log an error.
        auto mesh = std::make_shared<ManualStaticMeshResource>(this);
        mesh->onCreated("manual_static_mesh");
        resources.track(mesh);
        return {mesh, true};
    }
    return {};
}

// Only manual meshes drop their data here; a StaticMeshResource is left alone until resume fills
// its buffers again.
void StaticMeshLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    if (auto* manual = ManualStaticMeshResource::fastCast(resource.get())) manual->dropData();
}

void StaticMeshLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    if (auto* mesh = StaticMeshResource::fastCast(resource.get())) {
        const URI& uri = mesh->getUri();
        // The sprite has to be tested for first: its source is its builtin URI, which has no file
        // to read.
        if (uri.scheme == "builtin" && uri.path == "sprite")
            buildSprite(*mesh);
        else if (mesh->source)
            fillFromFile(*mesh, *mesh->source);
        return;
    }
    if (auto* manual = ManualStaticMeshResource::fastCast(resource.get())) {
        if (manual->resumeCallback)
            manual->resumeCallback(*manual);
        else
            dbg::print(
                "StaticMeshLoader::resume - ERROR - ManualStaticMeshResource does not have a resume callback "
                "to regenerate data");
    }
}

// ---- DynamicMeshResourceLoader ----

DynamicMeshResourceLoader& DynamicMeshResourceLoader::instance() {
    static DynamicMeshResourceLoader s_loader;
    return s_loader;
}

// Ignores the requested URI: each call makes a new mesh with an empty URI and a buffer of its own.
// The buffer is fetched first, so that no mesh is made without one.
ResourceLoader::Result DynamicMeshResourceLoader::load(Resources& resources, const Lookup&, const URI&, const URI&,
                                                       const ResourceOptions&) {
    auto buffer = loadBuffer();
    if (!buffer) {
        dbg::print("DynamicMeshResourceLoader::load - ERROR - no hardware mesh buffer");
        return {};
    }
    auto mesh = std::make_shared<DynamicMeshResource>(this, URI(), buffer);
    mesh->onCreated("dynamic_mesh");
    mesh->reset(VertexDescription::VertexTexCoords, HardwareMeshBuffer::TriangleList, 32);
    resources.track(mesh);
    return {mesh, true};
}

void DynamicMeshResourceLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    // load left neither a source nor a callback to rebuild from, so restoring the contents is up
    // to the mesh itself.
    if (auto* mesh = DynamicMeshResource::fastCast(resource.get())) mesh->flush();
}

}  // namespace engine
