#!/usr/bin/env python3
"""Merge benchmark: tolvax (with and without bookmarks) beside qpdf, pdfunite
and mutool on the same inputs. Prints median wall time and peak memory (max
RSS of the merging process) per case, with ratios against tolvax.

Run on demand, not in CI:
    bench/tolvax/bench_tolvax.py [--build BUILD_DIR] [--work DIR] [--runs N] [--huge]

BUILD_DIR must hold bin/tolvax and bin/tolvax_mkpdf (targets tolvax, tolvax_mkpdf).
Missing peers are installed with apt-get (qpdf, poppler-utils, mupdf-tools).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

PEERS = {"qpdf": "qpdf", "pdfunite": "poppler-utils", "mutool": "mupdf-tools", "/usr/bin/time": "time"}


def install_peers():
    missing = sorted({pkg for cmd, pkg in PEERS.items() if shutil.which(cmd) is None})
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print(f"installing {' '.join(missing)} ...", flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env, check=False)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                   env=env, check=False)


def natural_key(name):
    parts = re.split(r"(\d+)", os.path.basename(name))
    key = []
    for i, p in enumerate(parts):
        key.append((0, int(p), "") if i % 2 else (1, 0, p.lower()))
    return key, os.path.basename(name)


def pdfs_in(folder):
    names = [n for n in os.listdir(folder) if n.lower().endswith(".pdf")]
    return [os.path.join(folder, n) for n in sorted(names, key=natural_key)]


def run_measured(cmd):
    """Runs cmd under GNU time; returns (seconds, max RSS in MB, exit code).

    GNU time rather than wait4 here: the child's max RSS survives execve, so
    wait4 from this process would report at least this interpreter's size.
    Wall time is taken here: GNU time prints it in hundredths, which makes
    runs of a few milliseconds (the folder tree) read as 0.
    """
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tolvax-bench-time-{os.getpid()}")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M %x", "-o", report] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    with open(report) as f:
        fields = f.read().split()[-2:]
    os.unlink(report)
    kb, rc = int(fields[0]), int(fields[1])
    if rc != 0:
        err = proc.stderr.decode(errors="replace").strip()
        sys.stderr.write(f"  ! {os.path.basename(cmd[0])} exit {rc}: {err[:200]}\n")
    return elapsed, kb / 1024.0, rc


def tool_commands(bin_dir):
    tolvax = os.path.join(bin_dir, "tolvax")
    return {
        "tolvax": lambda folder, files, out: [tolvax, "-merge", os.path.join(folder, "*.pdf"), "-o", out],
        "tolvax --no-bookmarks": lambda folder, files, out: [tolvax, "-merge", os.path.join(folder, "*.pdf"),
                                                            "-o", out, "--no-bookmarks"],
        "qpdf": lambda folder, files, out: ["qpdf", "--empty", "--remove-unreferenced-resources=no",
                                            "--object-streams=disable", "--compress-streams=n",
                                            "--decode-level=none", "--pages"] + files + ["--", out],
        "pdfunite": lambda folder, files, out: ["pdfunite"] + files + [out],
        "mutool merge": lambda folder, files, out: ["mutool", "merge", "-o", out] + files,
    }


def available(tools):
    ok = {}
    for name, make in tools.items():
        exe = make("x", [], "y")[0]
        if os.path.isabs(exe) and os.access(exe, os.X_OK) or shutil.which(exe):
            ok[name] = make
        else:
            print(f"(skipping {name}: not installed)")
    return ok


def bench_case(title, folders, tools, runs, out_dir, warm_up=True):
    """Each run merges every folder once; the time of a run is the sum over folders.

    Runs take turns between the tools (tool A, B, C, then A, B, C again), after
    one untimed pass, so that the page cache and a busy machine weigh on all
    tools alike rather than on whichever comes first.
    """
    def one_pass(make):
        total, peak, failed = 0.0, 0.0, False
        for i, folder in enumerate(folders):
            out = os.path.join(out_dir, f"out-{i}.pdf")
            if os.path.exists(out):
                os.unlink(out)
            secs, mb, rc = run_measured(make(folder, pdfs_in(folder), out))
            total += secs
            peak = max(peak, mb)
            failed |= rc != 0 or not os.path.exists(out)
        return total, peak, failed

    if warm_up:
        for make in tools.values():
            one_pass(make)
    times = {name: [] for name in tools}
    peaks = {name: 0.0 for name in tools}
    failures = {name: False for name in tools}
    for _ in range(runs):
        for name, make in tools.items():
            t, m, failed = one_pass(make)
            times[name].append(t)
            peaks[name] = max(peaks[name], m)
            failures[name] |= failed
    results = {name: (statistics.median(times[name]), peaks[name], failures[name]) for name in tools}
    base_t, base_m, _ = results.get("tolvax", (None, None, None))
    print(f"\n{title}")
    print(f"  {'tool':24} {'median s':>9} {'peak MB':>9} {'time/tolvax':>12} {'mem/tolvax':>11}")
    for name, (t, m, failed) in results.items():
        rt = f"{t / base_t:.2f}" if base_t else "-"
        rm = f"{m / base_m:.2f}" if base_m else "-"
        flag = "  FAILED" if failed else ""
        print(f"  {name:24} {t:9.3f} {m:9.1f} {rt:>12} {rm:>11}{flag}")
    sys.stdout.flush()
    return results


def generate(mkpdf, path, pages=1, payload=0, marker="p", bookmarks=False):
    cmd = [mkpdf, path, "--pages", str(pages), "--marker", marker]
    if payload:
        cmd += ["--payload", str(payload)]
    if bookmarks:
        cmd.append("--bookmarks")
    subprocess.run(cmd, check=True)


def make_folder(path, count, mkpdf, **kwargs):
    if os.path.isdir(path) and len(os.listdir(path)) == count:
        return path
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for i in range(count):
        pages = kwargs.get("pages") or (1 + i % 3)
        generate(mkpdf, os.path.join(path, f"{i + 1}.pdf"), pages=pages, payload=kwargs.get("payload", 0),
                 marker=f"f{i}", bookmarks=kwargs.get("bookmarks", False) and i % 2 == 0)
    return path


def real_pdfs(path):
    """Links the PDF files found under /usr/share into one folder."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    n = 0
    for root, _, files in os.walk("/usr/share"):
        for f in files:
            if f.lower().endswith(".pdf") and n < 200:
                src = os.path.join(root, f)
                if os.path.isfile(src) and os.path.getsize(src) > 0:
                    n += 1
                    os.symlink(src, os.path.join(path, f"{n}-{f}"))
    return path if n >= 2 else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build-tolvax"))
    ap.add_argument("--work", default="/tmp/tolvax-bench")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--huge", action="store_true", help="also merge one generated file of about 1 GB")
    args = ap.parse_args()

    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    mkpdf = os.path.join(bin_dir, "tolvax_mkpdf")
    if not os.access(os.path.join(bin_dir, "tolvax"), os.X_OK) or not os.access(mkpdf, os.X_OK):
        sys.exit(f"build the targets tolvax and tolvax_mkpdf in {args.build} first")
    install_peers()
    tools = available(tool_commands(bin_dir))
    os.makedirs(args.work, exist_ok=True)
    out_dir = os.path.join(args.work, "out")
    os.makedirs(out_dir, exist_ok=True)

    print("generating corpus in", args.work, flush=True)
    small = make_folder(os.path.join(args.work, "small"), 300, mkpdf, bookmarks=True)
    large = make_folder(os.path.join(args.work, "large"), 4, mkpdf, pages=5, payload=5 * 1024 * 1024)
    tree_root = os.path.join(args.work, "tree")
    tree = []
    for d in range(300):
        tree.append(make_folder(os.path.join(tree_root, f"d{d}"), 2 + d % 3, mkpdf))
    many = make_folder(os.path.join(args.work, "many"), 5000, mkpdf, pages=1)
    real = real_pdfs(os.path.join(args.work, "real"))

    bench_case("300 small PDFs (1-3 pages, half with bookmarks), one folder", [small], tools, args.runs, out_dir)
    bench_case("4 large PDFs of about 25 MB each, one folder", [large], tools, args.runs, out_dir)
    bench_case("a tree of 300 folders with 2-4 small PDFs each (time summed over folders)", tree, tools,
               1, out_dir)
    if real:
        bench_case(f"{len(os.listdir(real))} PDFs found under /usr/share", [real], tools, args.runs, out_dir)
    bench_case("5,000 one-page PDFs, one folder", [many], tools, 1, out_dir)
    if args.huge:
        huge = os.path.join(args.work, "huge")
        if not os.path.isdir(huge):
            os.makedirs(huge)
            generate(mkpdf, os.path.join(huge, "1.pdf"), pages=40, payload=25 * 1024 * 1024)
            generate(mkpdf, os.path.join(huge, "2.pdf"), pages=1)
        size = os.path.getsize(os.path.join(huge, "1.pdf")) / 2**20
        # pdfunite takes half a minute per run here and is no yardstick.
        huge_tools = {name: make for name, make in tools.items() if name != "pdfunite"}
        bench_case(f"one input of {size:.0f} MB plus a one-page file", [huge], huge_tools, min(args.runs, 3),
                   out_dir, warm_up=False)


if __name__ == "__main__":
    main()
