#pragma once
// What a camera pass hands to the render system and its sub-systems, and the ray
// that picking and the cameras' screen-to-world mapping answer with.

#include "engine/foundation/math.h"
#include "engine/renderer/camera_matrices.h"

namespace engine::hydra {

// One camera pass: the camera matrices block (row-major view and projection and
// what derives from them: the camera's forward and up vectors and its position),
// the sort-mode word the queue sorter writes for each run, and the function that
// turns an item's model-view matrix and a local point into its sort distance. The
// camera strategies fill it; the queue sorter and the materials take it as it is.
using CameraRenderContext = renderer::CameraMatrices;

// A ray: an origin and a direction of unit length (zero for a ray of no length).
struct WorldRay {
    Vector3<float> origin;
    Vector3<float> direction;
};

}  // namespace engine::hydra
