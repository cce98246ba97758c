/*
 * Turns an HTML tree into blocks of visible text and joins them into one string.
 * append_text_blocks walks the tree with its own stack, skips elements that show no text or that
 * the caller leaves out, and tells a Layout when elements begin and end. The Layout gathers text
 * in one buffer, collapsing white space outside preformatted elements, and flush turns the buffer
 * into a block. The order of flush and the depth changes decides which kind a block gets.
 */
#include "research/text_blocks.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::research {

namespace {

template<std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

constexpr std::array<std::string_view, 44> block_names = {
    "address", "article", "aside",   "blockquote", "body",  "caption",  "center",     "dd",     "details",
    "dialog",  "dir",     "div",     "dl",         "dt",    "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",      "h3",         "h4",    "h5",       "h6",         "header", "hgroup",
    "hr",      "html",    "legend",  "li",         "main",  "menu",     "nav",        "ol",     "p",
    "pre",     "section", "summary", "table",      "tbody", "tfoot",    "thead",      "tr",
};

// Elements whose content is code, media, form controls or metadata rather than text on the page.
constexpr std::array<std::string_view, 17> hidden_names = {
    "head", "title", "script", "style", "noscript", "template", "iframe",   "object", "embed",
    "svg",  "math",  "canvas", "video", "audio",    "select",   "textarea", "button",
};

// The declaration's text without white space, lower-cased: "Display: None" reads "display:none".
std::string squeezed_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!is_html_space(c))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Builds the blocks while the walk enters and leaves elements.
class Layout {
public:
    explicit Layout(std::vector<TextBlock>& out) : m_out(out) {}

    void text(std::string_view text) {
        if (m_pre_depth > 0) {
            m_current.append(text);
            return;
        }
        for (char c : text) {
            if (is_html_space(c)) {
                // A space is remembered rather than written, and it carries over between calls:
                // "one " followed by " two" gives "one two". Written with the next visible
                // character, it cannot end up at the start of a block, at its end or after a line
                // break.
                m_pending_space = true;
                continue;
            }
            if (m_pending_space && !m_current.empty() && m_current.back() != '\n')
                m_current.push_back(' ');
            m_pending_space = false;
            m_current.push_back(c);
        }
    }

    void line_break() {
        // Outside preformatted text a break before any text is dropped, so a block does not start
        // with an empty line.
        if (m_pre_depth > 0)
            m_current.push_back('\n');
        else if (!m_current.empty())
            m_current.push_back('\n');
        m_pending_space = false;
    }

    // The space between two cells of a row, collapsed like any other.
    void cell_gap() { m_pending_space = true; }

    void flush() {
        // The depths are read here, so an element must be flushed before its depth is lowered, and
        // the text ahead of it before its depth is raised.
        bool pre = m_pre_depth > 0;
        // Trailing line breaks (from a last <br>, or the end of preformatted text) carry no text.
        while (!m_current.empty() && (m_current.back() == '\n' || (pre && is_html_space(m_current.back()))))
            m_current.pop_back();
        bool blank = std::ranges::all_of(m_current, [](char c) { return is_html_space(c); });
        if (!blank) {
            // Preformatted wins over list item, so a pre inside an li keeps its kind.
            BlockKind kind = pre                ? BlockKind::Preformatted
                             : m_list_depth > 0 ? BlockKind::ListItem
                                                : BlockKind::Paragraph;
            m_out.push_back({kind, std::move(m_current)});
        }
        // A moved-from string has an unspecified value, so it is cleared before it is used again.
        m_current.clear();
        m_pending_space = false;
    }

    void enter_pre() { ++m_pre_depth; }
    void leave_pre() { --m_pre_depth; }
    void enter_list_item() { ++m_list_depth; }
    void leave_list_item() { --m_list_depth; }

private:
    std::vector<TextBlock>& m_out;
    std::string m_current;
    bool m_pending_space = false;
    int m_pre_depth = 0;
    // Depths are counted, not flagged, for nested elements: in <li>a<ol><li>b</li></ol>c</li>
    // leaving the inner item takes the depth from 2 to 1, and c is still a list item.
    int m_list_depth = 0;
};

// What to do when the walk leaves an element.
enum class Leave : unsigned char { Inline, Block, Pre, ListItem, Cell };

} // namespace

bool is_block_element(std::string_view name) {
    return listed(block_names, name);
}

