/*
 * Turns the JSON text of a texture atlas into a map from sub-texture URIs to matrices that take a
 * sub-texture's own 0 to 1 coordinates to its rectangle in the atlas. parseAtlas parses the text,
 * type-checks the entries, reads the metadata and then asks a JSONDataPacker for each placement.
 * The checks have to come first, because the conversion helpers quietly read unsuitable values as
 * 0, false or an empty string. The packer divides by the atlas size, so it must be given one
 * before it places anything.
 */
#include "engine/images/texture_atlas.h"

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>

#include "engine/foundation/log.h"
#include "engine/images/texture_data_private.h"

namespace engine {

namespace {

// Close to zero but not zero, so the matrix of a rotated region carries tiny diagonal terms;
// compare such matrices with a tolerance.
constexpr float kQuarterTurnCosine = -4.371139e-8f;

// Looks a key up without inserting it, and gives null for a non-object instead of letting the JSON
// library throw.
const Json::Value* member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::char_traits<char>::length(key));
}

// The conversions the atlas format allows for positions and sizes: integers,
// reals within the 32-bit range (truncated), booleans and null.
bool isIntConvertible(const Json::Value& v) {
    switch (v.type()) {
        case Json::nullValue:
        case Json::booleanValue: return true;
        case Json::intValue: return v.asLargestInt() >= INT32_MIN && v.asLargestInt() <= INT32_MAX;
        case Json::uintValue: return v.asLargestUInt() <= uint64_t(INT32_MAX);
        // The limits are tested before truncation, so 2147483647.5 is refused and the later cast
        // to int cannot overflow. A NaN fails both comparisons.
        case Json::realValue: return v.asDouble() >= double(INT32_MIN) && v.asDouble() <= double(INT32_MAX);
        default: return false;
    }
}

// Missing, null and unconvertible values all become 0, so a caller that must tell them apart has
// to run isIntConvertible first, as entryError does.
int toInt(const Json::Value* v) {
    if (!v || !isIntConvertible(*v)) return 0;
    switch (v->type()) {
        case Json::booleanValue: return v->asBool() ? 1 : 0;
        case Json::intValue:
        case Json::uintValue: return int(v->asLargestInt());
        case Json::realValue: return int(v->asDouble());
        default: return 0;
    }
}

// Wider than JSON booleans: a number counts as true when it is not zero, and null reads as false
// in toBool. Strings are refused.
bool isBoolConvertible(const Json::Value& v) { return v.isNull() || v.isBool() || v.isNumeric(); }

bool toBool(const Json::Value* v) {
    if (!v) return false;
    switch (v->type()) {
        case Json::booleanValue: return v->asBool();
        case Json::intValue: return v->asLargestInt() != 0;
        case Json::uintValue: return v->asLargestUInt() != 0;
        case Json::realValue: return v->asDouble() != 0.0;
        default: return false;
    }
}

// The entry's name as the format reads it: null empty, booleans spelled out.
std::string nameOf(const Json::Value& entry) {
    const Json::Value* name = member(entry, "name");
    if (!name || name->isNull()) return {};
    if (name->isBool()) return name->asBool() ? "true" : "false";
    return name->isString() ? name->asString() : std::string();
}

// Metadata "size" members count only when they are 32-bit JSON integers.
int metadataInt(const Json::Value* v) {
    // Stricter than toInt: a size written as 256.0 is a real, reads as 0 here and gets the atlas
    // refused as not positive.
    if (!v || !(v->type() == Json::intValue || v->type() == Json::uintValue)) return 0;
    if (!isIntConvertible(*v)) return 0;
    return int(v->asLargestInt());
}

std::string metadataString(const Json::Value* metadata, const char* key) {
    const Json::Value* v = metadata ? member(*metadata, key) : nullptr;
    return v && v->isString() ? v->asString() : std::string();
}

int memberInt(const Json::Value& object, const char* outer, const char* inner) {
    const Json::Value* o = member(object, outer);
    return o ? toInt(member(*o, inner)) : 0;
}

