/*
 * Rewrites HTML as the inside of an XHTML 1.1 body, keeping the text and replacing or leaving out
 * elements and attributes that may not stand there. Each parsed part goes to one Writer, which
 * walks the tree recursively and appends to a single output string. Two things decide what becomes
 * of a node: the Rule its element name maps to, and the Model of the place where it stands. Lists,
 * quotes and tables are first written into a scratch buffer or separate strings, because whether
 * and in what order their pieces appear is known only after their children have been seen.
 */
#include "files/xhtml_body.hpp"

#include "common/html.hpp"
#include "files/xml_text.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

namespace velmora::files {

namespace {

using html::NodeKind;
using html::NodeRef;

// Where an element's children stand, by what XHTML 1.1 lets that element hold.
enum class Model {
    Flow,       // text, inline and block elements (div, li, dd, td)
    BlockOnly,  // blocks alone (body, blockquote)
    InlineOnly, // text and inline elements (p, headings, span)
};

// Chooses the branch an element takes in Writer. The kinds from ListItem down are handled by the
// list and table methods; when node() meets one outside its container, it writes a div, or a span
// where only inline content may stand.
enum class Kind {
    Transparent, // unknown: the content stays, the element goes
    Dropped,     // goes with its content
    Inline,
    Underline,
    Edit, // del, ins: inline or block, holding what their place holds
    Break,
    Image,
    Skip,      // no content worth keeping (wbr, col)
    TextBlock, // a block of inline content: p, headings, pre, address
    FlowBlock, // div and its kin
    Quote,
    List,
    DefinitionList,
    Table,
    Rule,
    ListItem,
    Term,
    Definition,
    Caption,
    RowGroup,
    Row,
    Cell,
};

// The name is empty for kinds that write no element of their own. It views a string literal, so a
// Rule can be copied and kept freely.
struct Rule {
    Kind kind;
    std::string_view name; // the XHTML element written
};

// Built on the first call and shared afterwards. Keys are lower case and matched exactly; a name
// without an entry is treated as Transparent by rule_of().
const std::unordered_map<std::string_view, Rule>& rules() {
    static const std::unordered_map<std::string_view, Rule> table = [] {
        std::unordered_map<std::string_view, Rule> t;
        for (std::string_view name : {"a",   "abbr", "acronym", "b",     "big",  "cite",   "code", "dfn", "em", "i",
                                      "kbd", "q",    "samp",    "small", "span", "strong", "sub",  "sup", "tt", "var"})
            t[name] = {Kind::Inline, name};
        // These keep their text and title but lose their own attributes, such as a font's colour,
        // since open() copies none of them.
        for (std::string_view name :
             {"bdi", "bdo", "data", "mark", "time", "ruby", "rb", "rt", "rtc", "rp", "font", "label", "nobr"})
            t[name] = {Kind::Inline, "span"};
        t["u"] = {Kind::Underline, "span"};
        t["ins"] = {Kind::Edit, "ins"};
        // XHTML 1.1 has no s or strike; del keeps the text marked as struck out.
        for (std::string_view name : {"del", "s", "strike"})
            t[name] = {Kind::Edit, "del"};
        t["br"] = {Kind::Break, "br"};
        t["img"] = {Kind::Image, ""};
        for (std::string_view name : {"wbr", "col", "colgroup", "area", "map", "input", "button", "select"})
            t[name] = {Kind::Skip, ""};
        for (std::string_view name : {"script", "style", "template", "noscript", "iframe", "object", "textarea"})
            t[name] = {Kind::Dropped, ""};
        for (std::string_view name : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "address"})
            t[name] = {Kind::TextBlock, name};
        // A menu becomes a div rather than a list, so its li children reach node() outside a list
        // and become divs too.
        for (std::string_view name :
             {"div",     "center", "article", "aside", "nav",  "header",   "footer", "figure", "figcaption", "details",
              "summary", "hgroup", "section", "main",  "form", "fieldset", "legend", "search", "dialog",     "menu"})
            t[name] = {Kind::FlowBlock, "div"};
        t["blockquote"] = {Kind::Quote, "blockquote"};
        t["ul"] = {Kind::List, "ul"};
        t["ol"] = {Kind::List, "ol"};
        t["dl"] = {Kind::DefinitionList, "dl"};
        t["table"] = {Kind::Table, "table"};
        t["hr"] = {Kind::Rule, "hr"};
        t["li"] = {Kind::ListItem, "li"};
        t["dt"] = {Kind::Term, "dt"};
        t["dd"] = {Kind::Definition, "dd"};
        t["caption"] = {Kind::Caption, "caption"};
        for (std::string_view name : {"thead", "tbody", "tfoot"})
            t[name] = {Kind::RowGroup, name};
        t["tr"] = {Kind::Row, "tr"};
        t["td"] = {Kind::Cell, "td"};
        t["th"] = {Kind::Cell, "th"};
        return t;
    }();
    return table;
}

// The test for an HTML element comes before the lookup, so a foreign element that shares a name
// with an entry, such as an SVG a, is still Transparent.
Rule rule_of(const NodeRef& element) {
    if (!element.is_html_element())
        return {Kind::Transparent, ""};
    auto found = rules().find(element.name());
    return found == rules().end() ? Rule{Kind::Transparent, ""} : found->second;
}

// Tells block_children() what may join a run of text. Edit is left out because a del or ins may
// hold whole blocks: text, a del and more text at the top level give a div, the del, and a second
// div.
bool is_inline_kind(Kind kind) {
    return kind == Kind::Inline || kind == Kind::Underline || kind == Kind::Break || kind == Kind::Image ||
           kind == Kind::Skip;
}

bool starts_with_scheme(std::string_view value, std::string_view scheme) {
    if (value.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i])
            return false;
    }
    return true;
}

