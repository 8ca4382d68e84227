#!/usr/bin/env python3
"""Writes the BLAKE3 test vectors' hashes as b3sum gives them, for the tests.

The official vectors hash the bytes i % 251 at these lengths; b3sum, built
apart from the library the tests check, is their oracle.

usage: tests/blake3_vectors.py B3SUM OUTPUT
"""
import subprocess
import sys

LENGTHS = [0, 1, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120, 5121, 6144, 6145, 7168, 7169,
           8192, 8193, 16384, 31744, 102400]


def main():
    b3sum, output = sys.argv[1], sys.argv[2]
    lines = ['// Written by tests/blake3_vectors.py from b3sum: the length and its hash.']
    for length in LENGTHS:
        data = bytes(i % 251 for i in range(length))
        digest = subprocess.run([b3sum, '--no-names'], input=data, stdout=subprocess.PIPE,
                                check=True).stdout.decode().strip()
        lines.append(f'{{{length}, "{digest}"}},')
    with open(output, 'w', encoding='utf-8') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