// The first type error of one "textures" entry, or empty.
std::string entryError(const std::string& key, const Json::Value& entry) {
    if (entry.isNull()) return {};
    if (!entry.isObject()) return "entry '" + key + "' is not an object";
    if (const Json::Value* name = member(entry, "name");
        name && !(name->isNull() || name->isString() || name->isBool())) {
        return "entry '" + key + "' has a \"name\" that is not a string";
    }
    for (const char* vector : {"size", "origin"}) {
        const Json::Value* v = member(entry, vector);
        if (!v || v->isNull()) continue;
        if (!v->isObject()) return "entry '" + key + "' has a \"" + vector + "\" that is not an object";
        for (const char* axis : {"x", "y"}) {
            const Json::Value* a = member(*v, axis);
            if (a && !isIntConvertible(*a)) {
                return "entry '" + key + "' has a \"" + vector + "\" \"" + axis + "\" that is not a 32-bit number";
            }
        }
    }
    if (const Json::Value* rotated = member(entry, "rotated"); rotated && !isBoolConvertible(*rotated)) {
        return "entry '" + key + "' has a \"rotated\" that is not a boolean";
    }
    // A negative size turns the region inside out, far outside the atlas.
    if (memberInt(entry, "size", "x") < 0 || memberInt(entry, "size", "y") < 0) {
        return "entry '" + key + "' has a negative \"size\"";
    }
    return {};
}

// The offset sits in the fourth column of a row-major matrix, so in a product the rightmost factor
// acts on the coordinates first.
Matrix4 translation(float x, float y) {
    Matrix4 m = Matrix4::identity();
    m.m[3] = x;
    m.m[7] = y;
    return m;
}

Matrix4 scale(float x, float y) {
    Matrix4 m = Matrix4::identity();
    m.m[0] = x;
    m.m[5] = y;
    return m;
}

int clampToInt(int64_t v) {
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return int(v);
}

}  // namespace

TextureAtlasData::TextureAtlasData(ResourceLoader* loader, const URI& uri) : Resource(loader, uri) {}

// ---- JSONDataPacker ----

JSONDataPacker::JSONDataPacker(const std::string& prefix, const Json::Value& textures, bool topLeft)
    : m_prefix(prefix), m_textures(textures), m_topLeft(topLeft) {}

void JSONDataPacker::setTextureSize(const Vector2<int>& size) { m_size = size; }

// Returns a placement that is not valid when the atlas size is not positive or no object entry has
// the key. The requested size plays no part, since the file fixes each region.
TexturePackingStrategy::Placement JSONDataPacker::place(const URI& uri, const Vector2<int>& /*requestedSize*/) {
    Placement placement;
    if (m_size.x <= 0 || m_size.y <= 0) return placement;
    // The prefix is skipped by length and not compared, so callers must pass paths that begin with
    // it. With the prefix "ui/", "ui/ok" looks up "ok".
    const std::string key = uri.path.size() > m_prefix.size() ? uri.path.substr(m_prefix.size()) : std::string();
    const Json::Value* entry = member(m_textures, key.c_str());
    if (!entry || !entry->isObject()) return placement;

    const int w = memberInt(*entry, "size", "x");
    const int h = memberInt(*entry, "size", "y");
    const int ox = memberInt(*entry, "origin", "x");
    // For a top-left file the y origin is flipped to the region's opposite edge: in an atlas 256
    // high, y 10 with height 32 becomes 256 - 10 - 32 = 214.
    int oy = memberInt(*entry, "origin", "y");
    // In 64 bits: the file's numbers may be anything up to the 32-bit range.
    if (m_topLeft) oy = clampToInt(int64_t(m_size.y) - oy - h);
    const bool rotated = toBool(member(*entry, "rotated"));

    const float width = float(m_size.x), height = float(m_size.y);
    Matrix4 matrix = Matrix4::identity();
    // Pixels become fractions of the atlas. In a 256 x 128 atlas, a 64 x 32 region at (32, 16)
    // gets offset (0.125, 0.125) and scale (0.25, 0.25).
    Matrix4::multiply(matrix, matrix, translation(float(ox) / width, float(oy) / height));
    Matrix4::multiply(matrix, matrix, scale(float(w) / width, float(h) / height));
    // Turns about the centre of the unit square, hence the shifts by 0.5, taking (u, v) to about
    // (v, 1 - u). Being multiplied in last, the turn acts before the scale, so "size" is the
    // rectangle as it lies in the atlas, with width and height not swapped.
    if (rotated) {
        Matrix4 turn = Matrix4::identity();
        turn.m[0] = turn.m[5] = kQuarterTurnCosine;
        turn.m[1] = 1.0f;
        turn.m[4] = -1.0f;
        Matrix4::multiply(matrix, matrix, translation(0.5f, 0.5f));
        Matrix4::multiply(matrix, matrix, turn);
        Matrix4::multiply(matrix, matrix, translation(-0.5f, -0.5f));
    }
    placement.valid = true;
    placement.origin = {ox, oy};
    placement.matrix = matrix;
    return placement;
}