// Only addresses a reader can follow outside the book; a relative one would point at a missing part.
bool link_allowed(std::string_view href) {
    // Leading spaces and control characters are ignored by URL parsers, so they are skipped for
    // the test. This shortens a local view; open() still writes the value as it was.
    while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20)
        href.remove_prefix(1);
    return starts_with_scheme(href, "http://") || starts_with_scheme(href, "https://") ||
           starts_with_scheme(href, "mailto:");
}

// Accepts at most four characters, all digits: "12" passes, while "-1", "100%" and "10000" do not.
// As nothing but digits gets through, open() can write the value unescaped.
bool is_small_count(std::string_view value) {
    return !value.empty() && value.size() <= 4 && value != "0" &&
           std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
}

// Every method appends to the same string, which must outlive the Writer. There is no other state
// between calls, so one Writer can serve several documents in turn.
class Writer {
public:
    explicit Writer(std::string& out) : m_out(out) {}

    void children(const NodeRef& parent, Model model) {
        // Block-only places need their loose text gathered, which takes a view over all the
        // children. As this case leaves here, node() is never called with BlockOnly.
        if (model == Model::BlockOnly) {
            block_children(parent);
            return;
        }
        for (const auto& child : parent.children())
            node(child, model);
    }

private:
    std::string& m_out;

    // Writes a start tag under the output name with attributes from the source element, so the
    // title of a center ends up on its div. Only title, an allowed href and small cell spans are
    // copied; class, style, id and event handlers are dropped.
    void open(std::string_view name, const NodeRef& source) {
        m_out += '<';
        m_out += name;
        if (auto title = source.attribute("title")) {
            m_out += " title=\"";
            append_xml_escaped(m_out, *title);
            m_out += '"';
        }
        if (name == "a") {
            // A refused address drops just the attribute: the a element and its text stay.
            if (auto href = source.attribute("href"); href && link_allowed(*href)) {
                m_out += " href=\"";
                append_xml_escaped(m_out, *href);
                m_out += '"';
            }
        } else if (name == "td" || name == "th") {
            for (std::string_view span : {"colspan", "rowspan"}) {
                if (auto value = source.attribute(span); value && is_small_count(*value)) {
                    m_out += ' ';
                    m_out += span;
                    m_out += "=\"";
                    m_out += *value;
                    m_out += '"';
                }
            }
        }
        m_out += '>';
    }

