// Where the PDF export finds its fonts: a fontconfig configuration, the system's in the product and one
// over a test folder in tests. A family is used only when all four faces it needs are installed
// (regular, bold, italic or oblique, bold italic), so no style is ever faked from another face.
#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <string>

struct _FcConfig;

namespace velmora::files {

// Tried in this order; the first with all four faces is used.
inline constexpr std::string_view pdf_font_families[] = {"Noto Sans", "DejaVu Sans", "Liberation Sans"};
inline constexpr std::string_view no_pdf_font_message =
    "Could not find a suitable system font for PDF generation (Tried NotoSans, DejaVuSans, LiberationSans)";

class FontSource {
public:
    // The system's fonts, from one configuration loaded on first use and kept for the process.
    static const FontSource& system();
    // Only the fonts of one folder: tests choose exactly which faces exist.
    static Result<FontSource> from_directory(const std::filesystem::path& dir);

    FontSource(const FontSource&) = delete;
    FontSource& operator=(const FontSource&) = delete;
    FontSource(FontSource&& other) noexcept;
    FontSource& operator=(FontSource&& other) noexcept;
    ~FontSource();

    // The family name (as fontconfig knows it) of the first candidate with all four faces, or
    // no_pdf_font_message.
    Result<std::string> choose_family() const;

    _FcConfig* config() const { return m_config; }

private:
    explicit FontSource(_FcConfig* config) : m_config(config) {}
    _FcConfig* m_config;
};

} // namespace velmora::files
