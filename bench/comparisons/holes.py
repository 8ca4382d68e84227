"""Sparse files on every file system at hand, and the CRC oracle for them."""
import os
import statistics
import tempfile
import zlib

from .runner import alternate, crc_of, run, timed


def crc32_combine(crc1, crc2, length2):
    """zlib's crc32_combine, by its matrix squaring, in Python: an oracle for
    holes that shares nothing with the scan's folding."""
    def times(matrix, vector):
        total, i = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[i]
            vector >>= 1
            i += 1
        return total

    def square(matrix):
        return [times(matrix, row) for row in matrix]

    shift = [0xEDB88320] + [1 << i for i in range(31)]  # past one zero bit
    shift = square(square(square(shift)))  # past one zero byte
    while length2 > 0:
        if length2 & 1:
            crc1 = times(shift, crc1)
        length2 >>= 1
        shift = square(shift)  # past twice as many
    return crc1 ^ crc2


def zeros_crc(count):
    block, block_length = zlib.crc32(bytes(1 << 20)), 1 << 20
    rest = count % block_length
    result = zlib.crc32(bytes(rest))
    blocks = count // block_length
    while blocks:
        if blocks & 1:
            result = crc32_combine(block, result, rest)
            rest += block_length
        block = crc32_combine(block, block, block_length)
        block_length *= 2
        blocks >>= 1
    return result


def sparse_file(path, size, islands):
    """Writes `size` bytes of holes with random data at the given (offset,
    length) islands; returns the file's CRC as reading it would give."""
    crc, at = 0, 0
    with open(path, "wb") as f:
        for offset, length in islands:
            data = os.urandom(length)
            f.seek(offset)
            f.write(data)
            crc = crc32_combine(crc32_combine(crc, zeros_crc(offset - at), offset - at), zlib.crc32(data), length)
            at = offset + length
        f.truncate(size)
    return "%08X" % crc32_combine(crc, zeros_crc(size - at), size - at)


def holes_sections(build, runs, report):
    """Sparse files on every file system at hand: the holes folded unread."""
    scan = [os.path.join(build, "bench/scan_bench"), "--cached"]
    mib = 1 << 20
    for fs in ("tmpfs", "ext4", "xfs", "btrfs"):
        mount = tempfile.mkdtemp(prefix="pelorin-holes-")
        image = mount + ".img"
        if fs == "tmpfs":
            made = run(["mount", "-t", "tmpfs", "-o", "size=1g", "pelorin-holes", mount]).returncode == 0
        else:
            made = run("truncate -s 2G '%s' && mkfs.%s -q %s '%s' && mount -o loop '%s' '%s'"
                       % (image, fs, "-F" if fs == "ext4" else "-f", image, image, mount), shell=True).returncode == 0
        try:
            if not made:
                report.add("holes on %s" % fs, "skipped: cannot mount it", "")
                continue
            tebibyte = os.path.join(mount, "tebibyte")
            expected = sparse_file(tebibyte, 1 << 40, [(mib, 2 * mib), ((1 << 39) + 5, 2 * mib)])
            times = []
            for _ in range(runs):
                elapsed, out = timed(scan + [mount])
                times.append(elapsed)
            report.add("1 TiB sparse, 4 MiB of data, %s: scan_bench" % fs,
                       "%.3fs, oracle's CRC: %s" % (statistics.median(times), crc_of(out) == expected), "< 1 s, True")
            os.remove(tebibyte)
            sixteen = os.path.join(mount, "sixteen")
            expected = sparse_file(sixteen, 16 << 30, [(i * (1 << 30) + 4096, 65536) for i in range(16)])
            timed("cat '%s' >/dev/null" % sixteen, shell=True)  # warm
            ratio, ts, tc = alternate(lambda: timed(scan + [mount])[0],
                                      lambda: timed("cat '%s' >/dev/null" % sixteen, shell=True)[0], runs)
            same = crc_of(timed(scan + [mount])[1]) == expected
            report.add("16 GiB sparse, 1 MiB of data, %s warm: scan_bench / cat" % fs,
                       "%.4fx (%.3fs / %.2fs), oracle's CRC: %s" % (ratio, ts, tc, same), "<= 0.05x")
        finally:
            if made:
                run(["umount", "-l", mount])
            if os.path.exists(image):
                os.remove(image)
            os.rmdir(mount)