    void close(std::string_view name) {
        m_out += "</";
        m_out += name;
        m_out += '>';
    }

    // An element without content is still written as a start and end tag; callers that must not
    // write an empty one check beforehand.
    void element(std::string_view name, const NodeRef& source, Model inner) {
        open(name, source);
        children(source, inner);
        close(name);
    }

    // Writes into a scratch buffer; the caller decides whether the result is worth keeping.
    template<class F>
    std::string capture(F&& write) {
        // The first swap sets the text written so far aside and leaves m_out empty; the second
        // puts it back and takes out what was written between. With "ab" in m_out and a callback
        // that adds "c", the result is "c" and m_out is "ab" again. Calls can nest, since each
        // holds its own scratch string.
        std::string scratch;
        std::swap(scratch, m_out);
        write();
        std::swap(scratch, m_out);
        return scratch;
    }

    // The order of the checks matters: first the kinds that are handled alike or nearly so in any
    // place, then the fallback for inline-only places, and last the blocks, which can then rely on
    // standing where a block is allowed.
    void node(const NodeRef& n, Model model) {
        switch (n.kind()) {
        case NodeKind::Text:
        case NodeKind::CData:
        case NodeKind::Whitespace:
            append_xml_escaped(m_out, n.text());
            return;
        case NodeKind::Comment:
        case NodeKind::Document:
            return;
        case NodeKind::Element:
            break;
        }
        auto rule = rule_of(n);
        switch (rule.kind) {
        case Kind::Transparent:
            // The model is passed on unchanged, so the children obey the place the vanished
            // element stood in.
            children(n, model);
            return;
        case Kind::Dropped:
        case Kind::Skip:
            return;
        case Kind::Inline:
            element(rule.name, n, Model::InlineOnly);
            return;
        case Kind::Underline:
            // XHTML 1.1 has no u element. The tag is written directly, so a title on the source is
            // not carried over.
            m_out += "<span style=\"text-decoration: underline\">";
            children(n, Model::InlineOnly);
            m_out += "</span>";
            return;
        case Kind::Edit:
            // A del inside a paragraph may hold inline content alone, while one between blocks may
            // hold blocks as well.
            element(rule.name, n, model == Model::InlineOnly ? Model::InlineOnly : Model::Flow);
            return;
        case Kind::Break:
            m_out += "<br/>";
            return;
        case Kind::Image:
            // The alternative text stands in for the picture as ordinary text; without one nothing
            // is written.
            if (auto alt = n.attribute("alt"))
                append_xml_escaped(m_out, *alt);
            return;
        case Kind::Rule:
            if (model != Model::InlineOnly)
                m_out += "<hr/>";
            return;
        default:
            break;
        }
        // A block where only inline content may stand keeps its text in a span.
        if (model == Model::InlineOnly) {
            // The inline model passes down to everything below, so a whole structure flattens: a
            // list inside a span becomes a span holding one span for each item.
            element("span", n, Model::InlineOnly);
            return;
        }
        switch (rule.kind) {
        case Kind::TextBlock:
            element(rule.name, n, Model::InlineOnly);
            return;
        case Kind::Quote: {
            // Captured first so that a quote in which nothing was written leaves no empty
            // blockquote behind.
            auto inner = capture([&] { block_children(n); });
            if (!inner.empty()) {
                open("blockquote", n);
                m_out += inner;
                close("blockquote");
            }
            return;
        }
        case Kind::List:
            items(n, rule.name, "li", Kind::ListItem);
            return;
        case Kind::DefinitionList:
            // A div that groups terms inside a dl is not an item here: it is wrapped in a dd, and
            // the dt and dd elements within it become divs.
            items(n, rule.name, "dd", Kind::Definition);
            return;
        case Kind::Table:
            table(n);
            return;
        default:
            // div and its kin, and items, rows and cells found outside their containers.
            element("div", n, Model::Flow);
            return;
        }
    }

