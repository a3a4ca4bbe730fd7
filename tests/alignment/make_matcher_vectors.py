#!/usr/bin/env python3
"""Writes matcher_vectors.jsonl: reference matching blocks and ratios of
Python's difflib.SequenceMatcher(None, a, b, autojunk=False) for random and
adversarial pairs of symbol sequences (lists of code points).

Run from anywhere; the output lands beside this script. Deterministic."""

import difflib
import json
import os
import random


def adversarial_pairs():
    yield [], []
    yield [], [1, 2]
    yield [1, 2], []
    yield [1], [1]
    yield [1] * 30, [1] * 17
    yield [1, 2] * 20, [2, 1] * 15
    yield [1, 2, 3] * 10, [3, 2, 1] * 10
    yield [1] * 250, [1] * 240 + [2] + [1] * 20  # popular element, autojunk off
    yield list(range(300)), list(range(300))[::-1]
    yield list(range(50)) + list(range(50)), list(range(50))
    # several equally long candidate blocks: earliest in a, then in b
    yield [1, 2, 9, 3, 4, 9, 1, 2], [3, 4, 8, 1, 2, 8, 3, 4]
    yield [5, 6, 7, 5, 6, 7], [5, 6, 7]
    yield [5, 6, 7], [5, 6, 7, 5, 6, 7]
    yield [1, 2, 3, 4], [1, 2, 3, 5]
    yield [1, 2, 3, 4], [1, 2, 3, 6]
    yield [0x1F600, 0x4E00, 0x10400], [0x10400, 0x1F600, 0x4E00]
    for text_a, text_b in [
        ("我爱你中国", "我爱你中国啊"),
        ("abcd", "abcx"),
        ("hello world", "helloworld"),
        ("跟着我们走跟着我们走", "我们走跟着"),
        ("the quick brown fox", "a quick brown dog jumps"),
    ]:
        yield [ord(c) for c in text_a], [ord(c) for c in text_b]


def random_pairs(rng):
    for _ in range(360):
        alphabet = rng.choice([1, 2, 3, 4, 8, 26, 200])
        length_a = rng.choice([rng.randint(0, 12), rng.randint(0, 60), rng.randint(150, 320)])
        length_b = rng.choice([rng.randint(0, 12), rng.randint(0, 60), rng.randint(150, 320)])
        a = [rng.randint(1, alphabet) for _ in range(length_a)]
        if rng.random() < 0.4 and a:
            # b derived from a by edits, so that long blocks exist
            b = list(a)
            for _ in range(rng.randint(1, 10)):
                op = rng.random()
                position = rng.randint(0, len(b))
                if op < 0.4 and b:
                    del b[min(position, len(b) - 1)]
                elif op < 0.8:
                    b.insert(position, rng.randint(1, alphabet))
                elif b:
                    b[min(position, len(b) - 1)] = rng.randint(1, alphabet)
        else:
            b = [rng.randint(1, alphabet) for _ in range(length_b)]
        yield a, b


def main():
    rng = random.Random(20261215)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "matcher_vectors.jsonl")
    with open(path, "w", encoding="utf-8") as out:
        for a, b in list(adversarial_pairs()) + list(random_pairs(rng)):
            matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
            blocks = [list(block) for block in matcher.get_matching_blocks()[:-1]]
            record = {"a": a, "b": b, "blocks": blocks, "ratio": matcher.ratio()}
            out.write(json.dumps(record, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
