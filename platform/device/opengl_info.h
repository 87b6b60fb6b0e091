#pragma once
// The GPU keys of the device-information registry ("opengl."), read from the GL
// context current on this thread. Split in two so the rules that turn GL
// answers into keys can be checked without a GPU: queryOpenGLFacts asks GL,
// setOpenGLKeys writes the keys from the answers.

#include <optional>
#include <string>

#include "engine/foundation/device_info.h"

namespace platform {

struct OpenGLFacts {
    // Major client version the current context was made for (1 or 2); 0 without one.
    int api = 0;
    std::string renderer;    // GL_RENDERER
    std::string extensions;  // GL_EXTENSIONS, blank-separated
    int framebufferBinding = 0;
    int textureUnits = 0;
    int maxTextureSize = 0;
    // The driver's debug-marker functions, when listed and all three resolve.
    std::optional<engine::RendererDebugLabelAPI> debugLabel;
};

// Asks the current context; all zeros and empty texts without one.
OpenGLFacts queryOpenGLFacts();

// Whether a context of this GL_RENDERER rasters in software (Mesa's llvmpipe or
// softpipe): its workers are threads of this process, drawing its frames.
bool rastersInSoftware(const std::string& renderer);

// True when `name` is a whole element of the blank-separated `extensions`.
bool hasGLExtension(const std::string& extensions, const char* name);

// Sets every "opengl." key from the answers.
void setOpenGLKeys(engine::DeviceInfoStore& store, const OpenGLFacts& facts);

}  // namespace platform
