/*
 * Checks WordPieceTokenizer on a tiny vocabulary written out as a tokenizer.json text, so each
 * expected id can be counted off by hand. The helpers build that JSON around a chosen
 * post-processor and load it with a length limit. The tests then compare whole id sequences,
 * including the [CLS] and [SEP] that frame each text, and check that altered definitions are
 * refused with a fitting message.
 */
#include "rag/wordpiece_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::rag::WordPieceTokenizer;

namespace {

// A small BERT-style tokenizer.json: the vocabulary ids are the positions in this list.
const std::vector<std::string> vocab = {"[PAD]", "[UNK]",    "[CLS]",  "[SEP]", "[MASK]", "the",    "cafe", "naive",
                                        "un",    "##believ", "##able", ".",     ",",      "!",      "中",   "文",
                                        "play",  "##ing",    "##s",    "$",     "-",      "resume", "a"};

// The post-processor is pasted in as raw JSON, so a test can swap it. Vocabulary entries are not
// escaped, so they must contain no quotes or backslashes. The ids under added_tokens repeat
// positions 0 to 4 of the list and have to change along with it.
std::string tokenizer_json(const std::string& post_processor) {
    std::string vocab_json;
    for (std::size_t i = 0; i < vocab.size(); ++i)
        vocab_json += (i ? "," : "") + std::string("\"") + vocab[i] + "\":" + std::to_string(i);
    return R"({"version":"1.0","truncation":null,"padding":null,
      "added_tokens":[
        {"id":0,"content":"[PAD]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
        {"id":1,"content":"[UNK]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
        {"id":2,"content":"[CLS]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
        {"id":3,"content":"[SEP]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
        {"id":4,"content":"[MASK]","single_word":false,"lstrip":true,"rstrip":false,"normalized":false,"special":true}],
      "normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true},
      "pre_tokenizer":{"type":"BertPreTokenizer"},
      "post_processor":)" +
           post_processor + R"(,
      "decoder":{"type":"WordPiece","prefix":"##","cleanup":true},
      "model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,
               "vocab":{)" +
           vocab_json + "}}}";
}

// Frames a text as [CLS] text [SEP]. The ids 2 and 3 are written out here and must match the
// places of these tokens in the vocabulary.
const std::string template_processing =
    R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}},
       {"SpecialToken":{"id":"[SEP]","type_id":0}}],"pair":[],"special_tokens":{
       "[CLS]":{"id":"[CLS]","ids":[2],"tokens":["[CLS]"]},"[SEP]":{"id":"[SEP]","ids":[3],"tokens":["[SEP]"]}}})";

// The limit counts the two special tokens too, so the default leaves room for 510 pieces.
WordPieceTokenizer make(std::size_t max_length = 512) {
    auto tok = WordPieceTokenizer::from_json(tokenizer_json(template_processing), max_length);
    EXPECT_TRUE(tok.has_value()) << (tok ? "" : tok.error().message);
    return std::move(*tok);
}

using Ids = std::vector<std::int64_t>;

} // namespace

// Every expected list starts with 2 and ends with 3, the framing tokens; an id of 1 stands for one
// unknown word.
TEST(WordPieceTokenizer, EncodesLikeBert) {
    auto tok = make();
    struct Case {
        const char* text;
        Ids ids;
    };
    // Removed characters do not separate words: without its control characters "the…cafe" is the
    // single word "thecafe", and as there is no "##cafe" piece it becomes one 1. "[sep]" in lower
    // case is no added token and splits into "[", "sep" and "]", three unknown words.
    const std::vector<Case> cases = {
        {"", {2, 3}},
        {"The cafe.", {2, 5, 6, 11, 3}},
        {"CAFÉ naïve", {2, 6, 7, 3}},            // accents stripped, lower case
        {"Cafe\xCC\x81", {2, 6, 3}},             // a combining accent alone
        {"unbelievable!", {2, 8, 9, 10, 13, 3}}, // longest match first, then "##" pieces
        {"plays playing", {2, 16, 18, 16, 17, 3}},
        {"unbelievables", {2, 8, 9, 10, 18, 3}},
        {"zebra", {2, 1, 3}},     // no split: the whole word is unknown
        {"playz", {2, 1, 3}},     // one piece missing makes the whole word unknown
        {"中文", {2, 14, 15, 3}}, // ideographs are words of their own
        {"the中the", {2, 5, 14, 5, 3}},
        {"$a-the", {2, 19, 22, 20, 5, 3}},             // ASCII symbols count as punctuation
        {"the\t\n\u00A0the\u3000,", {2, 5, 5, 12, 3}}, // every White_Space character separates
        {"the\x01\xE2\x80\x8B"
         "cafe",
         {2, 1, 3}}, // controls and format characters are removed,
        {"the\x0C"
         "cafe\xC2\x85"
         "the",
         {2, 1, 3}},                                        // also those that are white space
        {"the [SEP] cafe [sep]", {2, 5, 3, 6, 1, 1, 1, 3}}, // added tokens match the raw text only
        {"the   [MASK]", {2, 5, 4, 3}},
        {"r\xC3\xA9sum\xC3\xA9", {2, 21, 3}},
    };
    for (const auto& c : cases) {
        auto encoding = tok.encode(c.text);
        EXPECT_EQ(encoding.ids, c.ids) << c.text;
        // A single text has type 0 throughout, with exactly one entry per id.
        EXPECT_EQ(encoding.type_ids, Ids(c.ids.size(), 0)) << c.text;
    }
}

