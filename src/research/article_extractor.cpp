/*
 * Finds the main text of an HTML page and returns it with a title. walk_page flattens the page
 * into a list of entries and sums text counts up the tree, score_blocks passes points from text
 * blocks to the elements around them, and extract_article picks the best-scored element with its
 * fitting siblings and converts their nodes to text. Entries name their parent by index, and a
 * parent stands before its children; the summing and the sibling search both need that order.
 * Entry 0 is the document, which is never a candidate, so index 0 can also mean that nothing was
 * found.
 */
#include "research/article_extractor.hpp"

#include "common/html.hpp"
#include "research/text_blocks.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace velmora::research {

namespace {

// Character limits here are compared with count_text's totals, which are code points without white
// space, not bytes.
constexpr std::uint32_t min_block_chars = 25;
constexpr float sibling_share = 0.2f;
constexpr float min_sibling_score = 10;
constexpr std::uint32_t min_sibling_paragraph_chars = 80;
constexpr float max_sibling_paragraph_links = 0.25f;

// Words in a class or id that mark the main text, and words that mark the page's frame around it.
constexpr std::array<std::string_view, 8> content_words = {"article", "content", "main", "post",
                                                           "story",   "entry",   "text", "body"};
constexpr std::array<std::string_view, 20> noise_words = {
    "comment", "sidebar", "footer", "menu",  "nav",   "breadcrumb", "share",      "social",    "related", "promo",
    "advert",  "sponsor", "cookie", "popup", "modal", "banner",     "newsletter", "subscribe", "widget",  "pagination",
};

struct NameWords {
    bool content = false;
    bool noise = false;
};

// Words are found anywhere inside the lower-cased class and id, so "navigation" counts as "nav".
// Both flags can be set at once, as for "post-comments".
NameWords name_words(const html::NodeRef& element) {
    std::string names;
    for (const auto& attribute : element.attributes()) {
        if (attribute.namespaced || (attribute.name != "class" && attribute.name != "id"))
            continue;
        // The space keeps two values from joining into a word that neither holds, such as "side"
        // and "bar".
        names += ' ';
        // tolower is undefined for negative values other than EOF, which bytes above 127 can be
        // where char is signed.
        for (char c : attribute.value)
            names.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    NameWords words;
    if (names.empty())
        return words;
    auto any_in = [&](const auto& list) {
        return std::ranges::any_of(list, [&](std::string_view word) { return names.find(word) != std::string::npos; });
    };
    words.content = any_in(content_words);
    words.noise = any_in(noise_words);
    return words;
}

bool is_frame_element(std::string_view name) {
    return name == "nav" || name == "aside" || name == "footer" || name == "header";
}

bool is_outer_element(std::string_view name) {
    return name == "html" || name == "body" || name == "article" || name == "main";
}

// Never part of the article: the page's landmarks around it and elements named only for noise.
bool is_boilerplate(std::string_view name, const NameWords& words) {
    if (is_frame_element(name))
        return true;
    // A content word outweighs a noise word here, and outer elements are exempt: a body with the
    // class "has-sidebar" must not cost the whole page.
    return !is_outer_element(name) && words.noise && !words.content;
}

// The head start or handicap of an element as a container. It enters the score once, when the
// element first becomes a candidate.
float kind_weight(std::string_view name) {
    if (name == "div")
        return 5;
    if (name == "article" || name == "main")
        return 10;
    if (name == "pre" || name == "td" || name == "blockquote")
        return 3;
    if (name == "ol" || name == "ul" || name == "dl" || name == "dd" || name == "dt" || name == "li")
        return -3;
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
        return -5;
    if (name == "th")
        return -5;
    return 0;
}

// A space is only remembered, and written when another character follows, so both ends come out
// trimmed: "  A \n B " gives "A B".
std::string collapsed(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (is_html_space(c)) {
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// The first <title> below `node`, searched without recursion.
std::optional<std::string> first_title(const html::NodeRef& node) {
    std::vector<html::NodeRef> pending{node};
    while (!pending.empty()) {
        auto current = pending.back();
        pending.pop_back();
        if (!current.is_element())
            continue;
        if (current.is_html_element() && current.name() == "title")
            return collapsed(current.text_content());
        // Pushed in reverse so that the stack pops the children in document order, which makes the
        // title found the first one.
        auto children = current.children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
    }
    return std::nullopt;
}

// One element of the page, in document order, with what its subtree holds.
struct Entry {
    html::NodeRef node;
    std::int32_t parent; // index of the parent entry; -1 for the document
    // Holds just the element's own text during the walk; after the backward pass it covers the
    // whole subtree, as do link_chars and commas.
    std::uint32_t chars = 0;
    std::uint32_t link_chars = 0;
    std::uint32_t commas = 0;
    float weight = 0;
    float score = 0;
    bool block = false;
    bool has_block_inside = false;
    bool in_link = false;
    bool paragraph = false;
    bool candidate = false;

    float link_density() const { return chars ? static_cast<float>(link_chars) / static_cast<float>(chars) : 0; }
    // Links reduce the score in proportion: 50 of 200 characters in links is a density of 0.25, so
    // a score of 40 becomes 30.
    float final_score() const { return score * (1 - link_density()); }
};

// Counting skips UTF-8 continuation bytes, so "é" is one character. The three-byte comparisons are
// cut off at the end of the text and never read past it.
void count_text(Entry& owner, std::string_view text) {
    std::uint32_t chars = 0;
    std::uint32_t commas = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80 || is_html_space(text[i]))
            continue; // a continuation byte, or white space the layout collapses
        ++chars;
        if (byte == ',')
            ++commas;
        else if (text.compare(i, 3, "\xEF\xBC\x8C") == 0 || text.compare(i, 3, "\xE3\x80\x81") == 0)
            ++commas; // the full-width comma and the ideographic comma
    }
    owner.chars += chars;
    owner.commas += commas;
    // Link text is in both totals, which keeps the density between 0 and 1.
    if (owner.in_link)
        owner.link_chars += chars;
}

struct Walk {
    std::vector<Entry> entries;
    std::optional<std::string> title;
    std::optional<std::string> first_heading;
};

// Lists the elements that can hold article text, with the text each holds directly.
Walk walk_page(const html::Document& doc) {
    Walk walk;
    walk.entries.push_back(Entry{doc.document(), -1});
    std::vector<std::pair<html::NodeRef, std::int32_t>> pending;
    for (auto child : doc.document().children())
        pending.emplace_back(child, 0);
    std::ranges::reverse(pending);
    while (!pending.empty()) {
        auto [node, parent] = pending.back();
        pending.pop_back();
        switch (node.kind()) {
        case html::NodeKind::Text:
        case html::NodeKind::CData:
            count_text(walk.entries[static_cast<std::size_t>(parent)], node.text());
            continue;
        case html::NodeKind::Element:
            break;
        default:
            continue;
        }
        std::string name = node.name();
        if (node.is_html_element() && (name == "head" || name == "title")) {
            // A head without a title leaves this unset, so a later title can still fill it. The
            // contents of both elements stay out of the text counts.
            if (!walk.title)
                walk.title = first_title(node);
            continue;
        }
        if (never_shows_text(node, name))
            continue;
        auto words = name_words(node);
        // Skips the whole subtree, so its text adds nothing to the elements around it. An h1
        // inside is passed over too, as the heading is taken only after this check.
        if (is_boilerplate(name, words))
            continue;
        if (name == "h1" && !walk.first_heading)
            walk.first_heading = collapsed(node.text_content());
        // This reference points into the vector, so it must not be used after the push_back below,
        // which may move the entries.
        const Entry& above = walk.entries[static_cast<std::size_t>(parent)];
        Entry entry{node, parent};
        entry.in_link = above.in_link || name == "a";
        entry.block = is_block_element(name) || name == "td" || name == "th";
        entry.paragraph = name == "p";
        // The bonus and the penalty apply once, however many words match: a div with the class
        // "post-content" gets 5 + 25 = 30. An element with both kinds keeps its kind weight alone.
        entry.weight = kind_weight(name) + (words.content ? 25.f : 0.f) - (words.noise ? 25.f : 0.f);
        auto index = static_cast<std::int32_t>(walk.entries.size());
        walk.entries.push_back(entry);
        auto children = node.children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(*child, index);
    }
    // Children follow their parent in document order, so one backward pass sums every subtree.
    for (std::size_t i = walk.entries.size(); i-- > 1;) {
        // The loop ends at entry 1, as entry 0 has no parent. Going backward, an entry's totals
        // are complete before they are added to its parent.
        Entry& entry = walk.entries[i];
        Entry& parent = walk.entries[static_cast<std::size_t>(entry.parent)];
        parent.chars += entry.chars;
        parent.link_chars += entry.link_chars;
        parent.commas += entry.commas;
        parent.has_block_inside = parent.has_block_inside || entry.block || entry.has_block_inside;
    }
    return walk;
}

void score_blocks(std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        // Only innermost blocks give points; otherwise nested blocks would count the same text
        // several times.
        if (!entry.block || entry.has_block_inside || entry.chars < min_block_chars)
            continue;
        // A block of 250 characters with 4 commas gets 1 + 4 + 2 = 7. The length part stops
        // growing at 300 characters.
        float score =
            1 + static_cast<float>(entry.commas) + static_cast<float>(std::min<std::uint32_t>(entry.chars / 100, 3));
        std::int32_t at = entry.parent;
        // The parent gets the full score, the next ancestor half and the third a third: 7 gives 7,
        // 3.5 and about 2.33.
        for (float share : {1.f, 2.f, 3.f}) {
            if (at <= 0)
                break; // the document itself is no container
            Entry& ancestor = entries[static_cast<std::size_t>(at)];
            if (!ancestor.candidate) {
                ancestor.candidate = true;
                ancestor.score = ancestor.weight;
            }
            ancestor.score += score / share;
            at = ancestor.parent;
        }
    }
}

} // namespace