    // Top level and blockquote: runs of text and inline elements are gathered into one div each.
    void block_children(const NodeRef& parent) {
        // Whether a div opened by this call is waiting for its end tag. Text, a b, a p and more
        // text give a div with the first two, the p, and a second div.
        bool run_open = false;
        auto end_run = [&] {
            if (run_open)
                m_out += "</div>";
            run_open = false;
        };
        for (const auto& child : parent.children()) {
            auto kind = child.kind();
            if (kind == NodeKind::Comment)
                continue;
            if (kind == NodeKind::Whitespace) {
                // Inside a run a space may separate two words and is kept; between blocks it would
                // be bare text where none is allowed.
                if (run_open)
                    node(child, Model::Flow);
                continue;
            }
            if (kind == NodeKind::Element) {
                auto rule = rule_of(child);
                if (rule.kind == Kind::Transparent) {
                    // The children may be blocks or text, so they are sorted afresh as if they
                    // stood here. The run has to end first, because the nested call opens and
                    // closes divs of its own.
                    end_run();
                    block_children(child);
                    continue;
                }
                // Passed over without ending the run, so text on both sides of a wbr or script
                // stays in one div, and such an element alone opens none.
                if (rule.kind == Kind::Dropped || rule.kind == Kind::Skip)
                    continue;
                if (!is_inline_kind(rule.kind)) {
                    end_run();
                    node(child, Model::Flow);
                    continue;
                }
            }
            if (!run_open)
                m_out += "<div>";
            run_open = true;
            node(child, Model::Flow);
        }
        // Closes the run when the last child was text or inline.
        end_run();
    }

    // ul, ol and dl hold items alone; anything else between items is wrapped in an item of its own.
    void items(const NodeRef& list, std::string_view list_name, std::string_view wrapper, Kind item_kind) {
        bool any_item = false;
        // The list's start tag depends on any_item, known only once the children have been
        // written, so they go to a buffer first.
        auto inner = capture([&] {
            bool wrap_open = false;
            auto end_wrap = [&] {
                if (wrap_open)
                    close(wrapper);
                wrap_open = false;
            };
            for (const auto& child : list.children()) {
                auto kind = child.kind();
                if (kind == NodeKind::Comment || kind == NodeKind::Whitespace)
                    continue;
                if (kind == NodeKind::Element) {
                    auto rule = rule_of(child);
                    if (rule.kind == Kind::Dropped || rule.kind == Kind::Skip)
                        continue;
                    // A dl has two kinds of item, dt and dd, while item_kind names just one.
                    bool is_item = rule.kind == item_kind || (item_kind == Kind::Definition && rule.kind == Kind::Term);
                    if (is_item) {
                        end_wrap();
                        element(rule.name, child, rule.kind == Kind::Term ? Model::InlineOnly : Model::Flow);
                        any_item = true;
                        continue;
                    }
                }
                // Neighbouring strays share one wrapper until the next real item. A ul placed
                // directly inside a ul thus gets an li of its own.
                if (!wrap_open)
                    m_out += "<" + std::string(wrapper) + ">";
                wrap_open = any_item = true;
                node(child, Model::Flow);
            }
            end_wrap();
        });
        if (!any_item)
            return;
        open(list_name, list);
        m_out += inner;
        close(list_name);
    }

    // One row; empty when it has no cell, since a row needs one.
    std::string row(const NodeRef& tr) {
        bool any_cell = false;
        auto cells = capture([&] {
            for (const auto& child : tr.children()) {
                auto kind = child.kind();
                if (kind == NodeKind::Comment || kind == NodeKind::Whitespace)
                    continue;
                if (kind == NodeKind::Element && rule_of(child).kind == Kind::Cell) {
                    element(rule_of(child).name, child, Model::Flow);
                } else {
                    // Each stray child gets a cell to itself, unlike in items(), where neighbours
                    // share a wrapper.
                    m_out += "<td>";
                    node(child, Model::Flow);
                    m_out += "</td>";
                }
                any_cell = true;
            }
        });
        return any_cell ? "<tr>" + cells + "</tr>" : std::string();
    }

    // Anything but a row inside a row group or table becomes a row of one cell.
    std::string loose_row(const NodeRef& n) {
        return capture([&] {
            m_out += "<tr><td>";
            node(n, Model::Flow);
            m_out += "</td></tr>";
        });
    }

