"""Writes a tiny embedding model whose outputs are known exactly: token id i maps to the unit vector of
column i, column 382 carries the count of unmasked tokens of the sequence (a wrongly fed attention mask
shows there), and token type 1 adds column 383 (a wrongly fed token type shows there).

usage: make_tiny_model.py FOLDER [--no-token-types]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))

import numpy as np  # noqa: E402
from model_files import SPECIAL_TOKENS, write_model, write_tokenizer_files  # noqa: E402

WIDTH = 384
TOKENS = SPECIAL_TOKENS + ["the", "cat", "sat", "on", "mat", "dog", "ran", "home", "cafe", "play", "##ing", "##s",
                           ".", ",", "!", "?", "a", "b", "c"]


def main():
    folder = sys.argv[1]
    with_token_types = "--no-token-types" not in sys.argv[2:]
    os.makedirs(folder, exist_ok=True)
    table = np.zeros((len(TOKENS), WIDTH), dtype=np.float32)
    for i in range(len(TOKENS)):
        table[i, i] = 1.0
    type_table = np.zeros((2, WIDTH), dtype=np.float32)
    type_table[1, 383] = 1.0
    write_tokenizer_files(folder, TOKENS, WIDTH, "tiny test model")
    # Inputs declared in an order of their own: the service must feed them by name.
    write_model(os.path.join(folder, "model.onnx"), table, type_table, count_column=382,
                input_order=["attention_mask", "token_type_ids", "input_ids"], with_token_types=with_token_types)


if __name__ == "__main__":
    main()
