// The BERT WordPiece tokenizer of the embedding model, built from the model's tokenizer.json: added
// tokens matched in the raw text, the BERT normaliser (clean-up, spaces around CJK ideographs, accent
// stripping, lower case), the BERT pre-tokeniser (white space and punctuation), greedy longest-match
// WordPiece with a continuation prefix, and the special-token template ([CLS] ... [SEP]).
// Texts longer than the maximum length are cut so that the template's tokens still fit.
#pragma once

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::rag {

struct Encoding {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> type_ids;
};

class WordPieceTokenizer {
public:
    // `max_length` counts every token of an encoding, special tokens included.
    static Result<WordPieceTokenizer> from_json(std::string_view tokenizer_json, std::size_t max_length);

    // Never fails: invalid UTF-8 reads as U+FFFD, which the normaliser drops; words with no vocabulary
    // split become the unknown token.
    Encoding encode(std::string_view text) const;

    std::int64_t pad_id() const { return m_pad_id; }
    void set_pad_id(std::int64_t id) { m_pad_id = id; }
    // The id of a vocabulary entry or added token, or -1.
    std::int64_t token_id(std::string_view token) const;

private:
    struct AddedToken {
        std::u32string content;
        std::int64_t id;
        bool single_word;
        bool lstrip;
        bool rstrip;
    };
    struct TemplatePiece {
        bool is_sequence; // the text's own tokens, else the special token `id`
        std::int64_t id;
        std::int64_t type_id;
    };

    WordPieceTokenizer() = default;

    void encode_segment(std::u32string_view segment, std::vector<std::int64_t>& ids, std::size_t budget) const;
    void normalize(std::u32string_view segment, std::u32string& out) const;
    void word_pieces(std::u32string_view word, std::vector<std::int64_t>& ids) const;

    std::unordered_map<std::string, std::int64_t> m_vocab;
    std::vector<AddedToken> m_added;
    std::vector<TemplatePiece> m_template;
    std::int64_t m_unk_id = 0;
    std::int64_t m_pad_id = 0;
    std::string m_prefix = "##";
    std::size_t m_max_word_chars = 100;
    std::size_t m_max_length = 512;
    bool m_normalize = false;
    bool m_clean_text = true;
    bool m_chinese_chars = true;
    bool m_strip_accents = true;
    bool m_lowercase = true;
};

} // namespace velmora::rag
