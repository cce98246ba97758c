/*
 * Renders a book as an A4 PDF held in memory, with Pango laying out the text and Cairo writing the
 * pages. export_to_pdf compiles the manuscript and hands it to build_pdf, which picks the font
 * family, opens a PDF surface that appends to a string and drives one Flow from the title page
 * through the chapters. Flow keeps a single layout and a vertical position that its methods share:
 * text and attributes go into the layout first, then its lines are drawn. The bytes are complete
 * only once the surface is finished.
 */
#include "files/pdf_export.hpp"

#include "common/unicode.hpp"
#include "files/chapter_lines.hpp"
#include "files/manuscript_text.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace velmora::files::exporter {

namespace {

// A4 in points, and 10 mm margins.
constexpr double page_width = 595.28;
constexpr double page_height = 841.89;
constexpr double margin = 10.0 * 72.0 / 25.4;
constexpr double content_width = page_width - 2 * margin;
constexpr double content_bottom = page_height - margin;

enum class Weight { Regular, Bold };
enum class Align { Left, Center };

template<class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
// Takes void* so that one deleter serves every GObject type, whatever T the pointer holds.
void unref_object(void* object) {
    g_object_unref(object);
}
template<class T>
using GObjectPtr = std::unique_ptr<T, Deleter<void, unref_object>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
using FontDescriptionPtr =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

// Cairo calls this for each piece of output; the closure is the string given when the surface was
// created.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// One vertical flow of paragraphs over as many pages as it needs.
class Flow {
public:
    Flow(cairo_t* cr, PangoContext* context, std::string family)
        : m_cr(cr), m_layout(pango_layout_new(context)), m_family(std::move(family)) {
        pango_layout_set_width(m_layout.get(), static_cast<int>(content_width * PANGO_SCALE));
        pango_layout_set_wrap(m_layout.get(), PANGO_WRAP_WORD_CHAR);
        // Keeps a separator such as U+2029, which visible_text lets through, from splitting a
        // paragraph in the layout.
        pango_layout_set_single_paragraph_mode(m_layout.get(), TRUE);
        // A gap is counted in lines of the body text: regular 12-point, single spacing.
        set_text("X", 12, Weight::Regular, Align::Left);
        PangoRectangle logical;
        pango_layout_get_extents(m_layout.get(), nullptr, &logical);
        // Pango measures in 1/PANGO_SCALE of a point, so at a scale of 1024 a height of 14336 is
        // 14 points and gap(10) moves down 140.
        m_line_height = static_cast<double>(logical.height) / PANGO_SCALE;
    }

    // Only moves the position, even past the bottom margin; the page break is left to the next
    // line drawn.
    void gap(int lines) { m_y += lines * m_line_height; }

    void page_break() {
        cairo_show_page(m_cr);
        m_y = margin;
    }

    void paragraph(std::string_view text, double points, Weight weight, Align align) {
        set_text(text, points, weight, align);
        // The layout is reused, so the attributes of an earlier body line must be dropped here.
        pango_layout_set_attributes(m_layout.get(), nullptr);
        draw();
    }

