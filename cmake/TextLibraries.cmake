# The font stack shared by the text engine and the label rasteriser: AGG with its
# FreeType font engine, FreeType itself, HarfBuzz with its FreeType glue, and ICU's
# normalisation.
# Debian ships AGG's font engine as a static library without a pkg-config file, so
# it is named here by hand. The position-independent archives link into any target.
find_package(Freetype REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENGINE_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)

find_path(ENGINE_AGG_INCLUDE_DIR agg_font_freetype.h PATH_SUFFIXES agg2 REQUIRED)
find_library(ENGINE_AGG_LIBRARY NAMES agg_pic agg REQUIRED)
find_library(ENGINE_AGG_FREETYPE_LIBRARY NAMES aggfontfreetype_pic aggfontfreetype REQUIRED)

# engine::agg_freetype: AGG's rasteriser and its FreeType font engine. The font
# engine's archive refers to AGG's, so it comes first.
add_library(engine_agg_freetype INTERFACE)
target_include_directories(engine_agg_freetype SYSTEM INTERFACE ${ENGINE_AGG_INCLUDE_DIR})
target_link_libraries(engine_agg_freetype INTERFACE
  ${ENGINE_AGG_FREETYPE_LIBRARY} ${ENGINE_AGG_LIBRARY} Freetype::Freetype)
add_library(engine::agg_freetype ALIAS engine_agg_freetype)

# engine::harfbuzz: shaping, with hb-ft.h.
add_library(engine_harfbuzz INTERFACE)
target_link_libraries(engine_harfbuzz INTERFACE PkgConfig::ENGINE_HARFBUZZ Freetype::Freetype)
add_library(engine::harfbuzz ALIAS engine_harfbuzz)

# engine::icu: Unicode normalisation of texts before shaping.
pkg_check_modules(ENGINE_ICU REQUIRED IMPORTED_TARGET icu-uc)
add_library(engine_icu INTERFACE)
target_link_libraries(engine_icu INTERFACE PkgConfig::ENGINE_ICU)
add_library(engine::icu ALIAS engine_icu)

# engine::fontconfig: installed fonts by name, for the label rasteriser.
pkg_check_modules(ENGINE_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
add_library(engine_fontconfig INTERFACE)
target_link_libraries(engine_fontconfig INTERFACE PkgConfig::ENGINE_FONTCONFIG)
add_library(engine::fontconfig ALIAS engine_fontconfig)
