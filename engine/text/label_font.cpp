/*
 * Opens a font face by name or from bytes in memory, and serves its raw tables, advances, metrics
 * and outlines through FreeType. A name goes through resolve, which asks fontconfig for ever
 * looser matches and yields a file and a face index. Every face hangs on one FreeType library,
 * created at first use. Though const, charIndex and appendOutline change the face's charmap, size
 * or loaded glyph, so calls on one font must not overlap.
 */
#include "engine/text/label_font.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace engine {

namespace {

// If FreeType fails to start, the handle stays null for the rest of the run, and the functions
// that open a font return null.
FT_Library library() {
    static FT_Library s_library = [] {
        FT_Library lib = nullptr;
        FT_Init_FreeType(&lib);
        return lib;
    }();
    return s_library;
}

// System font names that formats use and Debian lacks, mapped to the families
// that stand in for them, first choice first.
struct Alias {
    const char* name;
    const char* families[2];
};
constexpr Alias kAliases[] = {
    {"HelveticaNeue", {"Liberation Sans", "DejaVu Sans"}},   {"Helvetica", {"Liberation Sans", "DejaVu Sans"}},
    {"Arial", {"Liberation Sans", "DejaVu Sans"}},           {"ArialMT", {"Liberation Sans", "DejaVu Sans"}},
    {"TimesNewRoman", {"Liberation Serif", "DejaVu Serif"}}, {"Courier", {"Liberation Mono", "DejaVu Sans Mono"}},
};

struct Wanted {
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

// The best of the listed fonts for the wanted style: same slant first, then the
// nearest weight (so a light or medium request takes the regular face of a family
// without them). Empty when the list is.
std::string pickFile(FcFontSet* set, const Wanted& wanted, int* indexOut) {
    std::string best;
    int bestScore = 0;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        // A property missing from the pattern leaves its default in place.
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, index = 0;
        FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        // The slant penalty exceeds any gap between fontconfig weights, so weight only decides
        // among equal slants. For a medium request (100), a regular face (80) scores 20 and a bold
        // one (200) scores 100.
        const int score = (slant == wanted.slant ? 0 : 10000) + std::abs(weight - wanted.weight);
        // Ties go to the shorter path, which keeps the choice independent of list order.
        const std::string path = reinterpret_cast<const char*>(file);
        // The strict comparison of paths as text makes the one that sorts first win a tie.
        if (best.empty() || score < bestScore || (score == bestScore && path < best)) {
            best = path;
            bestScore = score;
            *indexOut = index;
        }
    }
    return best;
}

// Fontconfig's configuration, loaded once and freed at exit.
bool fontconfigReady() {
    static const bool s_ready = [] {
        if (!FcInit()) return false;
        std::atexit(FcFini);
        return true;
    }();
    return s_ready;
}

// FcFontList returns only fonts that carry the given value, where FcFontMatch would substitute
// another. An empty result therefore means the name is unknown, and resolve can try the next way.
std::string listOne(const char* property, const std::string& value, const Wanted& wanted, int* index) {
    if (!fontconfigReady()) return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(value.c_str()));
    // pickFile sees only the properties listed here, so one that it starts to read must be added.
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    std::string file = pickFile(set, wanted, index);
    // The chosen path was copied into a string, since the pattern's own text goes away with the
    // set.
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return file;
}

std::string resolve(const std::string& name, int* index) {
    if (name.empty()) return {};
    std::string file = listOne(FC_POSTSCRIPT_NAME, name, {}, index);
    if (file.empty()) file = listOne(FC_FULLNAME, name, {}, index);
    if (!file.empty()) return file;

    std::string family = name;
    Wanted wanted;
    static constexpr struct {
        const char* suffix;
        int weight;
        int slant;
    } kSuffixes[] = {{"-Bold", FC_WEIGHT_BOLD, FC_SLANT_ROMAN},
                     {"-Italic", FC_WEIGHT_REGULAR, FC_SLANT_ITALIC},
                     {"-Light", FC_WEIGHT_LIGHT, FC_SLANT_ROMAN},
                     {"-Medium", FC_WEIGHT_MEDIUM, FC_SLANT_ROMAN}};
    for (const auto& s : kSuffixes) {
        const size_t n = std::strlen(s.suffix);
        // The size test keeps a name that is only a suffix from becoming an empty family.
        // Arial-Bold becomes Arial with bold weight, while Arial-BoldItalic matches no suffix and
        // is looked up whole.
        if (family.size() > n && family.compare(family.size() - n, n, s.suffix) == 0) {
            family.resize(family.size() - n);
            wanted = {s.weight, s.slant};
            break;
        }
    }
    file = listOne(FC_FAMILY, family, wanted, index);
    if (!file.empty()) return file;
    for (const Alias& alias : kAliases) {
        if (family != alias.name) continue;
        for (const char* standIn : alias.families) {
            file = listOne(FC_FAMILY, standIn, wanted, index);
            if (!file.empty()) return file;
        }
    }
    return {};
}

