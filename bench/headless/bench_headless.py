#!/usr/bin/env python3
"""Headless batch runs as a site runs them. On demand only, not in CI.

    bench/headless/bench_headless.py BUILD_DIR real [--folders 2000]
    bench/headless/bench_headless.py BUILD_DIR many [--folders 100000]

real: FOLDERS folders of real documents (the PDF manuals Debian installs under
      /usr/share/doc, unpacked; the smaller ones, two per folder, round robin),
      merged by `vellumark --headless --threads auto` with the real tolvax,
      beside the same tolvax commands run by `xargs -P <same number>`. Prints
      both wall times, their ratio, and vellumark's own peak memory and CPU per
      job (its merge programs not counted).
many: FOLDERS folders of two small PDFs each, headless: total time, jobs per
      second, and vellumark's memory sampled through the run (it must stay
      flat, not grow with the jobs done).

BUILD_DIR must hold bin/vellumark, bin/tolvax and bin/tolvax_mkpdf.
"""
import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

SMALL_DOC_LIMIT = 400_000  # bytes unpacked; the larger manuals make each job minutes long


def real_documents(path):
    os.makedirs(path, exist_ok=True)
    docs = []
    for root, _, files in os.walk("/usr/share/doc"):
        for f in sorted(files):
            src = os.path.join(root, f)
            lower = f.lower()
            if not (lower.endswith(".pdf") or lower.endswith(".pdf.gz")) or not os.path.isfile(src):
                continue
            dst = os.path.join(path, os.path.basename(root) + "-" + (f[:-3] if lower.endswith(".gz") else f))
            with open(src, "rb") as s:
                data = s.read()
            data = gzip.decompress(data) if lower.endswith(".gz") else data
            if not data.startswith(b"%PDF") or len(data) > SMALL_DOC_LIMIT:
                continue
            with open(dst, "wb") as d:
                d.write(data)
            docs.append(dst)
    return sorted(docs)


def make_tree(tree, folders, sources):
    """Folder i holds two of `sources`, hard-linked; a fresh copy every 60,000
    links, as one inode holds at most 65,000."""
    per_copy = 60_000
    links = {}
    for i in range(folders):
        d = os.path.join(tree, f"f{i:06d}")
        os.makedirs(d)
        for k in range(2):
            src = sources[(i + k) % len(sources)]
            n = links.get(src, 0)
            links[src] = n + 1
            base = src if n < per_copy else f"{src}.{n // per_copy}"
            if n >= per_copy and n % per_copy == 0:
                shutil.copyfile(src, base)
            os.link(base, os.path.join(d, f"{k + 1}.pdf"))


def private_program(work, build, out, threads_setting=2):
    app = os.path.join(work, "app")
    os.makedirs(os.path.join(app, "config"))
    for program in ("vellumark", "tolvax"):
        shutil.copy2(os.path.join(build, "bin", program), app)
    with open(os.path.join(app, "config", "Setting.ini"), "wb") as f:
        f.write(f"[VELLUMARK]\r\nMergeThreadCount={threads_setting}\r\nSaveToType=0\r\nOverride=0\r\nInterval=0\r\n"
                f"ShutdownWindows=0\r\nSavePath={out}\r\n".encode())
    return app


def proc_figures(pid):
    """(own CPU seconds, peak RSS in kB, current RSS in kB) of a live process."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        hwm = rss = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
                elif line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return cpu, hwm, rss
    except (OSError, IndexError, ValueError):
        return None


def run_vellumark(app, tree, out, sample_every=0.2):
    """Runs the headless program; returns wall time, last figures and RSS samples (done, kB)."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    cmd = [os.path.join(app, "vellumark"), "--headless", "--add-folder", tree, "--start", "--threads", "auto", "--quiet"]
    start = time.monotonic()
    p = subprocess.Popen(cmd, env=env)
    last = None
    samples = []
    while p.poll() is None:
        figures = proc_figures(p.pid)
        if figures:
            last = figures
            samples.append((time.monotonic() - start, len(os.listdir(out)), figures[2]))
        time.sleep(sample_every)
    wall = time.monotonic() - start
    if p.returncode != 0:
        sys.exit(f"vellumark exited with {p.returncode}")
    return wall, last, samples


