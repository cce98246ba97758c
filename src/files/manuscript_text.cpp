#include "files/manuscript_text.hpp"

#include "app/result_json.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"

#include <array>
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

} // namespace

Result<CompiledManuscript> compile_manuscript(database::Connection& conn, std::string_view book_id) {
    database::ReplacingInvalidText lenient;
    auto book = TRY(database::operations::get_book(conn, book_id));
    auto chapters = TRY(
        database::operations::get_nodes_by_type(conn, book_id, database::node_type_text(database::NodeType::Chapter)));
    return CompiledManuscript{std::move(book), std::move(chapters)};
}

std::string html_to_markdown(std::string_view html) {
    auto text = apply_in_order(std::string(html), markdown_replacements);
    text = collapse_blank_lines(text::strip_tags(text));
    return std::string(unicode::trim_white_space(text));
}

std::string html_to_plaintext_preserve_formatting(std::string_view html) {
    auto text = apply_in_order(std::string(html), plaintext_breaks);
    return apply_in_order(text::strip_tags(text), plaintext_entities);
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
