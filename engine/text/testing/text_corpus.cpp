#include "engine/text/testing/text_corpus.h"

#include <cstdint>
#include <random>

namespace engine::testing {

namespace {

// mt19937 is specified bit for bit; the standard distributions are not, so the
// draws are reduced by hand.
class Draw {
public:
    explicit Draw(uint32_t seed) : m_random(seed) {}
    uint32_t below(uint32_t n) { return uint32_t(m_random() % n); }
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }

private:
    std::mt19937 m_random;
};

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else {
        out.push_back(char(0xC0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

uint32_t letter(Draw& draw) {
    // About one letter in ten from Latin-1 (À to ÿ without × and ÷).
    if (draw.below(10) == 0) {
        uint32_t c = draw.between(0xC0, 0xFF);
        return c == 0xD7 || c == 0xF7 ? 0xE9 : c;
    }
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLU";
    return uint32_t(kLetters[draw.below(sizeof(kLetters) - 1)]);
}

// Words of 1 to 9 letters separated by spaces, with now and then a comma, a hyphen
// or a Latin-1 sign, ending in punctuation; exactly `length` code points.
std::string text(Draw& draw, uint32_t length) {
    std::string out;
    uint32_t written = 0;
    uint32_t wordLeft = draw.between(1, 9);
    while (written + 1 < length) {
        if (wordLeft == 0) {
            const uint32_t pick = draw.below(20);
            appendUtf8(out, pick == 0 ? ',' : pick == 1 ? '-' : pick == 2 ? 0xAB : ' ');
            wordLeft = draw.between(1, 9);
        } else {
            appendUtf8(out, letter(draw));
            --wordLeft;
        }
        ++written;
    }
    appendUtf8(out, draw.below(4) == 0 ? '!' : '.');
    return out;
}

TextCorpus makeCorpus() {
    Draw draw(20261212);
    TextCorpus corpus;
    for (int i = 0; i < 1000; ++i) corpus.uiStrings.push_back(text(draw, draw.between(8, 16)));
    for (int i = 0; i < 1000; ++i) corpus.sentences.push_back(text(draw, draw.between(40, 80)));
    for (int i = 0; i < 100; ++i) corpus.paragraphs.push_back(text(draw, draw.between(280, 320)));
    return corpus;
}

}  // namespace

const TextCorpus& textCorpus() {
    static const TextCorpus s_corpus = makeCorpus();
    return s_corpus;
}

}  // namespace engine::testing
