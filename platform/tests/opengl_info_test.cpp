/*
 * Checks how facts about an OpenGL ES context become device info keys. queryOpenGLFacts reads
 * whichever context is current, setOpenGLKeys turns the facts into keys in a store, and
 * installOpenGLInfo fills the singleton. The tests with a live context must make a HeadlessGL
 * context current before they query. The table tests build the facts by hand and write them to a
 * fresh store, so they need no GL driver.
 */
#include "platform/device/opengl_info.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/device/headless_gl.h"
#include "platform/device/linux_device_info.h"

namespace {

using engine::DeviceInfo;
using engine::DeviceInfoStore;
using engine::Vector2;

// This list and kIntKeys drive both the printed log and the check that each key is filled, so a
// key added here is covered by both. Keys of other types are handled one by one.
const char* const kBoolKeys[] = {
    "opengl.shaders.supported",
    "opengl.textures.non_power_of_two_supported",
    "opengl.textures.limited_non_power_of_two_supported",
    "opengl.vertex_array_object_supported",
    "opengl.pvrtc_supported",
    "opengl.discard_framebuffer_supported",
    "opengl.solids_renderable_without_sorting",
    "opengl.stencil_buffer_supported",
    "opengl.packed_depth_stencil_supported",
    "opengl.requires_framebuffer_bind_every_frame",
    "opengl.matrix_palette_supported",
    "opengl.point_sprites_supported",
    "opengl.framebuffer_object_supported",
};
const char* const kIntKeys[] = {
    "opengl.version.major",
    "opengl.version.minor",
    "opengl.default_framebuffer_id",
    "opengl.textures.num_units",
};

// Every GPU key, one per line, as the test log shows them.
void printOpenGLKeys(const DeviceInfoStore& store, int api) {
    std::printf("GPU keys of an OpenGL ES %d context:\n", api);
    for (const char* key : {"opengl.version", "opengl.gpu.name"})
        std::printf("  %s = %s\n", key, store.getString(key).value_or("(absent)").c_str());
    // The temporary string from to_string lives until the end of the whole printf call, so its
    // c_str pointer is still valid when it is printed.
    for (const char* key : kIntKeys)
        std::printf("  %s = %s\n", key, store.getInt(key) ? std::to_string(*store.getInt(key)).c_str() : "(absent)");
    if (auto size = store.getVector2i("opengl.textures.max_size"))
        std::printf("  opengl.textures.max_size = %d x %d\n", size->x, size->y);
    // Absent and false are printed differently, because a key that was never set is a failure
    // while false is a valid answer.
    for (const char* key : kBoolKeys)
        std::printf("  %s = %s\n", key, store.getBool(key) ? (*store.getBool(key) ? "true" : "false") : "(absent)");
    // The value is a set of function pointers with nothing useful to print, so only its presence
    // is shown.
    std::printf("  opengl.debug_label_api = %s\n",
                store.getRendererDebugLabelAPI("opengl.debug_label_api") ? "set" : "(absent)");
}

// A live context of each version: every key filled with its type, the values
// the version decides, and no GL error left for the renderer to find.
class LiveContext : public ::testing::TestWithParam<int> {};

TEST_P(LiveContext, FillsEveryGPUKey) {
    const int api = GetParam();
    platform::HeadlessGL gl;
    // Everything below needs a current context, so a failed creation has to end the test here.
    ASSERT_TRUE(gl.create(api)) << gl.error();

    DeviceInfo& info = DeviceInfo::instance();
    // Shows that the keys checked below are filled by the next call and were not there before it.
    EXPECT_FALSE(info.getInt("opengl.version.major").has_value());
    info.installOpenGLInfo();
    printOpenGLKeys(info, api);
    // GL keeps an error flag until glGetError reads it. Reading it before the test makes its own
    // glGetString call limits the check to the work done so far.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    for (const char* key : kBoolKeys) EXPECT_TRUE(info.getBool(key).has_value()) << key;
    for (const char* key : kIntKeys) EXPECT_TRUE(info.getInt(key).has_value()) << key;
    // glGetString returns unsigned characters, hence the cast. It needs the context to be current,
    // since a null result cannot be turned into a std::string.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    EXPECT_EQ(info.getString("opengl.gpu.name"), renderer);
    EXPECT_FALSE(renderer.empty());
    EXPECT_EQ(info.getInt("opengl.default_framebuffer_id"), 0);
    // Unit count and texture size depend on the driver, so only lower bounds are checked. Width
    // and height must match because GL reports a single limit for both.
    EXPECT_GE(*info.getInt("opengl.textures.num_units"), 2);
    auto maxSize = info.getVector2i("opengl.textures.max_size");
    ASSERT_TRUE(maxSize.has_value());
    EXPECT_GE(maxSize->x, 64);
    EXPECT_EQ(maxSize->x, maxSize->y);
    EXPECT_EQ(info.getBool("opengl.solids_renderable_without_sorting"), true);
    EXPECT_EQ(info.getBool("opengl.requires_framebuffer_bind_every_frame"), false);

    if (api == 1) {
        EXPECT_EQ(info.getString("opengl.version"), "es1.1");
        EXPECT_EQ(info.getInt("opengl.version.major"), 1);
        EXPECT_EQ(info.getInt("opengl.version.minor"), 1);
        EXPECT_EQ(info.getBool("opengl.shaders.supported"), false);
    } else {
        // The driver reports a newer version for this context; the key follows the API asked for.
        EXPECT_EQ(info.getString("opengl.version"), "es2.0");
        EXPECT_EQ(info.getInt("opengl.version.major"), 2);
        EXPECT_EQ(info.getInt("opengl.version.minor"), 0);
        // Limited non-power-of-two textures, framebuffer objects and point sprites are part of ES
        // 2 itself, so these must be true whatever the driver lists. For ES 1 they depend on
        // extensions, so that branch leaves them to the presence check above.
        EXPECT_EQ(info.getBool("opengl.shaders.supported"), true);
        EXPECT_EQ(info.getBool("opengl.textures.limited_non_power_of_two_supported"), true);
        EXPECT_EQ(info.getBool("opengl.framebuffer_object_supported"), true);
        EXPECT_EQ(info.getBool("opengl.point_sprites_supported"), true);
        EXPECT_EQ(info.getBool("opengl.matrix_palette_supported"), false);
    }
}

// The last argument names the two cases ES1 and ES2. googletest requires such names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(OpenGLInfo, LiveContext, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "ES" + std::to_string(info.param); });

TEST(OpenGLInfo, QueryFollowsTheCurrentContext) {
    platform::HeadlessGL es1;
    ASSERT_TRUE(es1.create(1)) << es1.error();
    platform::HeadlessGL es2;
    ASSERT_TRUE(es2.create(2)) << es2.error();
    // No makeCurrent call is needed for this result: creating es2 made it current in place of es1.
    EXPECT_EQ(platform::queryOpenGLFacts().api, 2);
    ASSERT_TRUE(es1.makeCurrent());
    platform::OpenGLFacts facts = platform::queryOpenGLFacts();
    EXPECT_EQ(facts.api, 1);
    EXPECT_FALSE(facts.extensions.empty());

    // Both contexts have to go, because a remaining current one could still answer the query
    // below.
    es1.destroy();
    es2.destroy();
    EXPECT_FALSE(es1.valid());
    EXPECT_FALSE(es1.makeCurrent());
    // Without a context nothing can be asked: the keys read as a version 2 context
    // without shaders.
    platform::OpenGLFacts none = platform::queryOpenGLFacts();
    EXPECT_EQ(none.api, 0);
    EXPECT_TRUE(none.renderer.empty());
    DeviceInfo& info = DeviceInfo::instance();
    info.installOpenGLInfo();
    // The version alone does not tell this state from a real ES 2 context, as both read "es2.0".
    // The shader key does: it is false here and true with a live ES 2 context.
    EXPECT_EQ(info.getString("opengl.version"), "es2.0");
    EXPECT_EQ(info.getInt("opengl.version.major"), 2);
    EXPECT_EQ(info.getBool("opengl.shaders.supported"), false);
}

// One object is used throughout, so this also shows that a failed create leaves it invalid but
// able to try again with other arguments.
TEST(OpenGLInfo, HeadlessContextRefusesWhatItCannotMake) {
    platform::HeadlessGL gl;
    EXPECT_FALSE(gl.create(3));
    EXPECT_EQ(gl.error(), "HeadlessGL: cannot make an OpenGL ES 3 context: only versions 1 and 2 are made");
    EXPECT_FALSE(gl.valid());
    // The version is fine here and the width of 0 is what gets refused. Only part of the message
    // is compared, unlike the exact match above.
    EXPECT_FALSE(gl.create(2, 0, 16));
    EXPECT_NE(gl.error().find("positive size"), std::string::npos) << gl.error();
    ASSERT_TRUE(gl.create(2, 64, 32)) << gl.error();
    // Success must clear the message left by the failed attempts, or a caller would read an old
    // error beside a valid context.
    EXPECT_TRUE(gl.error().empty());
    EXPECT_TRUE(gl.valid());
    EXPECT_EQ(gl.apiVersion(), 2);
}

// A plain substring search would fail these rows: "GL_A" occurs inside "GL_AB", "GL_A_B" and
// "XGL_A" without being listed. Repeated, leading and trailing spaces are harmless, and an empty
// or null name is never listed.
TEST(OpenGLInfo, ExtensionsAreWholeElements) {
    const struct {
        const char* list;
        const char* name;
        bool listed;
    } rows[] = {
        {"GL_A GL_B GL_C", "GL_B", true},
        {"GL_A GL_B GL_C", "GL_A", true},
        {"GL_A GL_B GL_C", "GL_C", true},
        {"GL_AB", "GL_A", false},
        {"GL_A_B", "GL_A", false},
        {"XGL_A", "GL_A", false},
        {"GL_A  GL_B", "GL_B", true},
        {" GL_A ", "GL_A", true},
        {"", "GL_A", false},
        {"GL_A", "", false},
        {"GL_A", nullptr, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::hasGLExtension(row.list, row.name), row.listed)
            << "\"" << row.list << "\" / " << (row.name ? row.name : "(null)");
}

void markerPush(int, const char*) {}
void markerPop() {}

// Sets only the version and the extension list. The other fields keep their defaults, so the debug
// label functions stay unset unless a test assigns them.
platform::OpenGLFacts factsFor(int api, const char* extensions) {
    platform::OpenGLFacts facts;
    facts.api = api;
    facts.extensions = extensions;
    return facts;
}

// Keys that depend on the version and the extension list.
TEST(OpenGLInfo, KeysFromTheExtensionList) {
    // The compiler joins these literals into one string, so each piece but the last must end in a
    // space. Without it two names would run together and neither would be found.
    const char* const all =
        "GL_ARB_texture_non_power_of_two GL_APPLE_texture_2D_limited_npot GL_OES_vertex_array_object "
        "GL_OES_packed_depth_stencil GL_OES_matrix_palette GL_OES_point_sprite GL_OES_framebuffer_object "
        "GL_IMG_texture_compression_pvrtc GL_EXT_discard_framebuffer";
    // Most keys appear with a list that turns them on and one that does not, while some depend on
    // the version: matrix palette stays false for ES 2 even with the full list. The stencil key is
    // true for that list, whose only stencil entry is GL_OES_packed_depth_stencil.
    const struct {
        const char* what;
        int api;
        const char* extensions;
        const char* key;
        bool value;
    } rows[] = {
        {"ES 1 without the FBO extension", 1, "GL_OES_point_sprite", "opengl.framebuffer_object_supported", false},
        {"ES 1, an extension that only begins with the name", 1, "GL_OES_framebuffer_objectX",
         "opengl.framebuffer_object_supported", false},
        {"ES 1 with it", 1, all, "opengl.framebuffer_object_supported", true},
        {"ES 2 always", 2, "", "opengl.framebuffer_object_supported", true},
        {"ES 1 without point sprites", 1, "", "opengl.point_sprites_supported", false},
        {"ES 2 always", 2, "", "opengl.point_sprites_supported", true},
        {"ES 1 palette", 1, all, "opengl.matrix_palette_supported", true},
        {"ES 2 never", 2, all, "opengl.matrix_palette_supported", false},
        {"ES 1 limited npot", 1, "", "opengl.textures.limited_non_power_of_two_supported", false},
        {"ES 1 limited npot", 1, all, "opengl.textures.limited_non_power_of_two_supported", true},
        {"ES 2 limited npot", 2, "", "opengl.textures.limited_non_power_of_two_supported", true},
        {"full npot", 2, "", "opengl.textures.non_power_of_two_supported", false},
        {"full npot", 1, all, "opengl.textures.non_power_of_two_supported", true},
        {"stencil", 2, "", "opengl.stencil_buffer_supported", false},
        {"stencil", 1, all, "opengl.stencil_buffer_supported", true},
        {"packed depth stencil", 2, all, "opengl.packed_depth_stencil_supported", true},
        {"vertex array objects", 2, all, "opengl.vertex_array_object_supported", true},
        {"vertex array objects", 2, "", "opengl.vertex_array_object_supported", false},
        {"pvrtc", 2, "", "opengl.pvrtc_supported", false},
        {"pvrtc", 2, all, "opengl.pvrtc_supported", true},
        {"discard", 1, "", "opengl.discard_framebuffer_supported", false},
        {"discard", 1, all, "opengl.discard_framebuffer_supported", true},
        {"shaders ES 1", 1, all, "opengl.shaders.supported", false},
        {"shaders ES 2", 2, "", "opengl.shaders.supported", true},
        {"shaders without a context", 0, "", "opengl.shaders.supported", false},
    };
    for (const auto& row : rows) {
        // A new store for each row keeps a key set by an earlier row from hiding one that this row
        // failed to set.
        DeviceInfoStore store;
        platform::setOpenGLKeys(store, factsFor(row.api, row.extensions));
        // An absent key does not equal false, so the rows that expect false also prove that the
        // key was written.
        EXPECT_EQ(store.getBool(row.key), row.value) << row.what << ": " << row.key;
    }
}

// Two conditions must both hold: a marker extension is listed and the functions were found.
// GL_EXT_debug_label is a different extension, so it does not count even when the functions are
// there.
TEST(OpenGLInfo, DebugLabelFunctionsOnlyWhenListedAndResolved) {
    engine::RendererDebugLabelAPI markers;
    markers.pushGroupMarker = &markerPush;
    markers.popGroupMarker = &markerPop;
    markers.insertEventMarker = &markerPush;
    const struct {
        const char* extensions;
        bool resolved;
        bool set;
    } rows[] = {
        {"GL_EXT_debug_marker", true, true},
        {"APPLE_debug_marker", true, true},
        {"GL_EXT_debug_marker", false, false},
        {"GL_EXT_debug_label", true, false},
        {"", true, false},
    };
    for (const auto& row : rows) {
        DeviceInfoStore store;
        platform::OpenGLFacts facts = factsFor(2, row.extensions);
        // Otherwise debugLabel keeps its default, which stands for an extension that is listed but
        // whose functions could not be found.
        if (row.resolved) facts.debugLabel = markers;
        platform::setOpenGLKeys(store, facts);
        auto api = store.getRendererDebugLabelAPI("opengl.debug_label_api");
        ASSERT_EQ(api.has_value(), row.set) << row.extensions;
        if (api) {
            // Comparing the address shows that the store hands back the function it was given.
            EXPECT_EQ(api->popGroupMarker, &markerPop);
        }
    }
}

}  // namespace
