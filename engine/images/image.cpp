#include "engine/images/image.h"

#include <cstring>
#include <memory>

#include "engine/files/file.h"
#include "engine/files/files.h"

ENGINE_CLASS_IMPL(engine::Image, engine::class_base)

namespace engine {

Image::Image(const URI& uri) {
    std::shared_ptr<File> file = Files::instance().getFile(uri, true);
    if (!file) return;
    std::vector<uint8_t> bytes;
    file->getData(bytes);
    if (bytes.empty()) return;
    const std::string extension = uri.getExtension();
    bool loaded = false;
    if (extension == "png") {
        loaded = load_png(bytes, false);
    } else if (extension == "jpg") {
        loaded = load_jpg(bytes, false, false, false);
    }
    if (!loaded) makeEmpty();
}

// Sets size and format and makes room for the pixels, their bytes unset; false (and
// the image empty) for a size that makes no whole bytes or passes the cap.
bool Image::reshape(const Vector2<int>& size, uint32_t bitsPerPixel) {
    // In 64 bits: width × height × bits overflows 32 long before the cap.
    const uint64_t bits = uint64_t(size.x > 0 ? size.x : 0) * uint64_t(size.y > 0 ? size.y : 0) * bitsPerPixel;
    if (size.x <= 0 || size.y <= 0 || bits == 0 || bits % 8 != 0 || bits / 8 > kMaxBytes) {
        makeEmpty();
        return false;
    }
    m_size = size;
    m_bitsPerPixel = bitsPerPixel;
    // A fresh array, never the old bytes: reusing callers check the size first.
    decltype(m_pixels)(size_t(bits / 8)).swap(m_pixels);
    return true;
}

void Image::resize(const Vector2<int>& size, uint32_t bitsPerPixel) {
    if (reshape(size, bitsPerPixel)) std::memset(m_pixels.data(), 0, m_pixels.size());
}

void Image::resizeForDecode(const Vector2<int>& size, uint32_t bitsPerPixel) { reshape(size, bitsPerPixel); }

void Image::clearRows(int first, int last) {
    if (first < 0) first = 0;
    if (last > m_size.y) last = m_size.y;
    if (m_pixels.empty() || first >= last) return;
    std::memset(getRow(first), 0, size_t(last - first) * rowBytes());
}

void Image::makeEmpty() {
    m_size = {0, 0};
    m_bitsPerPixel = 0;
    decltype(m_pixels)().swap(m_pixels);
}

uint8_t* Image::getRow(int y) {
    if (m_pixels.empty() || y < 0 || y >= m_size.y) return nullptr;
    return m_pixels.data() + size_t(y) * rowBytes();
}

const uint8_t* Image::getRow(int y) const {
    if (m_pixels.empty() || y < 0 || y >= m_size.y) return nullptr;
    return m_pixels.data() + size_t(y) * rowBytes();
}

bool Image::load_png(const std::vector<uint8_t>& bytes, bool fourChannelOutput) {
    return load_png(bytes.data(), bytes.size(), fourChannelOutput);
}

bool Image::load_jpg(const std::vector<uint8_t>& bytes, bool rgbxOutput, bool reusePixels, bool xbgrOutput) {
    return load_jpg(bytes.data(), bytes.size(), rgbxOutput, reusePixels, xbgrOutput);
}

}  // namespace engine
