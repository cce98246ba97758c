/*
 * Picks the font family for the PDF export by asking fontconfig which faces are installed. A
 * FontSource owns one fontconfig configuration, loaded from the system or from a single folder,
 * and choose_family tries the candidate families on it. For a candidate, has_all_faces lists its
 * fonts and face_of sorts them into the four faces; the family counts once all four slots are
 * filled, possibly from different files.
 */
#include "files/font_source.hpp"

#include "files/xml_text.hpp"

#include <array>
#include <fontconfig/fontconfig.h>
#include <optional>
#include <string>
#include <utility>

namespace velmora::files {

namespace {

enum class Face { Regular, Bold, Italic, BoldItalic };

// Takes in fonts labelled slightly off regular: from 75 (book) over 80 (regular) up to, but not
// including, 100 (medium).
bool is_regular_weight(int weight) {
    return weight >= FC_WEIGHT_BOOK && weight < FC_WEIGHT_MEDIUM;
}
// Semi-bold through extra-bold, 180 to 205, stand for bold; black, at 210, is out.
bool is_bold_weight(int weight) {
    return weight >= FC_WEIGHT_DEMIBOLD && weight <= FC_WEIGHT_EXTRABOLD;
}

// Which of the four faces a font is, if any: condensed or expanded cuts and bitmap fonts do not count.
std::optional<Face> face_of(FcPattern* font) {
    FcBool outline = FcFalse;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline)
        return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
        return std::nullopt;
    // A font that states no width passes as normal, and one that states no slant as roman; a
    // missing weight rules the font out, since the face hangs on it.
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(font, FC_WIDTH, 0, &width) == FcResultMatch && width != FC_WIDTH_NORMAL)
        return std::nullopt;
    int weight = 0;
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(font, FC_WEIGHT, 0, &weight) != FcResultMatch)
        return std::nullopt;
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    bool sloped = slant == FC_SLANT_ITALIC || slant == FC_SLANT_OBLIQUE;
    if (slant != FC_SLANT_ROMAN && !sloped)
        return std::nullopt;
    if (is_regular_weight(weight))
        return sloped ? Face::Italic : Face::Regular;
    if (is_bold_weight(weight))
        return sloped ? Face::BoldItalic : Face::Bold;
    return std::nullopt;
}

bool has_all_faces(FcConfig* config, std::string_view family) {
    std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // Names the properties face_of reads: FcFontList returns patterns holding just these, so one
    // left out here would look absent there.
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_OUTLINE, FC_WIDTH, FC_WEIGHT, FC_SLANT, static_cast<char*>(nullptr));
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!fonts)
        return false;
    // Indexed by the order of Face, so a new face needs a larger array and another term in the
    // result.
    std::array<bool, 4> found{};
    for (int i = 0; i < fonts->nfont; ++i) {
        if (auto face = face_of(fonts->fonts[i]))
            found[static_cast<std::size_t>(*face)] = true;
    }
    FcFontSetDestroy(fonts);
    return found[0] && found[1] && found[2] && found[3];
}

} // namespace

const FontSource& FontSource::system() {
    // Loading the configuration scans every font folder once; later exports reuse it.
    static const FontSource source(FcInitLoadConfigAndFonts());
    return source;
}

Result<FontSource> FontSource::from_directory(const std::filesystem::path& dir) {
    FcConfig* config = FcConfigCreate();
    if (!config)
        return fail("Could not create a font configuration");
    // Takes ownership before the steps that can fail, so the early return below destroys the
    // configuration.
    FontSource source(config);
    // The folder keeps its own cache, so no shared cache folder needs to be writable.
    auto xml = "<fontconfig><dir>" + xml_escaped(dir.string()) + "</dir><cachedir>" +
               xml_escaped((dir / ".fontconfig-cache").string()) + "</cachedir></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue) ||
        !FcConfigBuildFonts(config))
        return fail("Could not read the fonts of " + dir.string());
    return source;
}

// The emptied source holds null, which the destructor and choose_family both check for.
FontSource::FontSource(FontSource&& other) noexcept : m_config(std::exchange(other.m_config, nullptr)) {}

// The old configuration goes to other and is destroyed with it.
FontSource& FontSource::operator=(FontSource&& other) noexcept {
    std::swap(m_config, other.m_config);
    return *this;
}

FontSource::~FontSource() {
    if (m_config)
        FcConfigDestroy(m_config);
}

Result<std::string> FontSource::choose_family() const {
    if (m_config) {
        for (auto family : pdf_font_families) {
            if (has_all_faces(m_config, family))
                return std::string(family);
        }
    }
    return fail(std::string(no_pdf_font_message));
}

} // namespace velmora::files
