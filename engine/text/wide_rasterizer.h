#pragma once
// The label rasteriser's polygon filler: AGG's cells, clipper and coverage rule
// (non-zero winding, no gamma), with the coverage of a pixel summed in 64 bits.
// AGG's own filler sums every edge through a pixel in an int, and outlines piled
// on one spot (a character carrying thousands of marks, a glyph of thousands of
// contours) overflow it. Coordinates are clipped to the box in double precision
// before they become 24.8 fixed point, so far-off outlines, strokes and shadow
// offsets cannot overflow that either. Works with agg::render_scanlines_*.

#include <agg_basics.h>
#include <agg_rasterizer_cells_aa.h>
#include <agg_rasterizer_sl_clip.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace engine {

struct WideCell {
    int x;
    int y;
    int64_t cover;
    int64_t area;

    void initial() {
        x = INT_MAX;
        y = INT_MAX;
        cover = 0;
        area = 0;
    }
    void style(const WideCell&) {}
    int not_equal(int ex, int ey, const WideCell&) const { return ex != x || ey != y; }
};

class WideRasterizer {
public:
    WideRasterizer() : m_clipper() {}

    void reset() {
        m_cellsMade += m_outline.total_cells();
        m_outline.reset();
        m_status = Status::Initial;
    }
    // Everything outside the box is drawn onto its edges, as AGG's clipper does.
    void clipBox(double x1, double y1, double x2, double y2) { m_clipper.clip_box(x1, y1, x2, y2); }

    template <class VertexSource>
    void addPath(VertexSource& source) {
        double x = 0, y = 0;
        unsigned command;
        source.rewind(0);
        if (m_outline.sorted()) reset();
        while (!agg::is_stop(command = source.vertex(&x, &y))) {
            if (agg::is_move_to(command)) {
                closePolygon();
                m_startX = bounded(x);
                m_startY = bounded(y);
                m_clipper.move_to(m_startX, m_startY);
                m_status = Status::MoveTo;
            } else if (agg::is_vertex(command)) {
                m_clipper.line_to(m_outline, bounded(x), bounded(y));
                m_status = Status::LineTo;
            } else if (agg::is_close(command)) {
                closePolygon();
            }
        }
    }

    // The cells made since construction, across resets: the filler's work grows with
    // them, so tests bound it by this count rather than by a clock.
    size_t cellsMade() const { return m_cellsMade + m_outline.total_cells(); }

    // The scanline interface of agg::render_scanlines_*.
    int min_x() const { return m_outline.min_x(); }
    int max_x() const { return m_outline.max_x(); }
    bool rewind_scanlines() {
        closePolygon();
        m_outline.sort_cells();
        if (m_outline.total_cells() == 0) return false;
        m_scanY = m_outline.min_y();
        return true;
    }
    template <class Scanline>
    bool sweep_scanline(Scanline& sl) {
        for (;;) {
            if (m_scanY > m_outline.max_y()) return false;
            sl.reset_spans();
            unsigned count = m_outline.scanline_num_cells(unsigned(m_scanY));
            const WideCell* const* cells = m_outline.scanline_cells(unsigned(m_scanY));
            int64_t cover = 0;
            while (count) {
                const WideCell* cell = *cells;
                int x = cell->x;
                int64_t area = cell->area;
                cover += cell->cover;
                // The cells of one pixel together.
                while (--count) {
                    cell = *++cells;
                    if (cell->x != x) break;
                    area += cell->area;
                    cover += cell->cover;
                }
                if (area) {
                    if (const unsigned alpha = alphaOf(cover * kCoverScale - area)) sl.add_cell(x, alpha);
                    ++x;
                }
                if (count && cell->x > x) {
                    if (const unsigned alpha = alphaOf(cover * kCoverScale))
                        sl.add_span(x, unsigned(cell->x - x), alpha);
                }
            }
            if (sl.num_spans()) break;
            ++m_scanY;
        }
        sl.finalize(m_scanY);
        ++m_scanY;
        return true;
    }

private:
    enum class Status { Initial, MoveTo, LineTo, Closed };
    static constexpr int64_t kCoverScale = int64_t(1) << (agg::poly_subpixel_shift + 1);
    // Far enough outside any picture (at most 1024 pixels a side) to clip the same,
    // near enough that the clipper's products stay finite.
    static constexpr double kFar = 1 << 20;

    static double bounded(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -kFar, kFar); }

    static unsigned alphaOf(int64_t area) {
        int64_t cover = area >> (agg::poly_subpixel_shift * 2 + 1 - agg::poly_subpixel_shift);
        if (cover < 0) cover = -cover;
        return unsigned(std::min<int64_t>(cover, agg::poly_subpixel_mask));
    }

    void closePolygon() {
        if (m_status != Status::LineTo) return;
        m_clipper.line_to(m_outline, m_startX, m_startY);
        m_status = Status::Closed;
    }

    agg::rasterizer_cells_aa<WideCell> m_outline;
    agg::rasterizer_sl_clip_dbl m_clipper;
    Status m_status = Status::Initial;
    double m_startX = 0, m_startY = 0;
    int m_scanY = 0;
    size_t m_cellsMade = 0;
};

}  // namespace engine
