// The EPUB manuscript reader: the package document named by META-INF/container.xml, the NCX table of
// contents named by the spine's "toc", and the file of each top-level entry of that table, in play order.
#include "files/manuscript_parsing.hpp"

#include "common/http_client.hpp"
#include "common/unicode.hpp"
#include "files/xml_tree.hpp"
#include "files/zip_reader.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

namespace velmora::files::importer {

namespace {

// Chapter texts held at once, at most: a table of contents may name one large file many times.
constexpr std::uint64_t max_total_chapter_bytes = max_entry_bytes;

std::unexpected<Error> epub_error(std::string_view kind, std::string_view diagnostic) {
    return fail(ErrorCode::Validation, fmt::format("{} Error: {}", kind, diagnostic));
}

std::unexpected<Error> invalid_epub() {
    return fail(ErrorCode::Validation, "Invalid EPub");
}

std::optional<xml::Element> child_named(const xml::Element& parent, std::string_view local_name) {
    for (const auto& child : parent.children()) {
        if (child.local_name() == local_name)
            return child;
    }
    return std::nullopt;
}

// The archive entry of a path relative to the package document's folder.
std::optional<std::string> archive_path(std::string_view folder, std::string_view relative) {
    return entry_name_of(std::string(folder) + std::string(relative));
}

struct TocEntry {
    std::string label;
    std::string path; // folder of the package document joined with the source, fragment kept
    std::optional<std::uint64_t> play_order;
};

// An unsigned decimal with an optional leading "+"; anything else is no play order.
std::optional<std::uint64_t> parse_play_order(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The navPoint children of navMap that have both a label text and a content source, stably sorted by
// play order with the entries that have none first. Nested entries are never read.
std::vector<TocEntry> top_level_entries(const xml::Element& ncx_root, std::string_view folder) {
    std::vector<TocEntry> entries;
    auto nav_map = child_named(ncx_root, "navMap");
    if (!nav_map)
        return entries;
    for (const auto& point : nav_map->children()) {
        if (point.local_name() != "navPoint")
            continue;
        auto label = child_named(point, "navLabel");
        auto label_children = label ? label->children() : std::vector<xml::Element>{};
        auto content = child_named(point, "content");
        auto source = content ? content->attribute("src") : std::nullopt;
        if (label_children.empty() || !source)
            continue;
        auto path = archive_path(folder, *source);
        if (!path)
            continue;
        entries.push_back(TocEntry{label_children.front().own_text(), std::move(*path),
                                   parse_play_order(point.attribute("playOrder"))});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TocEntry& a, const TocEntry& b) {
        if (!a.play_order || !b.play_order)
            return !a.play_order && b.play_order;
        return *a.play_order < *b.play_order;
    });
    return entries;
}

// Reads an entry by its path, then by the path percent-decoded; none when neither names an entry.
Result<std::optional<std::string>> read_by_path(ZipReader& archive, const std::string& path) {
    auto bytes = TRY(archive.read(path));
    if (bytes)
        return bytes;
    auto decoded = http::percent_decode(path);
    if (decoded == path)
        return bytes;
    return archive.read(decoded);
}

Result<xml::Document> read_xml(ZipReader& archive, const std::string& path) {
    auto bytes = archive.read(path);
    if (!bytes)
        return epub_error("Archive", bytes.error().message);
    if (!*bytes)
        return invalid_epub();
    auto doc = xml::Document::parse(**bytes);
    if (!doc)
        return epub_error("XML", fmt::format("{}: {}", path, doc.error().message));
    return std::move(*doc);
}

// The table of contents of the package document; empty when the NCX is absent or does not read.
Result<std::vector<TocEntry>> table_of_contents(ZipReader& archive, const xml::Element& package,
                                                std::string_view folder) {
    auto manifest = child_named(package, "manifest");
    auto spine = child_named(package, "spine");
    auto toc_id = spine ? spine->attribute("toc") : std::nullopt;
    if (!manifest || !toc_id)
        return std::vector<TocEntry>{};
    for (const auto& item : manifest->children()) {
        if (item.local_name() != "item" || item.attribute("id") != toc_id)
            continue;
        auto href = item.attribute("href");
        auto path = href ? archive_path(folder, *href) : std::nullopt;
        if (!path)
            return std::vector<TocEntry>{};
        auto bytes = read_by_path(archive, *path);
        if (!bytes || !*bytes)
            return std::vector<TocEntry>{};
        auto ncx = xml::Document::parse(**bytes);
        auto root = ncx ? ncx->root() : std::nullopt;
        if (!root)
            return std::vector<TocEntry>{};
        return top_level_entries(*root, folder);
    }
    return std::vector<TocEntry>{};
}

} // namespace

Result<std::vector<Chapter>> parse_epub(const std::string& path) {
    auto archive = ZipReader::open(path);
    if (!archive) {
        return epub_error(archive.error().failure == ZipReader::Failure::File ? "I/O" : "Archive",
                          archive.error().message);
    }
    auto container = TRY(read_xml(*archive, "META-INF/container.xml"));
    std::optional<std::string> package_path;
    if (auto root = container.root()) {
        if (auto rootfiles = child_named(*root, "rootfiles")) {
            if (auto rootfile = child_named(*rootfiles, "rootfile"))
                package_path = rootfile->attribute("full-path");
        }
    }
    auto package_name = package_path ? archive_path("", *package_path) : std::nullopt;
    if (!package_name || package_name->empty())
        return invalid_epub();
    auto package_doc = TRY(read_xml(*archive, *package_name));
    auto package = package_doc.root();
    if (!package || package->local_name() != "package")
        return invalid_epub();
    auto slash = package_name->rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : package_name->substr(0, slash + 1);

    std::vector<Chapter> chapters;
    std::uint64_t total = 0;
    // Files reached only through a "#" fragment: each is imported once, under the first entry that
    // points into it.
    std::unordered_set<std::string> fragment_files;
    for (auto& entry : TRY(table_of_contents(*archive, *package, folder))) {
        auto bytes = read_by_path(*archive, entry.path);
        // Many writers point each entry at an anchor inside its file; without this every such chapter
        // would be lost.
        if (bytes && !*bytes && entry.path.find('#') != std::string::npos) {
            auto file = entry.path.substr(0, entry.path.find('#'));
            if (!fragment_files.insert(file).second)
                continue;
            bytes = read_by_path(*archive, file);
        }
        // An entry whose file is missing or cannot be read is passed over; a file past the limits is
        // refused like any other hostile archive.
        if (!bytes && bytes.error().code == ErrorCode::Validation)
            return epub_error("Archive", bytes.error().message);
        if (!bytes || !*bytes)
            continue;
        total += (*bytes)->size();
        if (total > max_total_chapter_bytes)
            return epub_error("Archive", "the chapters expand beyond 256 MiB");
        chapters.push_back(Chapter{std::move(entry.label), unicode::to_valid_utf8(**bytes)});
    }
    return chapters;
}

} // namespace velmora::files::importer
