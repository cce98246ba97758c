// The EPUB manuscript reader: the package document named by META-INF/container.xml and the file of each
// top-level entry of its table of contents: the NCX named by the spine's "toc" (in play order), else the
// EPUB 3 navigation document, else the spine itself, taking the first of these that reads any file.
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
    std::optional<std::string> label; // none for a spine document: its own title is taken
    std::string path;                 // archive path of the file, fragment kept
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

// The folder of an archive path, with its trailing "/"; empty at the root.
std::string folder_of(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// White space runs as one space, none at either end: labels come from indented markup.
std::string collapsed(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        auto decoded = unicode::decode_at(text, i);
        if (unicode::is_white_space(decoded.code_point)) {
            space = !out.empty();
        } else {
            if (space)
                out += ' ';
            space = false;
            out.append(text.substr(i, decoded.length));
        }
        i += decoded.length;
    }
    return out;
}

// The navPoint children of navMap that have both a label text and a content source, stably sorted by
// play order with the entries that have none first. Nested entries are never read.
std::vector<TocEntry> ncx_entries(const xml::Element& ncx_root, std::string_view folder) {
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

// A table of contents or navigation document named by the package; none when it is missing or does not
// parse (the book may still be read another way). Archive limits are failures.
Result<std::optional<xml::Document>> read_optional_xml(ZipReader& archive, const std::string& path) {
    auto bytes = read_by_path(archive, path);
    if (!bytes && bytes.error().code == ErrorCode::Validation)
        return epub_error("Archive", bytes.error().message);
    if (!bytes || !*bytes)
        return std::optional<xml::Document>{};
    auto doc = xml::Document::parse(**bytes);
    if (!doc)
        return std::optional<xml::Document>{};
    return std::optional<xml::Document>(std::move(*doc));
}

struct ManifestItem {
    std::string id;
    std::string path; // archive path
    std::string media_type;
    std::string properties;
};

std::vector<ManifestItem> manifest_items(const xml::Element& package, std::string_view folder) {
    std::vector<ManifestItem> items;
    auto manifest = child_named(package, "manifest");
    if (!manifest)
        return items;
    for (const auto& item : manifest->children()) {
        auto href = item.attribute("href");
        auto path = href ? archive_path(folder, *href) : std::nullopt;
        if (item.local_name() != "item" || !path)
            continue;
        items.push_back(ManifestItem{item.attribute("id").value_or(""), std::move(*path),
                                     item.attribute("media-type").value_or(""),
                                     item.attribute("properties").value_or("")});
    }
    return items;
}

bool has_token(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(start, end - start) == token)
            return true;
        start = end + 1;
    }
    return false;
}

// The NCX whose manifest id the spine's "toc" attribute names.
Result<std::vector<TocEntry>> ncx_contents(ZipReader& archive, const xml::Element& package,
                                           const std::vector<ManifestItem>& items, std::string_view folder) {
    auto spine = child_named(package, "spine");
    auto toc_id = spine ? spine->attribute("toc") : std::nullopt;
    if (!toc_id)
        return std::vector<TocEntry>{};
    auto item = std::find_if(items.begin(), items.end(), [&](const ManifestItem& i) { return i.id == *toc_id; });
    if (item == items.end())
        return std::vector<TocEntry>{};
    auto ncx = TRY(read_optional_xml(archive, item->path));
    auto root = ncx ? ncx->root() : std::nullopt;
    return root ? ncx_entries(*root, folder) : std::vector<TocEntry>{};
}

constexpr std::string_view xhtml_ns = "http://www.w3.org/1999/xhtml";
constexpr std::string_view ops_ns = "http://www.idpf.org/2007/ops";

// The first <nav> whose epub:type holds "toc", searched depth first.
std::optional<xml::Element> toc_nav(const xml::Element& element) {
    if (element.is(xhtml_ns, "nav") && has_token(element.attribute("type", ops_ns).value_or(""), "toc"))
        return element;
    for (const auto& child : element.children()) {
        if (auto found = toc_nav(child))
            return found;
    }
    return std::nullopt;
}

