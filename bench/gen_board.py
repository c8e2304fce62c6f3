#!/usr/bin/env python3
"""Writes a 3.00 user file (616-byte records) for the cvtzua benchmark.

    gen_board.py OUT [USERS [CHANGED_PERCENT [same]]]

Every user gets a distinct name and 0 to 60 selected areas out of 0-255, a
quarter of them flagged. A fixed seed makes the same board every time; with
CHANGED_PERCENT, that share of the users (chosen by a second fixed seed) gets
a new selection, the rest the same as without it. With "same", every user
has one and the same name (one owner for every record of ZMUSER.ZUA).
"""
import random
import sys

REC = 616
NAME_AT, SELECTED_AT, FLAGGED_AT = 6, 130, 162


def user(rng, n, same=False):
    rec = bytearray(REC)
    rec[0:4] = b"\x3f\x3f\x00\x00"
    name = b"Bench User" if same else ("Bench User %05d" % n).encode("ascii")
    rec[NAME_AT] = len(name)
    rec[NAME_AT + 1:NAME_AT + 1 + len(name)] = name
    for a in rng.sample(range(256), rng.randint(0, 60)):
        rec[SELECTED_AT + a // 8] |= 1 << (a % 8)
        if rng.random() < 0.25:
            rec[FLAGGED_AT + a // 8] |= 1 << (a % 8)
    return rec


def main():
    out = sys.argv[1]
    users = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    changed = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    same = len(sys.argv) > 4 and sys.argv[4] == "same"
    rng = random.Random(2000)
    recs = [user(rng, n, same) for n in range(users)]
    other = random.Random(3000)
    for n in other.sample(range(users), users * changed // 100):
        fresh = user(other, n, same)
        recs[n][SELECTED_AT:FLAGGED_AT + 32] = fresh[SELECTED_AT:FLAGGED_AT + 32]
    with open(out, "wb") as f:
        for rec in recs:
            f.write(bytes(rec))


if __name__ == "__main__":
    main()