    // A body line: each run's emphasis becomes text attributes over its bytes of the laid-out text.
    void paragraph(const StyledLine& runs, double points, Align align) {
        std::string text;
        AttrListPtr attributes(pango_attr_list_new());
        for (const auto& run : runs) {
            auto start = static_cast<guint>(text.size());
            // Cleaned before the offsets are taken, because attributes count bytes of the final
            // text: after a run "ab", a bold "é" covers bytes 2 to 4.
            text += visible_text(run.text);
            auto end = static_cast<guint>(text.size());
            auto add = [&](PangoAttribute* attribute) {
                attribute->start_index = start;
                attribute->end_index = end;
                // The list takes ownership of the attribute, so it is not freed here.
                pango_attr_list_insert(attributes.get(), attribute);
            };
            if (run.emphasis.italic)
                add(pango_attr_style_new(PANGO_STYLE_ITALIC));
            if (run.emphasis.bold)
                add(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            if (run.emphasis.underline)
                add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            if (run.emphasis.strike)
                add(pango_attr_strikethrough_new(TRUE));
        }
        set_text(text, points, Weight::Regular, align);
        pango_layout_set_attributes(m_layout.get(), attributes.get());
        draw();
    }

private:
    void draw() {
        PangoLayoutIter* iter = pango_layout_get_iter(m_layout.get());
        // A layout has at least one line even when its text is empty, so an empty paragraph still
        // takes up a line's height.
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            double height = static_cast<double>(logical.height) / PANGO_SCALE;
            // A line that does not fit goes to the next page, unless it already starts a page.
            if (m_y + height > content_bottom && m_y > margin)
                page_break();
            // Both values count from the top of the layout, so their difference holds wherever the
            // line lands: a line at 14 with its baseline at 25 is drawn 11 points below m_y.
            // logical.x carries the offset of centred text.
            double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
            cairo_move_to(m_cr, margin + static_cast<double>(logical.x) / PANGO_SCALE, m_y + baseline);
            pango_cairo_show_layout_line(m_cr, pango_layout_iter_get_line_readonly(iter));
            m_y += height;
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }

    // Pango needs UTF-8, and draws a control character as a box of hex digits: a stray byte from an old
    // import becomes U+FFFD, and controls other than tab are left out.
    static std::string visible_text(std::string_view text) {
        auto visible = unicode::to_valid_utf8(text);
        // The cast matters where char is signed: the bytes of "é" would be negative and count as
        // controls. Bytes of multi-byte characters never match, so the text stays valid UTF-8.
        std::erase_if(visible, [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; });
        return visible;
    }

    void set_text(std::string_view text, double points, Weight weight, Align align) {
        FontDescriptionPtr description(pango_font_description_new());
        pango_font_description_set_family(description.get(), m_family.c_str());
        // An absolute size is in surface units, which are points here; a relative size would be
        // scaled by the font map's resolution, turning 12 into 16 at 96 dpi.
        pango_font_description_set_absolute_size(description.get(), points * PANGO_SCALE);
        pango_font_description_set_weight(description.get(),
                                          weight == Weight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(m_layout.get(), description.get());
        pango_layout_set_alignment(m_layout.get(), align == Align::Center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        auto visible = visible_text(text);
        pango_layout_set_text(m_layout.get(), visible.data(), static_cast<int>(visible.size()));
    }

    // Borrowed: the Cairo context must outlive the Flow.
    cairo_t* m_cr;
    GObjectPtr<PangoLayout> m_layout;
    std::string m_family;
    double m_line_height = 0;
    // Points from the top of the current page to where the next line starts.
    double m_y = margin;
};

} // namespace

Result<std::string> build_pdf(const database::Book& book, const std::vector<database::Node>& chapters,
                              const FontSource& fonts) {
    auto family = TRY(fonts.choose_family());

    // Declared before the surface so that it outlives it, since the surface may write to it until
    // it is finished.
    std::string bytes;
    SurfacePtr surface(cairo_pdf_surface_create_for_stream(append_to_string, &bytes, page_width, page_height));
    auto title = unicode::to_valid_utf8(book.title);
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
    CairoPtr cr(cairo_create(surface.get()));

    // Pango looks fonts up in the same configuration the family was chosen from.
    GObjectPtr<PangoFontMap> font_map(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
    // Null when Cairo was built without the FreeType font backend.
    if (!font_map)
        return fail("Could not create a font map for PDF generation");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map.get()), fonts.config());
    GObjectPtr<PangoContext> context(pango_font_map_create_context(font_map.get()));
    pango_cairo_update_context(cr.get(), context.get());

    {
        Flow flow(cr.get(), context.get(), family);
        flow.gap(10);
        flow.paragraph(book.title, 24, Weight::Bold, Align::Center);
        if (book.author)
            flow.paragraph(*book.author, 16, Weight::Regular, Align::Center);
        flow.page_break();
        for (const auto& chapter : chapters) {
            flow.paragraph(chapter.title, 18, Weight::Bold, Align::Center);
            flow.gap(2);
            for (const auto& line : chapter_lines(chapter.content)) {
                flow.paragraph(line, 12, Align::Left);
                flow.gap(1);
            }
            // Each chapter starts on a new page; a title page and two one-page chapters give four
            // pages with the closing one.
            flow.page_break();
        }
        // The page opened by the last break is part of the document even though nothing is on it.
        cairo_show_page(cr.get());
    }
    cr.reset();
    // Finishing writes the rest of the document into the string, so the status and the bytes are
    // read only afterwards.
    cairo_surface_finish(surface.get());
    if (auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return fail(cairo_status_to_string(status));
    return bytes;
}

// Returns the PDF's bytes and writes no file; a book without chapters fails before a font is
// chosen.
Result<std::string> export_to_pdf(database::Connection& conn, std::string_view book_id, const FontSource& fonts) {
    auto manuscript = TRY(compile_manuscript_for_export(conn, book_id));
    return build_pdf(manuscript.book, manuscript.chapters, fonts);
}

} // namespace velmora::files::exporter