// FreeType's outline walk into an AGG path, scaled from 26.6 and moved to the origin.
struct OutlineSink {
    agg::path_storage* path;
    double x, y;
    // 26.6 units are 64ths of a pixel: 96 with an x of 10 gives 11.5. The y axis keeps FreeType's
    // upward direction.
    double px(const FT_Vector* v) const { return x + v->x / 64.0; }
    double py(const FT_Vector* v) const { return y + v->y / 64.0; }
};

// FreeType does not report the end of a contour, so each new one closes the one before;
// appendOutline closes the last. A nonzero return from these callbacks would stop the walk.
int moveTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path->close_polygon();
    s->path->move_to(s->px(to), s->py(to));
    return 0;
}
int lineTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path->line_to(s->px(to), s->py(to));
    return 0;
}
int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path->curve3(s->px(control), s->py(control), s->px(to), s->py(to));
    return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path->curve4(s->px(c1), s->py(c1), s->px(c2), s->py(c2), s->px(to), s->py(to));
    return 0;
}

}  // namespace

struct LabelFont::Face {
    FT_Face face = nullptr;
    // FreeType reads from this buffer without copying it, so it must outlive the face. The
    // destructor body runs before members are destroyed, which gives that order.
    std::vector<uint8_t> bytes;
    ~Face() {
        if (face) FT_Done_Face(face);
    }
};

LabelFont::~LabelFont() = default;

// The face index is dropped, so for a collection file the path alone does not tell which face was
// meant.
std::string LabelFont::fileForName(const std::string& name) {
    int index = 0;
    return resolve(name, &index);
}

std::unique_ptr<LabelFont> LabelFont::byName(const std::string& name) {
    int index = 0;
    const std::string file = resolve(name, &index);
    if (file.empty() || !library()) return nullptr;
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library(), file.c_str(), index, &face->face) != 0) return nullptr;
    std::unique_ptr<LabelFont> font(new LabelFont);
    font->m_face = std::move(face);
    return font;
}

std::unique_ptr<LabelFont> LabelFont::fromBytes(std::vector<uint8_t> bytes) {
    if (bytes.empty() || !library()) return nullptr;
    auto face = std::make_unique<Face>();
    // The bytes are moved before their address is taken, so FreeType gets the pointer that stays
    // valid.
    face->bytes = std::move(bytes);
    if (FT_New_Memory_Face(library(), face->bytes.data(), FT_Long(face->bytes.size()), 0, &face->face) != 0) {
        face->face = nullptr;
        return nullptr;
    }
    std::unique_ptr<LabelFont> font(new LabelFont);
    font->m_face = std::move(face);
    return font;
}

std::vector<uint8_t> LabelFont::copyTable(uint32_t tag) const {
    FT_ULong length = 0;
    // With no buffer and a length of 0, the call only reports the table's size. A missing or empty
    // table gives an empty vector.
    if (FT_Load_Sfnt_Table(m_face->face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
    std::vector<uint8_t> table(length);
    if (FT_Load_Sfnt_Table(m_face->face, tag, 0, table.data(), &length) != 0) return {};
    return table;
}

bool LabelFont::getAdvances(const uint16_t* glyphs, size_t count, std::vector<int32_t>& out) const {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        FT_Fixed advance = 0;
        // NO_SCALE gives font units, whatever size is set: 1024 in a font of 2048 units per em is
        // 6 at size 12. After a failure the rest of out holds no advances.
        if (FT_Get_Advances(m_face->face, glyphs[i], 1, FT_LOAD_NO_SCALE, &advance) != 0) return false;
        out[i] = int32_t(advance);
    }
    return true;
}

int LabelFont::unitsPerEm() const { return m_face->face->units_per_EM; }

int LabelFont::ascent() const {
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(m_face->face, FT_SFNT_HHEA));
    // A font without an hhea table falls back to FreeType's own figure, also in font units.
    return hhea ? hhea->Ascender : m_face->face->ascender;
}

int LabelFont::descent() const {
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(m_face->face, FT_SFNT_HHEA));
    return hhea ? hhea->Descender : m_face->face->descender;
}

uint16_t LabelFont::charIndex(uint32_t c) const {
    // Without a Unicode charmap the result is 0, the missing glyph, as for an unmapped character.
    if (FT_Select_Charmap(m_face->face, FT_ENCODING_UNICODE) != 0) return 0;
    return uint16_t(FT_Get_Char_Index(m_face->face, c));
}

bool LabelFont::appendOutline(uint16_t glyph, double size, double x, double y, agg::path_storage& path) const {
    FT_Face face = m_face->face;
    // The negated test also rejects NaN. At 72 dpi a point is a pixel, so size 12.5 is passed as
    // 800.
    if (!(size > 0) || FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return false;
    // Unhinted outlines scale evenly with the size, and NO_BITMAP keeps an embedded bitmap from
    // being loaded in place of the outline.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    static const FT_Outline_Funcs kFuncs = {moveTo, lineTo, conicTo, cubicTo, 0, 0};
    OutlineSink sink{&path, x, y};
    // A failure part way leaves the contours already walked in the path. A glyph without contours,
    // such as a space, adds nothing and succeeds.
    if (FT_Outline_Decompose(&face->glyph->outline, &kFuncs, &sink) != 0) return false;
    path.close_polygon();
    return true;
}

}  // namespace engine
