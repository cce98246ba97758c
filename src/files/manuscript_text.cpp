#include "files/manuscript_text.hpp"

#include "app/result_json.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "files/character_references.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace velmora::files::exporter {

namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

// Applied in this order, each to the result of the one before.
constexpr std::array<Replacement, 33> markdown_replacements{{
    {"<h1>", "# "},     {"</h1>", "\n"},     {"<h2>", "## "},    {"</h2>", "\n"}, {"<h3>", "### "},    {"</h3>", "\n"},
    {"<h4>", "#### "},  {"</h4>", "\n"},     {"<h5>", "##### "}, {"</h5>", "\n"}, {"<h6>", "###### "}, {"</h6>", "\n"},
    {"<strong>", "**"}, {"</strong>", "**"}, {"<b>", "**"},      {"</b>", "**"},  {"<em>", "*"},       {"</em>", "*"},
    {"<i>", "*"},       {"</i>", "*"},       {"<u>", "_"},       {"</u>", "_"},   {"<ul>", "\n"},      {"</ul>", "\n"},
    {"<ol>", "\n"},     {"</ol>", "\n"},     {"<li>", "- "},     {"</li>", "\n"}, {"<br>", "\n"},      {"<br/>", "\n"},
    {"<br />", "\n"},   {"<p>", "\n"},       {"</p>", "\n"},
}};

constexpr std::array<Replacement, 5> plaintext_breaks{{
    {"<p>", "\n"},
    {"</p>", "\n"},
    {"<br>", "\n"},
    {"<br/>", "\n"},
    {"<br />", "\n"},
}};

// "&amp;" last, so the "&" it yields never starts another entity.
constexpr std::array<Replacement, 6> plaintext_entities{{
    {"&nbsp;", " "},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&amp;", "&"},
}};

template<std::size_t N>
std::string apply_in_order(std::string text, const std::array<Replacement, N>& table) {
    for (const auto& [from, to] : table) {
        if (text.find(from) != std::string::npos)
            text = text::replace_all(text, from, to);
    }
    return text;
}

// Every run of three or more line feeds becomes exactly two.
std::string collapse_blank_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (char c : text) {
        if (c == '\n') {
            if (++run <= 2)
                out.push_back(c);
        } else {
            run = 0;
            out.push_back(c);
        }
    }
    return out;
}

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first character of the text as a reader sees it: a reference stands for its character.
std::optional<char32_t> first_character(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    if (auto reference = read_character_reference(text))
        return reference->code_point;
    return static_cast<unsigned char>(text.front());
}

// Whether "&" followed by `rest` is a reference to a Markdown reader: a name or a number closed by ";".
bool continues_reference(std::string_view rest) {
    std::size_t length = 0;
    while (length < rest.size() && length < 32 &&
           (is_ascii_letter(static_cast<unsigned char>(rest[length])) || (rest[length] >= '0' && rest[length] <= '9') ||
            rest[length] == '#'))
        ++length;
    return length > 0 && length < rest.size() && rest[length] == ';';
}

// Character references become the characters they stand for, once ("&amp;lt;" gives the text "&lt;").
// A decoded "<" that a Markdown reader would take for the start of a tag, and a decoded "&" that it
// would take for a reference, get a backslash, so the text reads back as the author wrote it.
std::string decode_for_markdown(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp);
        auto reference = read_character_reference(text);
        if (!reference) {
            out.push_back('&');
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(reference->length);
        auto next = first_character(text);
        bool opens_tag = reference->code_point == U'<' && next &&
                         (is_ascii_letter(*next) || *next == U'/' || *next == U'!' || *next == U'?');
        bool opens_reference = reference->code_point == U'&' && continues_reference(text);
        if (opens_tag || opens_reference)
            out.push_back('\\');
        unicode::append_utf8(out, reference->code_point);
    }
    return out;
}