bool never_shows_text(const html::NodeRef& element, std::string_view name) {
    // Elements outside the HTML namespace are judged by name alone; their attributes are not
    // looked at.
    if (!element.is_html_element())
        return name == "svg" || name == "math" || name == "script" || name == "style";
    if (listed(hidden_names, name))
        return true;
    if (name == "dialog" && !element.attribute("open"))
        return true;
    for (const auto& attribute : element.attributes()) {
        if (attribute.namespaced)
            continue;
        // The presence of `hidden` is enough whatever its value, while aria-hidden must say
        // "true".
        if (attribute.name == "hidden")
            return true;
        if (attribute.name == "aria-hidden" && equals_ignoring_case(attribute.value, "true"))
            return true;
        if (attribute.name == "style") {
            auto style = squeezed_lower(attribute.value);
            if (style.find("display:none") != std::string::npos || style.find("visibility:hidden") != std::string::npos)
                return true;
        }
    }
    return false;
}

void append_text_blocks(const html::NodeRef& root, std::vector<TextBlock>& out, const LeaveOut& leave_out) {
    Layout layout(out);
    // An element is put on the stack twice: first to enter it, then as a leaving step that carries
    // what to do after its children. The explicit stack keeps deep nesting off the call stack.
    struct Step {
        html::NodeRef node;
        bool leaving;
        Leave leave;
    };
    std::vector<Step> pending{{root, false, Leave::Inline}};
    while (!pending.empty()) {
        // Copied before the pop, so `node` below refers to this local and stays valid when pushing
        // makes the vector reallocate.
        Step step = pending.back();
        pending.pop_back();
        if (step.leaving) {
            switch (step.leave) {
            case Leave::Inline:
                break;
            case Leave::Block:
                layout.flush();
                break;
            case Leave::Pre:
                // Flushed while the depth still counts, so the text is kept as preformatted.
                layout.flush();
                layout.leave_pre();
                break;
            case Leave::ListItem:
                layout.flush();
                layout.leave_list_item();
                break;
            case Leave::Cell:
                layout.cell_gap();
                break;
            }
            continue;
        }
        const html::NodeRef& node = step.node;
        switch (node.kind()) {
        case html::NodeKind::Text:
        case html::NodeKind::Whitespace:
        case html::NodeKind::CData:
            layout.text(node.text());
            continue;
        case html::NodeKind::Comment:
            continue;
        case html::NodeKind::Document:
        case html::NodeKind::Element:
            break;
        }
        Leave leave = Leave::Inline;
        if (node.is_element()) {
            std::string name = node.name();
            // Nothing is pushed for such an element, which leaves out its whole subtree. The root
            // is tested in the same way.
            if (never_shows_text(node, name) || (leave_out && leave_out(node, name)))
                continue;
            if (name == "br") {
                layout.line_break();
                continue;
            }
            // "pre" and "li" are in the block list too, so their own branches must come before the
            // general one or their blocks would become plain paragraphs.
            if (name == "pre" || name == "listing" || name == "xmp" || name == "plaintext") {
                layout.flush();
                layout.enter_pre();
                leave = Leave::Pre;
            } else if (name == "li") {
                layout.flush();
                layout.enter_list_item();
                leave = Leave::ListItem;
            } else if (name == "td" || name == "th") {
                // A cell does not end the block: a row with cells 1 and 2 reads "1 2", and the
                // row's flush discards the gap after the last one.
                leave = Leave::Cell;
            } else if (is_block_element(name)) {
                layout.flush();
                leave = Leave::Block;
            }
        }
        // The leaving step lies under the children, so it is popped after the whole subtree.
        pending.push_back({node, true, leave});
        auto children = node.children();
        // Pushed last to first, the children are popped in document order.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({*child, false, Leave::Inline});
    }
    // Picks up text that no block element closed, such as text directly under an inline root.
    layout.flush();
}

std::string join_blocks(const std::vector<TextBlock>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Neighbouring list items stay on adjacent lines and other pairs get an empty line between
        // them: items a and b before paragraph c give "a\nb\n\nc".
        if (i > 0)
            out += blocks[i - 1].kind == BlockKind::ListItem && blocks[i].kind == BlockKind::ListItem ? "\n" : "\n\n";
        out += blocks[i].text;
    }
    return out;
}

} // namespace velmora::research