// The links of the top-level list items of the EPUB 3 navigation document's table of contents, in
// document order; hrefs are relative to the navigation document. Nested lists are not read.
Result<std::vector<TocEntry>> nav_contents(ZipReader& archive, const std::vector<ManifestItem>& items) {
    std::vector<TocEntry> entries;
    auto item =
        std::find_if(items.begin(), items.end(), [](const ManifestItem& i) { return has_token(i.properties, "nav"); });
    if (item == items.end())
        return entries;
    auto doc = TRY(read_optional_xml(archive, item->path));
    auto root = doc ? doc->root() : std::nullopt;
    auto nav = root ? toc_nav(*root) : std::nullopt;
    auto list = nav ? nav->first_child(xhtml_ns, "ol") : std::nullopt;
    if (!list)
        return entries;
    auto folder = folder_of(item->path);
    for (const auto& entry : list->children()) {
        auto link = entry.is(xhtml_ns, "li") ? entry.first_child(xhtml_ns, "a") : std::nullopt;
        auto href = link ? link->attribute("href") : std::nullopt;
        auto path = href ? archive_path(folder, *href) : std::nullopt;
        if (!path)
            continue;
        entries.push_back(TocEntry{collapsed(link->text_content()), std::move(*path), std::nullopt});
    }
    return entries;
}

// The spine's documents in reading order, the navigation document left out.
std::vector<TocEntry> spine_contents(const xml::Element& package, const std::vector<ManifestItem>& items) {
    std::vector<TocEntry> entries;
    auto spine = child_named(package, "spine");
    if (!spine)
        return entries;
    for (const auto& ref : spine->children()) {
        auto idref = ref.attribute("idref");
        if (ref.local_name() != "itemref" || !idref)
            continue;
        auto item = std::find_if(items.begin(), items.end(), [&](const ManifestItem& i) { return i.id == *idref; });
        if (item == items.end() || has_token(item->properties, "nav") ||
            (item->media_type != "application/xhtml+xml" && item->media_type != "text/html"))
            continue;
        entries.push_back(TocEntry{std::nullopt, item->path, std::nullopt});
    }
    return entries;
}

// A spine document's title: the text of its <title>, else "Chapter {n}".
std::string title_of(std::string_view xhtml, std::size_t position) {
    auto doc = xml::Document::parse(xhtml);
    auto root = doc ? doc->root() : std::nullopt;
    auto head = root ? root->first_child(xhtml_ns, "head") : std::nullopt;
    auto title = head ? head->first_child(xhtml_ns, "title") : std::nullopt;
    auto text = title ? collapsed(title->text_content()) : std::string();
    return text.empty() ? fmt::format("Chapter {}", position) : text;
}

// The chapters of the entries whose files can be read (a file named many times is read, and counted
// against the archive's limits, each time); the files of entries that point into one by a
// "#" fragment are each read once, under the first such entry.
Result<std::vector<Chapter>> read_chapters(ZipReader& archive, std::vector<TocEntry> entries) {
    std::vector<Chapter> chapters;
    std::unordered_set<std::string> fragment_files;
    for (auto& entry : entries) {
        auto bytes = read_by_path(archive, entry.path);
        // Many writers point each entry at an anchor inside its file; without this every such chapter
        // would be lost.
        if (bytes && !*bytes && entry.path.find('#') != std::string::npos) {
            auto file = entry.path.substr(0, entry.path.find('#'));
            if (!fragment_files.insert(file).second)
                continue;
            bytes = read_by_path(archive, file);
        }
        // An entry whose file is missing or cannot be read is passed over; a file past the limits is
        // refused like any other hostile archive.
        if (!bytes && bytes.error().code == ErrorCode::Validation)
            return epub_error("Archive", bytes.error().message);
        if (!bytes || !*bytes)
            continue;
        TRY(check_chapter_count(chapters.size() + 1));
        auto content = unicode::to_valid_utf8(**bytes);
        auto title = entry.label ? std::move(*entry.label) : title_of(content, chapters.size() + 1);
        chapters.push_back(Chapter{std::move(title), std::move(content)});
    }
    return chapters;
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
    auto folder = folder_of(*package_name);
    auto items = manifest_items(*package, folder);

    // The first table that leads to any readable file: a broken or empty NCX does not hide the book
    // that its navigation document or its spine still lists.
    auto chapters = TRY(read_chapters(*archive, TRY(ncx_contents(*archive, *package, items, folder))));
    if (chapters.empty())
        chapters = TRY(read_chapters(*archive, TRY(nav_contents(*archive, items))));
    if (chapters.empty())
        chapters = TRY(read_chapters(*archive, spine_contents(*package, items)));
    if (chapters.empty())
        return fail(ErrorCode::Validation, "Invalid EPub: no readable contents: neither its table of contents nor "
                                           "its spine names a file that the book holds");
    return chapters;
}

} // namespace velmora::files::importer
