/*
 * Sets up and removes the surroundings the text tests run in, and compares rendered images with
 * stored pictures. SetUp makes a temporary directory, initialises the asset database singleton,
 * mounts two databases on it and then applies a manifest naming the schemes; the helpers load
 * styles and text textures through the resource manager after that. The read counter is shared by
 * the whole file and set back to zero at the end of SetUp, so it covers one test at a time. The
 * golden comparison uses none of the fixture's state.
 */
#include "engine/text/tests/text_fixture.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/localization/lstring.h"
#include "engine/resources/resources.h"
#include "engine/text/testing/standalone_style.h"

namespace engine::testing {

namespace {

// Kept outside the file object because getFile makes a new one for each match, and a count held
// there would be lost with it.
int s_countedReads = 0;

// Serves DejaVu Sans as "counted://DejaVuSans.ttf" and counts its whole reads.
class CountingFile final : public File {
public:
    explicit CountingFile(const URI& uri) : m_uri(uri) {}
    const URI& getURI() const override { return m_uri; }
    void getData(std::vector<uint8_t>& out) override {
        ++s_countedReads;
        out.assign(dejaVuSansBytes().begin(), dejaVuSansBytes().end());
    }
    void getData(std::string& out) override {
        ++s_countedReads;
        out = dejaVuSansBytes();
    }
    // Partial reads are not counted. An offset at or past the end gives 0, which also keeps the
    // subtraction below from wrapping. With 100 bytes, offset 90 and length 20, it copies 10.
    size_t read(size_t offset, void* buffer, size_t length) override {
        const std::string& bytes = dejaVuSansBytes();
        if (offset >= bytes.size()) return 0;
        length = std::min(length, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, length);
        return length;
    }
    uint32_t getSize() override { return uint32_t(dejaVuSansBytes().size()); }

private:
    URI m_uri;
};

class CountingDb final : public DedaroDb {
public:
    std::string getName() const override { return "counted"; }
    std::shared_ptr<File> getFile(const URI& uri, const std::string&, Dedaro::Language) override {
        if (uri.scheme != "counted" || uri.path != "DejaVuSans.ttf") return nullptr;
        return std::make_shared<CountingFile>(uri);
    }
    // Adds nothing to the map, so the counted font is reached by a direct lookup and not by a
    // pattern search.
    void findFiles(DedaroFileMap&, const std::string&, const std::string&, const Regex&, const std::string&,
                   Dedaro::Language) override {}
};

}  // namespace

const std::string& dejaVuSansBytes() {
    // Read on the first call and kept until the program ends, so callers may hold pointers into
    // the bytes, as a FreeType memory face does.
    static const std::string s_bytes = readFileBytes(ENGINE_DEJAVU_SANS);
    return s_bytes;
}

void TextFixture::SetUp() {
    ASSERT_FALSE(dejaVuSansBytes().empty()) << ENGINE_DEJAVU_SANS;
    // mkdtemp writes the directory's real name over the X characters, so this must be a writeable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/text_scratch_XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    m_scratchDir = pattern;

    Dedaro& dedaro = Dedaro::get();
    dedaro.initialize(Dedaro::English, Dedaro::English, Dedaro::UnitedStates,
                      std::make_shared<TypeResolver>(std::vector<std::string>{"default"}));
    auto db = DirectoryDedaroDb::create(std::string(ENGINE_TEXT_FIXTURE_DIR) + "/text.dedarodb");
    ASSERT_TRUE(db);
    ASSERT_TRUE(dedaro.mount(db));
    ASSERT_TRUE(dedaro.mount(std::make_shared<CountingDb>()));

    Files::Manifest manifest;
    manifest.addScheme({"font", std::nullopt, "r", false, {}});
    manifest.addScheme({"counted", std::nullopt, "r", false, {}});
    manifest.addScheme({"corpus", std::nullopt, "r", false, {}});
    // The three schemes above name no directory and are read-only; this one maps to the temporary
    // directory and may be written.
    manifest.addScheme({"scratch", m_scratchDir, "rw", false, {}});
    Files::instance().applyManifest(manifest);
    // Reset last, so that reads made during the set-up do not count towards the test.
    s_countedReads = 0;
}

void TextFixture::TearDown() {
    // With an error code the removal reports failure without throwing, so a directory that is
    // already gone does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(m_scratchDir, ec);
}

void TextFixture::writeScratchFont(const std::string& bytes) {
    // Truncating drops the previous font, so a shorter one leaves no old tail. The stream closes
    // on return, which flushes the bytes before the test loads the file.
    std::ofstream out(m_scratchDir + "/font.ttf", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::shared_ptr<TextStyleSharedData> TextFixture::loadStyle(const std::string& name) {
    return TextStyleSharedData::fastCastShared(
        Resources::get().load(styleUri(name), &TextStyleSharedDataLoader::instance()));
}

int TextFixture::countedReads() { return s_countedReads; }

void TextTextureFixture::SetUp() {
    TextFixture::SetUp();
    m_images = &ImageLoaderStub::install();
}

std::shared_ptr<TextTextureResourceInstance> TextTextureFixture::makeText(const std::string& style) {
    // The static cast checks nothing: it relies on the built-in empty text texture being a
    // TextTextureResourceInstance. A null result is passed on to the caller.
    auto text = std::static_pointer_cast<TextTextureResourceInstance>(
        TextTextureResource::fastCastShared(Resources::get().load(URI("builtin", "empty_texttexture"))));
    if (text) text->setStyle(style);
    return text;
}

void TextTextureFixture::layOut(TextTextureResourceInstance& text, const std::string& utf8, const TextOptions& options,
                                bool force) {
    text.setText(localization::lstring(utf8), options, 1.0f, 1.0f);
    text.update(options, force);
}

namespace {

// At most 8 levels apart per sample and at most 1 / `divisor` of the samples differing.
void compareWithGolden(const Image& image, const std::string& name, int channels, int colorType, int divisor) {
    const std::string golden = std::string(ENGINE_TEXT_SOURCE_DIR) + "/tests/golden/" + name + ".png";
    const std::string actualPath = ::testing::TempDir() + name + "_actual.png";
    // The loops below treat a sample as one byte, so another depth would make rowBytes wrong.
    ASSERT_EQ(image.getBitsPerPixel(), 8u * channels);
    const Vector2<int> size = image.getSize();
    const int rowBytes = size.x * channels;
    // Files store the top row first; row 0 of an image is its bottom row.
    auto write = [&](const std::string& path) {
        std::vector<uint8_t> rows;
        for (int y = size.y - 1; y >= 0; --y) rows.insert(rows.end(), image.getRow(y), image.getRow(y) + rowBytes);
        PngSpec spec;
        spec.width = size.x;
        spec.height = size.y;
        spec.colorType = colorType;
        const std::vector<uint8_t> png = encodePng(spec, rows);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    };
    // The variable only has to be set; its value is not looked at. The comparison still runs
    // afterwards, on the file just written.
    if (std::getenv("ENGINE_TEXT_UPDATE_GOLDEN")) write(golden);

    const std::string goldenBytes = readFileBytes(golden);
    Image expected;
    ASSERT_TRUE(expected.load_png(reinterpret_cast<const uint8_t*>(goldenBytes.data()), goldenBytes.size(), false))
        << golden;
    // The loop below uses one set of bounds for both images, so their sizes and depths must agree
    // first.
    ASSERT_EQ(expected.getSize().x, size.x) << golden;
    ASSERT_EQ(expected.getSize().y, size.y) << golden;
    ASSERT_EQ(expected.getBitsPerPixel(), image.getBitsPerPixel()) << golden;
    int differing = 0, worst = 0;
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < rowBytes; ++x) {
            const int d = std::abs(int(image.getRow(y)[x]) - int(expected.getRow(y)[x]));
            worst = std::max(worst, d);
            // Counts samples and not pixels: an RGBA pixel that differs in all four channels adds
            // 4.
            differing += d != 0;
        }
    }
    // Both limits must hold. A gray image of 100 × 50 with divisor 200 may have 5000 / 200 = 25
    // differing samples; the division rounds down, so an image with fewer than 200 samples may
    // have none.
    const bool matches = worst <= 8 && differing <= rowBytes * size.y / divisor;
    if (!matches) write(actualPath);
    EXPECT_TRUE(matches) << name << ": largest difference " << worst << ", " << differing
                         << " samples differ; actual written to " << actualPath;
}

}  // namespace

void expectMatchesGolden(const Image& image, const std::string& name) {
    compareWithGolden(image, name, 1, PNG_COLOR_TYPE_GRAY, 200);
}

void expectMatchesGoldenRgba(const Image& image, const std::string& name) {
    // Divisor 100 allows 1%: a 100 × 50 image has 20000 samples here, of which 200 may differ.
    compareWithGolden(image, name, 4, PNG_COLOR_TYPE_RGB_ALPHA, 100);
}

}  // namespace engine::testing