// ---- Reading atlas files ----

namespace detail {

bool parseJson(const std::string& text, Json::Value& root) {
    try {
        Json::CharReaderBuilder builder;
        // Comments in the text are still accepted; they are just not stored with the values.
        builder["collectComments"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        // The reader throws past its nesting limit.
        return false;
    }
}

// On failure subTextures is left untouched, because the result is built in a local map and moved
// out at the end. Text that does not parse returns false without a log line; the later refusals
// name the file and the reason.
bool parseAtlas(const std::string& text, const URI& uri, std::map<URI, Matrix4>& subTextures) {
    Json::Value root;
    if (!parseJson(text, root)) return false;
    const std::string where = uri.toString();
    auto refuse = [&where](const std::string& why) {
        dbg::print("AtlasDataLoader::load - '%s': %s", where.c_str(), why.c_str());
        return false;
    };
    try {
        if (!root.isObject()) return refuse("the top-level value is not an object");
        const Json::Value* metadata = member(root, "metadata");
        if (metadata && !metadata->isNull() && !metadata->isObject()) return refuse("\"metadata\" is not an object");
        static const Json::Value s_noTextures(Json::objectValue);
        const Json::Value* textures = member(root, "textures");
        if (textures && !textures->isNull() && !textures->isObject()) return refuse("\"textures\" is not an object");
        if (!textures || textures->isNull()) textures = &s_noTextures;
        // All entries are checked before any is placed, so one bad entry refuses the whole atlas.
        for (auto it = textures->begin(); it != textures->end(); ++it) {
            if (std::string error = entryError(it.name(), *it); !error.empty()) return refuse(error);
        }

        Vector2<int> size;
        if (const Json::Value* s = metadata ? member(*metadata, "size") : nullptr; s && s->isObject()) {
            size = {metadataInt(member(*s, "x")), metadataInt(member(*s, "y"))};
        }
        // Every matrix divides by the atlas size.
        if (size.x <= 0 || size.y <= 0) {
            return refuse("atlas size " + std::to_string(size.x) + " x " + std::to_string(size.y) + " is not positive");
        }
        const std::string scheme = metadataString(metadata, "scheme");
        std::string basePath = metadataString(metadata, "base_path");
        // "ui" and "ui/" give the same URIs, while an empty base path stays empty so that names
        // gain no leading slash.
        if (!basePath.empty() && basePath.back() != '/') basePath += '/';
        // Any other value, or none, leaves the y origins as the file gives them.
        const bool topLeft = metadataString(metadata, "coordinate_system") == "top_left";

        JSONDataPacker packer("", *textures, topLeft);
        packer.setTextureSize(size);
        std::map<URI, Matrix4> result;
        for (auto it = textures->begin(); it != textures->end(); ++it) {
            const std::string name = nameOf(*it);
            // The packer is asked for the bare name and uses it as a key of "textures", so an
            // entry whose name is not a key there adds nothing. The base path goes only into the
            // resulting URI.
            const TexturePackingStrategy::Placement placement = packer.place(URI(scheme, name), {0, 0});
            if (placement.valid) result[URI(scheme, basePath + name)] = placement.matrix;
        }
        subTextures = std::move(result);
        return true;
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
}

}  // namespace detail

}  // namespace engine