TEST(WordPieceTokenizer, InvalidUtf8IsDroppedNotFatal) {
    auto tok = make();
    // FF can never occur in UTF-8, C3 lacks its second byte and E2 82 lacks its third. Only those
    // bytes are dropped: the space after C3 survives and still separates the two words.
    EXPECT_EQ(tok.encode("the\xFF\xC3 cafe\xE2\x82").ids, (Ids{2, 5, 6, 3}));
}

// A limit of 6 leaves four places for pieces. The closing [SEP] is always kept, so the text is
// what gets cut.
TEST(WordPieceTokenizer, TruncatesKeepingTheSpecialTokens) {
    auto tok = make(6);
    EXPECT_EQ(tok.encode("the cafe the cafe the cafe").ids, (Ids{2, 5, 6, 5, 6, 3}));
    // A word split into pieces is cut between pieces.
    EXPECT_EQ(tok.encode("the unbelievable").ids, (Ids{2, 5, 8, 9, 10, 3}));
    // Two words take two places, so "un" and "##believ" still fit and "##able" is dropped.
    EXPECT_EQ(tok.encode("the the unbelievable").ids, (Ids{2, 5, 5, 8, 9, 3}));

    auto full = make(512);
    std::string long_text;
    for (int i = 0; i < 20000; ++i)
        long_text += "the ";
    auto encoding = full.encode(long_text);
    ASSERT_EQ(encoding.ids.size(), 512u);
    EXPECT_EQ(encoding.ids.front(), 2);
    EXPECT_EQ(encoding.ids.back(), 3);
    // Position 510 is the last place before [SEP], so the text fills all the room it has.
    EXPECT_EQ(encoding.ids[510], 5);
}

TEST(WordPieceTokenizer, OverlongWordIsUnknown) {
    auto tok = make();
    // One character over the limit of 100 set in the JSON, so the word is unknown as a whole
    // instead of being split or cut.
    std::string word(101, 'a');
    EXPECT_EQ(tok.encode(word).ids, (Ids{2, 1, 3}));
    std::string shorter(100, 'a');
    EXPECT_EQ(tok.encode(shorter).ids, (Ids{2, 1, 3})); // "a" has no "##a" continuation
}

// This older form names each token with its id and lists the separator first. The result has to be
// the same framing as with the template.
TEST(WordPieceTokenizer, ReadsBertProcessingAndPadding) {
    auto tok = WordPieceTokenizer::from_json(
        tokenizer_json(R"({"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]})"), 512);
    ASSERT_TRUE(tok.has_value()) << tok.error().message;
    EXPECT_EQ(tok->encode("the").ids, (Ids{2, 5, 3}));
    EXPECT_EQ(tok->pad_id(), 0);
}

TEST(WordPieceTokenizer, RejectsBrokenDefinitions) {
    struct Case {
        std::string json;
        std::string message_start;
    };
    std::string valid = tokenizer_json(template_processing);
    // Changes only the first match, and std::string::replace throws if the text is not found. That
    // is why the model case uses a longer search text: the decoder, which comes earlier, also has
    // the type WordPiece.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string out = valid;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    const std::vector<Case> cases = {
        {"{\"model\": ", "Failed to parse tokenizer.json: "},
        {"{}", "Invalid tokenizer.json: "},
        {replace("\"type\":\"WordPiece\",\"unk", "\"type\":\"BPE\",\"unk"), "Unsupported tokenizer model: BPE"},
        {replace("\"unk_token\":\"[UNK]\"", "\"unk_token\":\"<unk>\""), "Invalid tokenizer.json: the unknown token"},
        {replace("BertPreTokenizer", "Metaspace"), "Unsupported pre-tokenizer in tokenizer.json: Metaspace"},
        {replace("\"type\":\"BertNormalizer\"", "\"type\":\"NFKC\""), "Unsupported normalizer in tokenizer.json: NFKC"},
        {replace("\"vocab\":{", "\"vocab\":{\"x\":\"one\","), "Invalid tokenizer.json: "},
    };
    for (const auto& c : cases) {
        auto tok = WordPieceTokenizer::from_json(c.json, 512);
        ASSERT_FALSE(tok.has_value()) << c.message_start;
        EXPECT_TRUE(tok.error().message.starts_with(c.message_start)) << tok.error().message;
    }
    // The definition itself is valid, but a limit of 2 is used up by the special tokens and leaves
    // no place for text.
    EXPECT_FALSE(WordPieceTokenizer::from_json(valid, 2).has_value());
}
