#!/usr/bin/python3
"""Hashing-mode benchmark: klv --hash against openssl dgst, and klv's peak memory.

Usage (as root): bench/hash_bench.py [--klv build/klv] [--runs 5] [--dir /tmp] [--size-mib 1024]

Makes a test file of --size-mib MiB (and one of 10 MiB), then, for sha256, sha1 and md5, runs
`klv --hash ALG FILE` and `openssl dgst -ALG FILE` alternately --runs times each on the cached
file and prints the best wall time of each, the throughput ratio klv/openssl (goal: at least
0.95) and klv's peak resident memory for both file sizes (it must not grow with the file), as
/usr/bin/time measures it for klv alone.

klv runs as root and writes its output folder below /var/opt, so the whole benchmark runs in a
private mount namespace with a temporary folder bound over /var/opt; the machine's own /var/opt
is never touched.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

INNER = "KLV_HASH_BENCH_INNER"
TIME = "/usr/bin/time"   # Debian package time
ALGORITHMS = ("sha256", "sha1", "md5")


def make_file(path, mib):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(block)


def run_measured(argv):
    """Wall time in seconds of one child."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed with status {status}")
    return elapsed


def peak_memory(argv, work):
    """Peak resident memory in KiB of the program alone. wait4's ru_maxrss for a child of
    this process would include the Python interpreter's memory, which the forked child
    starts with; /usr/bin/time execs the program from its own small process and reports
    the program's figure."""
    report = work / "time.out"
    completed = subprocess.run([TIME, "-f", "%M", "-o", str(report)] + argv,
                               stdout=subprocess.DEVNULL)
    if completed.returncode != 0:
        sys.exit(f"{argv} failed with status {completed.returncode}")
    return int(report.read_text().split()[-1])


def warm(path):
    with open(path, "rb") as source:
        while source.read(1 << 24):
            pass


def benchmark(options):
    klv = str(pathlib.Path(options.klv).resolve())
    openssl = shutil.which("openssl")
    work = pathlib.Path(tempfile.mkdtemp(prefix="klv_hash_bench_", dir=options.dir))
    try:
        big = work / "big.bin"
        small = work / "small.bin"
        make_file(big, options.size_mib)
        make_file(small, 10)
        warm(big)

        print(f"file: {options.size_mib} MiB, {options.runs} runs each, best wall time")
        print(f"{'algorithm':<10}{'klv s':>10}{'openssl s':>12}{'klv MiB/s':>12}"
              f"{'openssl MiB/s':>15}{'ratio':>8}")
        worst = None
        for algorithm in ALGORITHMS:
            klv_times, openssl_times = [], []
            for _ in range(options.runs):
                klv_times.append(run_measured([klv, "--hash", algorithm, str(big)]))
                openssl_times.append(run_measured([openssl, "dgst", "-" + algorithm, str(big)]))
            k, o = min(klv_times), min(openssl_times)
            ratio = o / k  # klv's throughput as a share of openssl's
            worst = ratio if worst is None else min(worst, ratio)
            print(f"{algorithm:<10}{k:>10.3f}{o:>12.3f}{options.size_mib / k:>12.0f}"
                  f"{options.size_mib / o:>15.0f}{ratio:>8.3f}")
        print(f"lowest ratio: {worst:.3f} (goal >= 0.95): {'met' if worst >= 0.95 else 'NOT met'}")

        print("klv peak resident memory (sha256, measured by /usr/bin/time -f %M):")
        for label, path in (("10 MiB", small), (f"{options.size_mib} MiB", big)):
            peak = max(peak_memory([klv, "--hash", "sha256", str(path)], work) for _ in range(3))
            print(f"  {label:>9}: {peak} KiB")
        print(f"  /bin/true for comparison: {peak_memory(['/bin/true'], work)} KiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--klv", default="build/klv")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default="/tmp")
    parser.add_argument("--size-mib", type=int, default=1024)
    options = parser.parse_args()

    if os.environ.get(INNER):
        benchmark(options)
        return
    if os.geteuid() != 0:
        sys.exit("run as root: klv insists on it")
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing (Debian package time)")
    var_opt = tempfile.mkdtemp(prefix="klv_hash_bench_varopt_")
    try:
        script = 'mount --bind "$1" /var/opt && shift && exec "$@"'
        command = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                   script, "sh", var_opt, sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        sys.exit(subprocess.run(command, env={**os.environ, INNER: "1"}).returncode)
    finally:
        shutil.rmtree(var_opt, ignore_errors=True)


if __name__ == "__main__":
    main()
