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
// JSON; false after one log line naming `uri` for a mistyped file, one whose atlas
// size is not positive, or an entry with a negative size. Never throws.
bool parseAtlas(const std::string& text, const URI& uri, std::map<URI, Matrix4>& subTextures);

// Animation file text to frames and animations, key frames resolved to frame
// positions. False after one log line when the text is not a JSON object or does not
// validate; a number that is not finite as a float, or a negative frame size, is
// refused with a line naming `uri` and the entry. Never throws.
bool parseAnimation(const std::string& text, const URI& uri, std::vector<AnimatedTextureData::Frame>& frames,
                    std::vector<AnimatedTextureData::Animation>& animations);

}  // namespace engine::detail
