#pragma once
// An uncompressed raster in memory: what the PNG and JPEG decoders produce, what
// texture uploads read and what the label rasteriser draws into. Rows are packed
// without gaps and row 0 is the bottom row of the picture: both decoders store the
// file's top row last.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"

namespace engine {

class Image : public class_base {
    ENGINE_CLASS(Image)

public:
    // Decoders refuse pictures beyond these before allocating anything; `resize`
    // makes the image empty instead of allocating more.
    static constexpr int64_t kMaxSide = 16384;
    static constexpr uint64_t kMaxBytes = uint64_t(1) << 28;

    Image() = default;
    // The file's content decoded by its extension ("png" or "jpg"); empty when the file
    // is missing or empty, the extension is another, or the decode fails.
    explicit Image(const URI& uri);
    ~Image() override = default;

    // Zeroed pixels of the given size; an empty image unless width and height are
    // positive and the row data is a whole number of bytes.
    void resize(const Vector2<int>& size, uint32_t bitsPerPixel);
    // As resize, without zeroing: for a decoder that writes every byte, and on a
    // failure clears the rows it did not reach (see clearRows).
    void resizeForDecode(const Vector2<int>& size, uint32_t bitsPerPixel);
    // Zeroes rows [first, last) (row 0 the bottom one); out-of-range rows are skipped.
    void clearRows(int first, int last);

    const Vector2<int>& getSize() const { return m_size; }
    uint32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    uint8_t* getData() { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    const uint8_t* getData() const { return m_pixels.empty() ? nullptr : m_pixels.data(); }
    // Start of row y (0 is the bottom row); null when empty or y is out of range.
    uint8_t* getRow(int y);
    const uint8_t* getRow(int y) const;

    // Four-channel output: 32 bits per pixel in the order B, G, R, A (opaque filler for
    // RGB and grey). Otherwise the file's own channels at 8, 16, 24 or 32 bits.
    bool load_png(const std::vector<uint8_t>& bytes, bool fourChannelOutput);
    bool load_png(const uint8_t* bytes, size_t length, bool fourChannelOutput);

    // RGBX output: R, G, B, X; XBGR output: X, B, G, R. In both the X byte keeps what
    // the buffer held, so an alpha channel decoded earlier survives when pixels are
    // reused. Otherwise RGB (24 bits) or grey (8 bits).
    bool load_jpg(const std::vector<uint8_t>& bytes, bool rgbxOutput, bool reusePixels, bool xbgrOutput);
    bool load_jpg(const uint8_t* bytes, size_t length, bool rgbxOutput, bool reusePixels, bool xbgrOutput);

    // The size and colour component count a JPEG's header gives, without decoding.
    static bool readJpegHeader(const uint8_t* bytes, size_t length, Vector2<int>& size, int& components);

private:
    size_t rowBytes() const { return size_t(m_size.x) * m_bitsPerPixel / 8; }
    void makeEmpty();

    // Leaves new bytes unset, so a decode does not pay for zeroing what it writes.
    struct UnsetAllocator : std::allocator<uint8_t> {
        template <class U>
        struct rebind {
            using other = UnsetAllocator;
        };
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        using std::allocator<uint8_t>::allocator;
    };
    bool reshape(const Vector2<int>& size, uint32_t bitsPerPixel);

    Vector2<int> m_size;
    uint32_t m_bitsPerPixel = 0;
    std::vector<uint8_t, UnsetAllocator> m_pixels;
};

#if ENGINE_TESTING
namespace testing {
// The largest allocation libpng was granted since the last reset.
size_t largestPngAllocation();
void resetLargestPngAllocation();
}  // namespace testing
#endif

}  // namespace engine