Result<Article> extract_article(std::string_view html) {
    auto doc = html::Document::parse(html);
    auto walk = walk_page(doc);
    auto& entries = walk.entries;
    score_blocks(entries);

    std::size_t best = 0;
    // The strict comparison lets the earlier element win a tie.
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].candidate && (best == 0 || entries[i].final_score() > entries[best].final_score()))
            best = i;
    if (best == 0)
        return fail("No block of readable text found in the page");

    // The winner and the siblings that carry the same story, in document order.
    std::vector<std::size_t> chosen;
    const Entry& winner = entries[best];
    std::string winner_name = winner.node.name();
    // Directly below the document, or at body or html, the winner stands alone and no siblings are
    // looked at.
    if (winner.parent <= 0 || winner_name == "body" || winner_name == "html") {
        chosen.push_back(best);
    } else {
        // A winner at 80 asks 16 of its siblings; one at 30 would ask 6, so the floor of 10
        // applies.
        float threshold = std::max(min_sibling_score, winner.final_score() * sibling_share);
        // Children are listed after their parent, so the search can start just behind it.
        for (std::size_t i = static_cast<std::size_t>(winner.parent) + 1; i < entries.size(); ++i) {
            const Entry& sibling = entries[i];
            if (sibling.parent != winner.parent)
                continue;
            // A paragraph holding plain text scores its ancestors, not itself, so it is seldom a
            // candidate and gets its own test on length and links.
            bool same_story = (sibling.candidate && sibling.final_score() >= threshold) ||
                              (sibling.paragraph && sibling.chars > min_sibling_paragraph_chars &&
                               sibling.link_density() < max_sibling_paragraph_links);
            // The winner is taken whatever its score, even one below the floor.
            if (i == best || same_story)
                chosen.push_back(i);
        }
    }

    std::vector<TextBlock> blocks;
    // The conversion reads the nodes afresh, not the entries, so it needs the walk's boilerplate
    // test again to keep out what the walk skipped.
    auto leave_out = [](const html::NodeRef& element, std::string_view name) {
        return is_boilerplate(name, name_words(element));
    };
    for (std::size_t index : chosen)
        append_text_blocks(entries[index].node, blocks, leave_out);
    Article article;
    article.text = join_blocks(blocks);
    if (article.text.empty())
        return fail("No block of readable text found in the page");
    // An empty title counts as none and gives way to the first h1; with neither, the article's
    // title is left unset here.
    if (walk.title && !walk.title->empty())
        article.title = std::move(*walk.title);
    else if (walk.first_heading)
        article.title = std::move(*walk.first_heading);
    return article;
}

} // namespace velmora::research