    // The rows of one group, joined without the group's own tags so that table() can choose which
    // to put around them. An empty result means the group has no row and must not be written.
    std::string rows(const NodeRef& group) {
        std::string out;
        for (const auto& child : group.children()) {
            auto kind = child.kind();
            if (kind == NodeKind::Comment || kind == NodeKind::Whitespace)
                continue;
            if (kind == NodeKind::Element && rule_of(child).kind == Kind::Row)
                out += row(child);
            else if (kind != NodeKind::Element || rule_of(child).kind != Kind::Skip)
                out += loose_row(child);
        }
        return out;
    }

    // XHTML 1.1 orders a table as caption, head, foot, then at least one body of at least one row.
    void table(const NodeRef& n) {
        // The parts are collected separately because the source may have them in another order,
        // such as a tfoot after the tbody. Rows standing directly in the table wait in loose until
        // a body group or the end of the table.
        std::string caption, head, foot, bodies, loose;
        std::optional<NodeRef> caption_node;
        // Called before a group is added to the bodies, which keeps the rows in source order: a
        // tr, a tbody and another tr give three bodies.
        auto flush_loose = [&] {
            if (!loose.empty())
                bodies += "<tbody>" + loose + "</tbody>";
            loose.clear();
        };
        for (const auto& child : n.children()) {
            auto kind = child.kind();
            if (kind == NodeKind::Comment || kind == NodeKind::Whitespace)
                continue;
            auto rule = kind == NodeKind::Element ? rule_of(child) : Rule{Kind::Inline, ""};
            if (rule.kind == Kind::Skip || rule.kind == Kind::Dropped)
                continue;
            // The captured string holds at least the caption tags, so even an empty first caption
            // counts. A second one falls through to the last branch and becomes a div in a row of
            // one cell.
            if (rule.kind == Kind::Caption && caption.empty()) {
                caption = capture([&] { element("caption", child, Model::InlineOnly); });
                caption_node = child;
            } else if (rule.kind == Kind::Row) {
                loose += row(child);
            } else if (rule.kind == Kind::RowGroup) {
                auto group = rows(child);
                if (group.empty())
                    continue;
                // A table takes one head and one foot; a further thead or tfoot becomes a body at
                // its place among the rows.
                if (rule.name == "thead" && head.empty()) {
                    head = group;
                } else if (rule.name == "tfoot" && foot.empty()) {
                    foot = group;
                } else {
                    flush_loose();
                    bodies += "<tbody>" + group + "</tbody>";
                }
            } else {
                loose += loose_row(child);
            }
        }
        flush_loose();
        if (bodies.empty()) {
            // A head or foot alone cannot stand: its rows become the body.
            bodies = head + foot;
            // Their rows are now in the body; without clearing they would be written a second time
            // below.
            head.clear();
            foot.clear();
            if (bodies.empty()) {
                // No row to hold: the caption's text alone stays.
                if (caption_node)
                    element("p", *caption_node, Model::InlineOnly);
                return;
            }
            bodies = "<tbody>" + bodies + "</tbody>";
        }
        open("table", n);
        m_out += caption;
        if (!head.empty())
            m_out += "<thead>" + head + "</thead>";
        if (!foot.empty())
            m_out += "<tfoot>" + foot + "</tfoot>";
        m_out += bodies;
        close("table");
    }
};

} // namespace

std::string html_to_xhtml_body(std::string_view html) {
    std::string out;
    // Room for an eighth more than the input, to cover escapes and added tags: 900 bytes for 800.
    // It is a guess that saves reallocations, not a limit.
    out.reserve(html.size() + html.size() / 8);
    // One Writer takes all parts, so their output is joined in order. Each part closes its own run
    // of text, so no div stays open from one part to the next.
    Writer writer(out);
    // A long chapter is parsed a part at a time; parts are cut where no element is open.
    html::Document::parse_fragment_in_parts(
        html, 1 << 20, [&](const html::Document& part) { writer.children(part.root(), Model::BlockOnly); });
    return out;
}

} // namespace velmora::files
