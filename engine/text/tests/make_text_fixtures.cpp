// Writes the text tests' generated files: the PNG that the "broken" test style names
// as its font, and the font seeds too large to keep in the repository (the whole
// font, and the font truncated at 10% and 50%), and the text corpus for the test
// database, one text per line in ui_strings.txt, sentences.txt and paragraphs.txt.
//
//   make_text_fixtures OUT.png FONT.ttf SEED_DIR CORPUS_DIR
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/images/testing/image_encoder.h"
#include "engine/text/testing/text_corpus.h"

namespace {

bool write(const std::string& path, const void* bytes, size_t length) {
    FILE* out = std::fopen(path.c_str(), "wb");
    const bool ok = out && std::fwrite(bytes, 1, length, out) == length;
    if (out && std::fclose(out) != 0) return false;
    if (!ok) std::fprintf(stderr, "make_text_fixtures: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_text_fixtures OUT.png FONT.ttf SEED_DIR CORPUS_DIR\n");
        return 2;
    }
    engine::testing::PngSpec spec;
    spec.width = 4;
    spec.height = 4;
    spec.colorType = PNG_COLOR_TYPE_GRAY;
    const std::vector<uint8_t> png = engine::testing::encodePng(spec, std::vector<uint8_t>(16, 0x80));
    if (!write(argv[1], png.data(), png.size())) return 1;

    std::ifstream in(argv[2], std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (font.empty()) {
        std::fprintf(stderr, "make_text_fixtures: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string dir = argv[3];
    if (!write(dir + "/dejavu_sans.ttf", font.data(), font.size()) ||
        !write(dir + "/dejavu_sans_10pct.ttf", font.data(), font.size() / 10) ||
        !write(dir + "/dejavu_sans_50pct.ttf", font.data(), font.size() / 2)) {
        return 1;
    }
    const engine::testing::TextCorpus& corpus = engine::testing::textCorpus();
    const std::string corpusDir = argv[4];
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {{"ui_strings.txt", &corpus.uiStrings},
                                                                             {"sentences.txt", &corpus.sentences},
                                                                             {"paragraphs.txt", &corpus.paragraphs}};
    for (const auto& [name, texts] : lists) {
        std::string joined;
        for (const std::string& text : *texts) joined += text + "\n";
        if (!write(corpusDir + "/" + name, joined.data(), joined.size())) return 1;
    }
    return 0;
}
