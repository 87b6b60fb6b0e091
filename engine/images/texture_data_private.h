#pragma once
// The ".atlas" and ".animation" readers on their own, for the loaders, the tests and
// the fuzz targets.

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"
#include "engine/images/texture_animation.h"

namespace Json {
class Value;
}

namespace engine::detail {

// JSON with the reader's default settings (comments allowed); false when the text is
// not JSON. Never throws.
bool parseJson(const std::string& text, Json::Value& root);

// Atlas file text to sub-texture matrices. False, silently, for a text that is not
// JSON; false after one log line naming `uri` for a mistyped file or one whose atlas
// size is not positive. Never throws.
bool parseAtlas(const std::string& text, const URI& uri, std::map<URI, Matrix4>& subTextures);

// Animation file text to frames and animations, key frames resolved to frame
// positions. False after one log line when the text is not a JSON object or does not
// validate. Never throws.
bool parseAnimation(const std::string& text, std::vector<AnimatedTextureData::Frame>& frames,
                    std::vector<AnimatedTextureData::Animation>& animations);

}  // namespace engine::detail
