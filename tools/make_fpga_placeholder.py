#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the deterministic placeholder FPGA image: the real image's length
and 20-byte header, then bytes from a fixed linear congruential sequence.
Another seed gives another image of the same form (for tests that need an
image the library does not carry)."""
import sys

if len(sys.argv) not in (2, 3):
    sys.exit("usage: make_fpga_placeholder.py OUTPUT [SEED]")

LENGTH = 2_454_200
header = bytes([0xFF] * 16 + [0x55, 0x99, 0xAA, 0x66])
body = bytearray(LENGTH - len(header))
x = int(sys.argv[2], 0) if len(sys.argv) == 3 else 0x12345678
for i in range(len(body)):
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    body[i] = (x >> 16) & 0xFF
with open(sys.argv[1], "wb") as f:
    f.write(header + bytes(body))
