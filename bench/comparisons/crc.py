"""The CRC kernels against ISA-L's."""
import json
import os

from .runner import run


def crc_section(build, report):
    # Repetitions in random interleaving: the host's load swings, and each
    # kernel should meet the same swings.
    out = run([os.path.join(build, "bench/crc_bench"), "--benchmark_format=json",
               "--benchmark_repetitions=15", "--benchmark_min_time=0.1",
               "--benchmark_enable_random_interleaving=true"]).stdout
    data = json.loads(out)
    speed = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            speed[b["run_name"]] = b["bytes_per_second"]
    base = speed["crc/isal/16384"]
    for name in ["crc/UpdateCrc/16384", "crc/libdeflate/16384", "crc/zlib/16384", "crc/bytewise/16384"]:
        report.add("%s throughput / ISA-L" % name, "%.2fx (%.1f GB/s)" % (speed[name] / base, speed[name] / 1e9),
                   ">= 1.0x (stretch 1.2x)" if "UpdateCrc" in name else "")