// The position of every chapter in a depth-first walk of the outline: a parent before its children,
// siblings in their order. A node whose parent is not in the book stands at the top level; nodes caught
// in a loop of parent links, which no walk from the top reaches, follow the rest in outline order, so a
// damaged tree still loses no chapter.
std::unordered_map<std::string_view, std::size_t>
chapter_positions(const std::vector<database::operations::OutlineEntry>& outline) {
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (std::size_t i = 0; i < outline.size(); ++i)
        index_of.emplace(outline[i].id, i);
    std::vector<std::vector<std::size_t>> children(outline.size());
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const auto& parent = outline[i].parent_id;
        auto found = parent ? index_of.find(*parent) : index_of.end();
        if (found == index_of.end() || found->second == i)
            roots.push_back(i);
        else
            children[found->second].push_back(i);
    }
    for (std::size_t i = 0; i < outline.size(); ++i)
        roots.push_back(i); // reached already unless caught in a loop; visited nodes are skipped

    const auto chapter_type = database::node_type_text(database::NodeType::Chapter);
    std::unordered_map<std::string_view, std::size_t> positions;
    std::vector<bool> visited(outline.size(), false);
    std::vector<std::size_t> stack;
    for (auto root : roots) {
        stack.push_back(root);
        while (!stack.empty()) {
            auto current = stack.back();
            stack.pop_back();
            if (visited[current])
                continue;
            visited[current] = true;
            if (outline[current].type == chapter_type)
                positions.emplace(outline[current].id, positions.size());
            const auto& below = children[current];
            stack.insert(stack.end(), below.rbegin(), below.rend());
        }
    }
    return positions;
}

} // namespace

Result<CompiledManuscript> compile_manuscript(database::Connection& conn, std::string_view book_id) {
    database::ReplacingInvalidText lenient;
    auto book = TRY(database::operations::get_book(conn, book_id));
    auto chapters = TRY(
        database::operations::get_nodes_by_type(conn, book_id, database::node_type_text(database::NodeType::Chapter)));
    auto outline = TRY(database::operations::get_outline(conn, book_id));
    auto positions = chapter_positions(outline);
    auto position = [&](const database::Node& chapter) {
        auto found = positions.find(chapter.id);
        return found == positions.end() ? positions.size() : found->second;
    };
    std::stable_sort(chapters.begin(), chapters.end(),
                     [&](const database::Node& a, const database::Node& b) { return position(a) < position(b); });
    return CompiledManuscript{std::move(book), std::move(chapters)};
}

Result<CompiledManuscript> compile_manuscript_for_export(database::Connection& conn, std::string_view book_id) {
    auto manuscript = TRY(compile_manuscript(conn, book_id));
    if (manuscript.chapters.empty())
        return fail("Nothing to export: the book has no chapters");
    return manuscript;
}

std::string html_to_markdown(std::string_view html) {
    auto text = apply_in_order(std::string(html), markdown_replacements);
    text = collapse_blank_lines(decode_for_markdown(text::strip_tags(text)));
    return std::string(unicode::trim_white_space(text));
}

std::string decode_plaintext_entities(std::string_view text) {
    return apply_in_order(std::string(text), plaintext_entities);
}

std::string html_to_plaintext_preserve_formatting(std::string_view html) {
    auto text = apply_in_order(std::string(html), plaintext_breaks);
    return decode_plaintext_entities(text::strip_tags(text));
}

Result<std::string> export_node_to_markdown(database::Connection& conn, std::string_view node_id) {
    database::ReplacingInvalidText lenient;
    auto node = TRY(database::operations::get_node_title_content(conn, node_id));
    std::string out = "# " + node.title + "\n\n";
    if (node.content)
        out += html_to_markdown(*node.content);
    return out;
}

} // namespace velmora::files::exporter

namespace velmora::files {

void register_manuscript_text_commands(app::CommandRegistry& registry) {
    registry.add("export_chapter_markdown", [](app::CommandContext& ctx) -> Result<std::string> {
        auto node_id = TRY(ctx.args.text("nodeId"));
        auto markdown = TRY([&]() -> Result<std::string> {
            auto db = TRY(ctx.services.db.lock());
            return exporter::export_node_to_markdown(db.conn(), node_id);
        }());
        return app::json_text(markdown);
    });
}

} // namespace velmora::files
