#pragma once
// The loaders that make meshes. StaticMeshLoader reads "obj" and "imesh" files and
// makes the builtin "sprite" (a unit quad), "skyplane_mesh" (a 2 x 2 quad at
// z = 1), "unit_cube_mesh" and empty "manual_static_mesh" objects;
// DynamicMeshResourceLoader makes a new dynamic mesh for every load of
// "builtin://dynamic_mesh". Both rebuild their GPU data after the platform
// destroyed the GL context in the background.

#include <string>

#include "engine/meshes/mesh_readers.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resource.h"

namespace engine {

class StaticMeshLoader : public ResourceLoader {
    ENGINE_CLASS(StaticMeshLoader)
public:
    static StaticMeshLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    // After a lost context a manual mesh takes its data again.
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    // Static meshes read their source again (the sprite is built again); manual
    // meshes call their resume callback.
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;

    // The mesh filled from a mesh file, reusing its buffers. False, with a log line
    // naming the file, when the file is missing, empty or refused.
    static bool fillFromFile(StaticMeshResource& mesh, const URI& file);
    // The builders of the builtin meshes.
    static bool buildSprite(StaticMeshResource& mesh);
    static void buildSkyplane(ManualStaticMeshResource& mesh);
    static void buildUnitCube(ManualStaticMeshResource& mesh);
    // The unit cube as OBJ text.
    static const char* unitCubeObj();
};

class DynamicMeshResourceLoader : public ResourceLoader {
    ENGINE_CLASS(DynamicMeshResourceLoader)
public:
    static DynamicMeshResourceLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    // Uploads the kept vertex bytes again after a lost context.
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
};

}  // namespace engine
