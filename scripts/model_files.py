"""Writes the five files of a sentence-embedding model folder: a BERT WordPiece tokenizer definition
(tokenizer.json, special_tokens_map.json, tokenizer_config.json), config.json and model.onnx.

The ONNX graph has the tensor interface of a BERT encoder: int64 inputs input_ids, attention_mask and
token_type_ids of shape [batch, seq], and the float output last_hidden_state of shape [batch, seq, width].
Each token's output row is a fixed row of an embedding table (zeroed where the attention mask is 0), plus
a row picked by its token type, plus, optionally, a column that counts the sequence's unmasked tokens so
that a wrongly fed mask shows in the output. Used by the model stand-in and by the tests' tiny model.
"""

import json
import os

SPECIAL_TOKENS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]


def _write(path, data, mode="w"):
    # Write beside the target and rename, so an interrupted run never leaves half a file.
    tmp = path + ".tmp"
    with open(tmp, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        f.write(data)
    os.replace(tmp, path)


def write_tokenizer_files(folder, tokens, width, description):
    """tokens: the vocabulary in id order, starting with SPECIAL_TOKENS."""
    assert tokens[: len(SPECIAL_TOKENS)] == SPECIAL_TOKENS
    ids = {t: i for i, t in enumerate(tokens)}
    added = [
        {"id": ids[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for t in SPECIAL_TOKENS
    ]
    tokenizer = {
        "version": "1.0",
        "truncation": {"direction": "Right", "max_length": 512, "strategy": "LongestFirst", "stride": 0},
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {t: {"id": t, "ids": [ids[t]], "tokens": [t]} for t in ("[CLS]", "[SEP]")},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": ids},
    }
    _write(os.path.join(folder, "tokenizer.json"), json.dumps(tokenizer, ensure_ascii=False))
    _write(os.path.join(folder, "config.json"), json.dumps({
        "model_type": "bert", "hidden_size": width, "vocab_size": len(tokens),
        "max_position_embeddings": 512, "description": description}, indent=2))
    _write(os.path.join(folder, "special_tokens_map.json"), json.dumps({
        "cls_token": "[CLS]", "mask_token": "[MASK]", "pad_token": "[PAD]", "sep_token": "[SEP]",
        "unk_token": "[UNK]"}, indent=2))
    _write(os.path.join(folder, "tokenizer_config.json"), json.dumps({
        "tokenizer_class": "BertTokenizer", "do_lower_case": True, "model_max_length": 512,
        "cls_token": "[CLS]", "mask_token": "[MASK]", "pad_token": "[PAD]", "sep_token": "[SEP]",
        "unk_token": "[UNK]"}, indent=2))


def write_model(path, table, type_table, count_column=None, input_order=None, with_token_types=True):
    """table: float32 [vocab, width]; type_table: float32 [2, width]; count_column: add the number of
    unmasked tokens of the sequence to this output column of every token."""
    import numpy as np
    from onnx import TensorProto, helper, numpy_helper

    width = table.shape[1]
    names = input_order or ["input_ids", "attention_mask", "token_type_ids"]
    if not with_token_types:
        names = [n for n in names if n != "token_type_ids"]
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "seq"]) for n in names]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", width])
    inits = [numpy_helper.from_array(table.astype(np.float32), "token_table"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "last_axis")]
    nodes = [
        helper.make_node("Gather", ["token_table", "input_ids"], ["token_rows"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["token_rows", "mask_3d"], ["masked_rows"]),
    ]
    last = "masked_rows"
    if with_token_types:
        inits.append(numpy_helper.from_array(type_table.astype(np.float32), "type_table"))
        nodes.append(helper.make_node("Gather", ["type_table", "token_type_ids"], ["type_rows"], axis=0))
        nodes.append(helper.make_node("Add", [last, "type_rows"], ["typed_rows"]))
        last = "typed_rows"
    if count_column is not None:
        unit = np.zeros((width,), dtype=np.float32)
        unit[count_column] = 1.0
        inits.append(numpy_helper.from_array(unit, "count_unit"))
        inits.append(numpy_helper.from_array(np.array([1], dtype=np.int64), "seq_axis"))
        nodes.append(helper.make_node("ReduceSum", ["mask_f", "seq_axis"], ["mask_count"], keepdims=1))
        nodes.append(helper.make_node("Unsqueeze", ["mask_count", "last_axis"], ["mask_count_3d"]))
        nodes.append(helper.make_node("Mul", ["mask_count_3d", "count_unit"], ["count_rows"]))
        nodes.append(helper.make_node("Add", [last, "count_rows"], ["counted_rows"]))
        last = "counted_rows"
    nodes.append(helper.make_node("Identity", [last], ["last_hidden_state"]))
    graph = helper.make_graph(nodes, "encoder", inputs, [output], initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="velmora")
    model.ir_version = 8
    _write(path, model.SerializeToString(), "wb")