def run_xargs(build, tree, out, workers):
    folders = sorted(e.path for e in os.scandir(tree) if e.is_dir())
    args = []
    for folder in folders:
        args += [folder + "/*.pdf", "-o", os.path.join(out, os.path.basename(folder) + ".pdf")]
    data = ("\0".join(args) + "\0").encode()
    start = time.monotonic()
    subprocess.run(["xargs", "-0", "-n", "3", "-P", str(workers), os.path.join(build, "bin", "tolvax"), "-merge"],
                   input=data, check=True, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def usable_cpus():
    return len(os.sched_getaffinity(0))


def bench_real(build, work, folders):
    docs = real_documents(os.path.join(work, "docs"))
    if len(docs) < 2:
        sys.exit("fewer than two PDF manuals under /usr/share/doc")
    tree = os.path.join(work, "tree")
    make_tree(tree, folders, docs)
    print(f"corpus: {folders} folders, two of {len(docs)} real manuals each "
          f"({', '.join(os.path.basename(d) for d in docs)})")
    workers = usable_cpus()
    out_vm, out_x = os.path.join(work, "out-vm"), os.path.join(work, "out-xargs")
    os.makedirs(out_vm)
    os.makedirs(out_x)
    app = private_program(work, build, out_vm)
    # One unmeasured pass of each warms the page cache alike.
    t_x = run_xargs(build, tree, out_x, workers)
    shutil.rmtree(out_x)
    os.makedirs(out_x)
    t_x = run_xargs(build, tree, out_x, workers)
    t_vm, (cpu, hwm, _), _ = run_vellumark(app, tree, out_vm)
    merged = len(os.listdir(out_vm))
    if merged != folders or len(os.listdir(out_x)) != folders:
        sys.exit(f"merged {merged} (vellumark) and {len(os.listdir(out_x))} (xargs) of {folders}")
    print(f"workers: {workers} (--threads auto; xargs -P {workers})")
    print(f"xargs -P {workers} tolvax:       {t_x:8.2f} s")
    print(f"vellumark --headless:     {t_vm:8.2f} s")
    print(f"ratio vellumark / xargs:  {t_vm / t_x:8.3f}  (target <= 1.2)")
    print(f"vellumark itself: peak memory {hwm / 1024:.1f} MiB, CPU {cpu:.2f} s = {1000 * cpu / folders:.2f} ms per job")


def bench_many(build, work, folders):
    src = os.path.join(work, "src")
    os.makedirs(src)
    sources = []
    for i in range(8):
        path = os.path.join(src, f"s{i}.pdf")
        subprocess.run([os.path.join(build, "bin", "tolvax_mkpdf"), path, "--pages", "1", "--marker", f"s{i}"],
                       check=True, stdout=subprocess.DEVNULL)
        sources.append(path)
    tree = os.path.join(work, "tree")
    t0 = time.monotonic()
    make_tree(tree, folders, sources)
    print(f"corpus: {folders} folders of two one-page PDFs ({time.monotonic() - t0:.0f} s to make)")
    out = os.path.join(work, "out")
    os.makedirs(out)
    app = private_program(work, build, out)
    wall, (cpu, hwm, _), samples = run_vellumark(app, tree, out, sample_every=1.0)
    merged = len(os.listdir(out))
    print(f"merged {merged} of {folders} in {wall:.1f} s ({merged / wall:.1f} jobs/s) on {usable_cpus()} CPUs")
    print(f"vellumark itself: peak memory {hwm / 1024:.1f} MiB, CPU {cpu:.1f} s = {1000 * cpu / folders:.2f} ms per job")
    print("memory through the run (outputs written -> resident MiB):")
    running = [s for s in samples if s[1] > 0]
    for frac in (0.1, 0.25, 0.5, 0.75, 1.0):
        if running:
            s = running[min(len(running) - 1, int(frac * (len(running) - 1)))]
            print(f"  {s[0]:7.1f} s  {s[1]:7d} done  {s[2] / 1024:7.1f} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("case", choices=["real", "many"])
    parser.add_argument("--folders", type=int)
    parser.add_argument("--work", help="folder for the corpus (default: a temporary one, removed)")
    a = parser.parse_args()
    build = os.path.abspath(a.build)
    work = a.work or tempfile.mkdtemp(prefix="vellumark-bench-headless.")
    try:
        if a.case == "real":
            bench_real(build, work, a.folders or 2000)
        else:
            bench_many(build, work, a.folders or 100_000)
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
