/*
 * Turns UTF-8 text into token ids and type ids by rules read from a tokenizer.json. from_json
 * fills the vocabulary, the added tokens, the normaliser switches and the template once, and
 * encode then only reads them. encode cuts the text at added tokens and hands the stretches
 * between to encode_segment, which normalises them, splits them into words and has word_pieces
 * look the words up. One budget, the maximum length less the template's special tokens, runs
 * through these steps, so from_json has to refuse a length that would leave none.
 */
#include "rag/wordpiece_tokenizer.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::rag {
namespace {

// Ideographs that BERT treats as words of their own: the CJK Unified Ideographs blocks and the
// compatibility ideographs (not Hangul or kana, which are written with spaces or split by WordPiece).
bool is_cjk_ideograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// BERT counts every ASCII symbol as punctuation, beside the Unicode punctuation categories.
bool is_bert_punctuation(char32_t c) {
    // ASCII is settled by range because Unicode files some of these characters under symbols: '$'
    // (36) and '^' (94) fall in the ranges and so split a word.
    if (c < 0x80)
        return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
    return unicode::is_punctuation(c);
}

// A missing key and an explicit null both give the fallback. A value of another type throws, which
// from_json's handler turns into a failed result.
bool bool_or(const nlohmann::json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<bool>();
}

// An absent or non-string type gives an empty string. The model check lets that pass, while the
// normaliser, pre-tokeniser and post-processor checks refuse it.
std::string type_of(const nlohmann::json& object) {
    auto it = object.find("type");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::from_json(std::string_view tokenizer_json, std::size_t max_length) {
    nlohmann::json doc;
    // A document that fails this check never reaches the parser; both failures are reported with
    // the same prefix.
    if (auto nesting = json::check_nesting(tokenizer_json); !nesting)
        return fail(fmt::format("Failed to parse tokenizer.json: {}", nesting.error().message));
    try {
        // A plain (sorted-map) document: the vocabulary has tens of thousands of keys.
        doc = nlohmann::json::parse(tokenizer_json);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Failed to parse tokenizer.json: {}", e.what()));
    }

    WordPieceTokenizer tok;
    tok.m_max_length = max_length;
    try {
        // at() throws on a missing key, so required parts need no test of their own here: the
        // handler at the end reports them as an invalid file.
        const auto& model = doc.at("model");
        if (auto type = type_of(model); !type.empty() && type != "WordPiece")
            return fail(fmt::format("Unsupported tokenizer model: {}", type));
        for (const auto& [token, id] : model.at("vocab").items())
            tok.m_vocab.emplace(token, id.get<std::int64_t>());
        if (auto it = model.find("continuing_subword_prefix"); it != model.end() && it->is_string())
            tok.m_prefix = it->get<std::string>();
        // The parser stores whole numbers from zero up as unsigned, so a negative or fractional
        // limit is ignored and the default of 100 stays.
        if (auto it = model.find("max_input_chars_per_word"); it != model.end() && it->is_number_unsigned())
            tok.m_max_word_chars = it->get<std::size_t>();
        // The default covers only a missing key; an unk_token that is null throws. The id must
        // exist, because word_pieces falls back on it without a further check.
        auto unk = model.value("unk_token", std::string("[UNK]"));
        auto unk_it = tok.m_vocab.find(unk);
        if (unk_it == tok.m_vocab.end())
            return fail(fmt::format("Invalid tokenizer.json: the unknown token {} is not in the vocabulary", unk));
        tok.m_unk_id = unk_it->second;

        if (auto it = doc.find("added_tokens"); it != doc.end() && it->is_array()) {
            for (const auto& added : *it) {
                auto content = unicode::to_code_points(added.at("content").get<std::string>());
                // encode calls front() on the content and moves on by its length, so an empty
                // token would be undefined behaviour there and could never advance.
                if (content.empty())
                    continue;
                tok.m_added.push_back({std::move(content), added.at("id").get<std::int64_t>(),
                                       bool_or(added, "single_word", false), bool_or(added, "lstrip", false),
                                       bool_or(added, "rstrip", false)});
            }
            // Longest first, so a token that contains another wins where both match.
            std::stable_sort(tok.m_added.begin(), tok.m_added.end(), [](const AddedToken& a, const AddedToken& b) {
                // Length is in code points. The sort is stable, so tokens of equal length stay in
                // file order, and encode takes the first that matches.
                return a.content.size() > b.content.size();
            });
        }

        // Without a normaliser m_normalize stays false, and encode_segment splits the raw text as
        // it stands.
        if (auto it = doc.find("normalizer"); it != doc.end() && !it->is_null()) {
            auto type = type_of(*it);
            if (type != "BertNormalizer")
                return fail(fmt::format("Unsupported normalizer in tokenizer.json: {}", type));
            tok.m_normalize = true;
            tok.m_clean_text = bool_or(*it, "clean_text", true);
            tok.m_chinese_chars = bool_or(*it, "handle_chinese_chars", true);
            // Has to be read before strip_accents, which uses it as fallback: with lowercase false
            // and strip_accents null, accents stay.
            tok.m_lowercase = bool_or(*it, "lowercase", true);
            // Unset accent stripping follows the lower-case switch.
            tok.m_strip_accents = bool_or(*it, "strip_accents", tok.m_lowercase);
        }

        // Unlike the normaliser, the pre-tokeniser is required: a missing or null one is refused,
        // since encode_segment has just the one way to split words.
        if (auto it = doc.find("pre_tokenizer"); it == doc.end() || type_of(*it) != "BertPreTokenizer")
            return fail(fmt::format("Unsupported pre-tokenizer in tokenizer.json: {}",
                                    it == doc.end() || it->is_null() ? std::string("none") : type_of(*it)));

        // Relies on token_id, which searches both the added tokens and the vocabulary, so both
        // must be loaded before the template is built.
        auto special_id = [&](const std::string& name) -> Result<std::int64_t> {
            auto found = tok.token_id(name);
            if (found < 0)
                return fail(fmt::format("Invalid tokenizer.json: special token {} is not in the vocabulary", name));
            return found;
        };
        if (auto it = doc.find("post_processor"); it != doc.end() && !it->is_null()) {
            auto type = type_of(*it);
            if (type == "TemplateProcessing") {
                // value() returns a copy; binding it to a const reference keeps that copy alive
                // for the whole loop.
                const auto& specials = it->value("special_tokens", nlohmann::json::object());
                for (const auto& piece : it->at("single")) {
                    if (auto seq = piece.find("Sequence"); seq != piece.end()) {
                        tok.m_template.push_back({true, 0, seq->value("type_id", std::int64_t{0})});
                    } else {
                        const auto& special = piece.at("SpecialToken");
                        auto name = special.at("id").get<std::string>();
                        std::int64_t id;
                        // The first id listed with the post-processor wins; the lookup by name
                        // serves only names that it doesn't list or lists without ids.
                        if (auto known = specials.find(name); known != specials.end() && !known->at("ids").empty())
                            id = known->at("ids").at(0).get<std::int64_t>();
                        else
                            id = TRY(special_id(name));
                        tok.m_template.push_back({false, id, special.value("type_id", std::int64_t{0})});
                    }
                }
            } else if (type == "BertProcessing") {
                // Both cls and sep are arrays whose second item is the id. The whole encoding gets
                // type id 0.
                tok.m_template = {{false, it->at("cls").at(1).get<std::int64_t>(), 0},
                                  {true, 0, 0},
                                  {false, it->at("sep").at(1).get<std::int64_t>(), 0}};
            } else {
                return fail(fmt::format("Unsupported post-processor in tokenizer.json: {}", type));
            }
        }
        // Without a sequence piece encode would emit special tokens and no text, so one is
        // appended. This also covers a file with no post-processor, which gives the bare tokens.
        if (tok.m_template.empty() || std::none_of(tok.m_template.begin(), tok.m_template.end(),
                                                   [](const TemplatePiece& p) { return p.is_sequence; }))
            tok.m_template.push_back({true, 0, 0});

        // The padding section comes first, then a [PAD] token, and failing both the default 0
        // stays. encode adds no padding itself; the id is there for callers.
        if (auto it = doc.find("padding"); it != doc.end() && it->is_object() && it->contains("pad_id"))
            tok.m_pad_id = it->at("pad_id").get<std::int64_t>();
        else if (auto pad = tok.token_id("[PAD]"); pad >= 0)
            tok.m_pad_id = pad;
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Invalid tokenizer.json: {}", e.what()));
    }

    auto specials = static_cast<std::size_t>(std::count_if(tok.m_template.begin(), tok.m_template.end(),
                                                           [](const TemplatePiece& p) { return !p.is_sequence; }));
    // With [CLS] and [SEP] in the template, a maximum of 2 is refused and 3 leaves room for one
    // token of text. encode depends on this when it subtracts the same count.
    if (max_length <= specials)
        return fail(fmt::format("Maximum length {} leaves no room for text", max_length));
    return tok;
}

// Added tokens are compared first, so they win over a vocabulary entry of the same text. The match
// is exact: the name is neither normalised nor given the continuation prefix.
std::int64_t WordPieceTokenizer::token_id(std::string_view token) const {
    for (const auto& added : m_added) {
        if (unicode::to_utf8(added.content) == token)
            return added.id;
    }
    auto it = m_vocab.find(std::string(token));
    return it == m_vocab.end() ? -1 : it->second;
}

Encoding WordPieceTokenizer::encode(std::string_view text) const {
    const auto specials = static_cast<std::size_t>(
        std::count_if(m_template.begin(), m_template.end(), [](const TemplatePiece& p) { return !p.is_sequence; }));
    // Cannot wrap below zero, as from_json accepts only a maximum above this count. A maximum of
    // 512 with two special tokens gives 510.
    const std::size_t budget = m_max_length - specials;
    const std::u32string chars = unicode::to_code_points(text);
    const std::size_t n = chars.size();
    const std::u32string_view all(chars);

    std::vector<std::int64_t> content;
    auto is_word_char = [](char32_t c) { return !unicode::is_white_space(c) && !is_bert_punctuation(c); };

    // Added tokens are matched in the raw text, before normalisation; the text between them is
    // tokenised normally.
    std::size_t segment_start = 0;
    // Text before segment_start is already tokenised, and pos looks ahead for the next added
    // token. In "hi[MASK]x" the scan stops at 2, encodes "hi", pushes the token's id and moves
    // both to 8; the "x" is left for the call after the loop.
    std::size_t pos = 0;
    while (pos < n && content.size() < budget) {
        const AddedToken* match = nullptr;
        for (const auto& added : m_added) {
            // A cheap test on the first character spares most positions the full comparison.
            if (added.content.front() != chars[pos])
                continue;
            if (all.substr(pos).starts_with(added.content)) {
                if (added.single_word) {
                    std::size_t end = pos + added.content.size();
                    // A single_word token needs white space, punctuation or the edge of the text
                    // on both sides. If it fails, the loop goes on, so a shorter added token can
                    // still match at this position.
                    if ((pos > 0 && is_word_char(chars[pos - 1])) || (end < n && is_word_char(chars[end])))
                        continue;
                }
                match = &added;
                break;
            }
        }
        if (!match) {
            ++pos;
            continue;
        }
        std::size_t segment_end = pos;
        // Trimming stops at segment_start, so it never reaches back into text that an earlier
        // match has consumed.
        if (match->lstrip) {
            while (segment_end > segment_start && unicode::is_white_space(chars[segment_end - 1]))
                --segment_end;
        }
        encode_segment(all.substr(segment_start, segment_end - segment_start), content, budget);
        // The segment before the token may have used up the budget; the token is then dropped and
        // the loop ends.
        if (content.size() < budget)
            content.push_back(match->id);
        pos += match->content.size();
        if (match->rstrip) {
            while (pos < n && unicode::is_white_space(chars[pos]))
                ++pos;
        }
        segment_start = pos;
    }
    // The rest after the last match, or the whole text if there was none. With the budget already
    // full this adds nothing.
    if (segment_start < n)
        encode_segment(all.substr(segment_start), content, budget);

    Encoding out;
    out.ids.reserve(content.size() + specials);
    out.type_ids.reserve(content.size() + specials);
    // ids and type_ids grow in step, so an index means the same token in both. Three text tokens
    // between [CLS] and [SEP] give five entries in each.
    for (const auto& piece : m_template) {
        if (piece.is_sequence) {
            out.ids.insert(out.ids.end(), content.begin(), content.end());
            out.type_ids.insert(out.type_ids.end(), content.size(), piece.type_id);
        } else {
            out.ids.push_back(piece.id);
            out.type_ids.push_back(piece.type_id);
        }
    }
    return out;
}

void WordPieceTokenizer::normalize(std::u32string_view segment, std::u32string& out) const {
    // One pass doing, per character, what the normaliser's steps do in turn: clean-up, spaces around
    // ideographs, accent stripping (decompose, drop non-spacing marks), lower case. ASCII takes a short way.
    out.clear();
    // Only a first guess at the size: an ideograph can become three characters, and removed
    // characters make the result shorter.
    out.reserve(segment.size());
    std::u32string decomposed;
    for (char32_t c : segment) {
        if (c < 0x80) {
            if (m_clean_text) {
                if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
                    out.push_back(U' ');
                    continue;
                }
                // Other control characters go, even those that are white space (vertical tab, form feed).
                if (c < 0x20 || c == 0x7F)
                    continue;
            }
            // The distance is 32, so 'Q' (81) becomes 'q' (113).
            out.push_back(m_lowercase && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            continue;
        }
        if (m_clean_text) {
            // Removal comes first, so a control character that is also white space (U+0085) goes.
            if (c == unicode::replacement_character || unicode::is_other(c))
                continue;
            if (unicode::is_white_space(c)) {
                out.push_back(U' ');
                continue;
            }
        }
        // The spaces make encode_segment see the ideograph as its own word, even between letters.
        // Leaving here also skips decomposition, so a compatibility ideograph is kept as it is.
        if (m_chinese_chars && is_cjk_ideograph(c)) {
            out.push_back(U' ');
            out.push_back(c);
            out.push_back(U' ');
            continue;
        }
        decomposed.clear();
        if (m_strip_accents)
            unicode::append_nfd(decomposed, c);
        else
            decomposed.push_back(c);
        // With stripping on, "É" becomes "E" and U+0301; the mark is dropped and the letter
        // lower-cased to "e". What is kept is not composed again. With stripping off, the
        // character passes through whole.
        for (char32_t part : decomposed) {
            if (m_strip_accents && unicode::is_nonspacing_mark(part))
                continue;
            out.push_back(m_lowercase ? unicode::to_lower(part) : part);
        }
    }
}

void WordPieceTokenizer::encode_segment(std::u32string_view segment, std::vector<std::int64_t>& ids,
                                        std::size_t budget) const {
    // Declared outside the branch because segment is pointed at it and is read until the end of
    // the function.
    std::u32string normalized;
    if (m_normalize) {
        normalize(segment, normalized);
        segment = normalized;
    }
    // The open word runs from word_start to i. In "don't stop" the apostrophe at 3 flushes "don",
    // then itself, and the space at 5 flushes "t"; "stop" goes out after the loop.
    std::size_t word_start = 0;
    auto flush = [&](std::size_t end) {
        // An empty range is skipped, so runs of white space and neighbouring punctuation produce
        // no empty words.
        if (end > word_start && ids.size() < budget)
            word_pieces(segment.substr(word_start, end - word_start), ids);
    };
    for (std::size_t i = 0; i < segment.size() && ids.size() < budget; ++i) {
        char32_t c = segment[i];
        if (unicode::is_white_space(c)) {
            flush(i);
            word_start = i + 1;
        } else if (is_bert_punctuation(c)) {
            flush(i);
            word_start = i;
            flush(i + 1);
            word_start = i + 1;
        }
    }
    flush(segment.size());
    // word_pieces knows no budget and appends a whole word, so the last one can overshoot: 9 ids
    // held, a budget of 10 and a word of three pieces make 12, cut back to 10.
    if (ids.size() > budget)
        ids.resize(budget);
}

// Takes the longest vocabulary entry at the start, then again from where it ended. With "play" and
// "##ing" known and no longer match, "playing" is shortened from 7 characters to 4, then "##ing"
// matches the rest.
void WordPieceTokenizer::word_pieces(std::u32string_view word, std::vector<std::int64_t>& ids) const {
    // Counted in code points after normalisation. The limit also bounds the search below, whose
    // number of lookups can grow with the square of the length.
    if (word.size() > m_max_word_chars) {
        ids.push_back(m_unk_id);
        return;
    }
    // Byte offsets of each character, so candidate pieces are substrings of one UTF-8 copy.
    std::string utf8;
    // One entry more than there are characters, so offsets[end] is valid for the end of the word
    // too: "éa" gives 0, 2, 3.
    std::vector<std::size_t> offsets;
    offsets.reserve(word.size() + 1);
    for (char32_t c : word) {
        offsets.push_back(utf8.size());
        unicode::append_utf8(utf8, c);
    }
    offsets.push_back(utf8.size());

    // Held apart from ids until the whole word is matched, so a failure halfway leaves no stray
    // pieces behind.
    std::vector<std::int64_t> pieces;
    std::string candidate;
    std::size_t start = 0;
    while (start < word.size()) {
        std::size_t end = word.size();
        // Negative means no match, which relies on vocabulary ids being zero or above.
        std::int64_t found = -1;
        while (start < end) {
            candidate.clear();
            if (start > 0)
                candidate = m_prefix;
            candidate.append(utf8, offsets[start], offsets[end] - offsets[start]);
            if (auto it = m_vocab.find(candidate); it != m_vocab.end()) {
                found = it->second;
                break;
            }
            // Shortens by a whole character, so a candidate never ends inside a UTF-8 sequence.
            --end;
        }
        if (found < 0) {
            // One piece without a match makes the whole word unknown.
            ids.push_back(m_unk_id);
            return;
        }
        pieces.push_back(found);
        // A match covers at least one character, so start moves forward and the loop ends.
        start = end;
    }
    ids.insert(ids.end(), pieces.begin(), pieces.end());
}

} // namespace velmora::rag
