#pragma once
// The text corpus of the text tests and benchmarks, made from a fixed seed so every
// run lays out the same texts: 1,000 UI strings of 8 to 16 characters, 1,000
// sentences of 40 to 80 and 100 paragraphs of about 300, in ASCII with some Latin-1
// letters and punctuation, as UTF-8.

#include <string>
#include <vector>

namespace engine::testing {

struct TextCorpus {
    std::vector<std::string> uiStrings;
    std::vector<std::string> sentences;
    std::vector<std::string> paragraphs;
};

const TextCorpus& textCorpus();

}  // namespace engine::testing
