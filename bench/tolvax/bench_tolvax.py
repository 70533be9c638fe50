#!/usr/bin/env python3
"""Merge benchmark: tolvax (with and without bookmarks, and with every input
copied by libqpdf) beside qpdf, pdfunite, mutool and cat on the same inputs. Prints median wall time, median CPU time
(user + system, from wait4), CPU per merged page and peak memory (max RSS of
the merging process, from a separate untimed run under GNU time) per case, with ratios against tolvax.

Run on demand, not in CI:
    bench/tolvax/bench_tolvax.py [--build BUILD_DIR] [--work DIR] [--runs N] [--huge] [--cases NAME,...]

Cases: small, large, pages, tree, real, real-each, typeset, mixed, labels, annots, fields, many, growth (default: all).
"real" and "real-each" merge real documents: the PDF manuals Debian's
packages install under /usr/share/doc (compressed ones unpacked), all in one
folder and each with a one-page file. "typeset" merges 20 folders of 50
documents each that groff's PDF driver typesets from the system's manual
pages. "mixed" merges 20 folders of 50 documents typeset from the same pages
by six producers (groff, Ghostscript, pdfTeX with hyperref, LibreOffice tagged
and PDF/A, qpdf's linearized and object-stream rewrites). On a shared machine
compare CPU times, not wall times.

BUILD_DIR must hold bin/tolvax and bin/tolvax_mkpdf (targets tolvax, tolvax_mkpdf).
Missing peers and groff are installed with apt-get (qpdf, poppler-utils, mupdf-tools, groff), and for
"mixed" its producers (LibreOffice Writer, TeX Live's LaTeX, Ghostscript, enscript, ImageMagick).
"""
import argparse
import gzip
import html
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata

PEERS = {"qpdf": "qpdf", "pdfunite": "poppler-utils", "mutool": "mupdf-tools", "/usr/bin/time": "time",
         "gropdf": "groff"}
# What the "mixed" case typesets with; installed only when that case runs.
PRODUCERS = {"soffice": "libreoffice-writer-nogui", "pdflatex": "texlive-latex-base", "ps2pdf": "ghostscript",
             "enscript": "enscript", "convert": "imagemagick"}


def install_peers(peers=PEERS):
    missing = sorted({pkg for cmd, pkg in peers.items() if shutil.which(cmd) is None})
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


def run_timed(cmd):
    """Runs cmd; returns (seconds, CPU seconds, exit code).

    CPU is user plus system time from wait4, to the microsecond: GNU time
    prints it in hundredths, too coarse for merges of 20 ms, and its own
    start-up (about a millisecond) would count as the tool's.
    """
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = rc = os.waitstatus_to_exitcode(status)
        if rc != 0:
            err.seek(0)
            text = err.read().decode(errors="replace").strip()
            sys.stderr.write(f"  ! {os.path.basename(cmd[0])} exit {rc}: {text[:200]}\n")
    return elapsed, usage.ru_utime + usage.ru_stime, rc


def run_peak(cmd):
    """Runs cmd under GNU time; returns its max RSS in MB.

    GNU time rather than wait4 here: the child's max RSS survives execve, so
    wait4 from this process would report at least this interpreter's size.
    """
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tolvax-bench-time-{os.getpid()}")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        kb = int(f.read().split()[-1])
    os.unlink(report)
    return kb / 1024.0


def page_count(path):
    if not shutil.which("qpdf") or not os.path.exists(path):
        return 0
    out = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0) if out.returncode in (0, 3) else 0


def tool_commands(bin_dir):
    tolvax = os.path.join(bin_dir, "tolvax")
    return {
        "tolvax": lambda folder, files, out: [tolvax, "-merge", os.path.join(folder, "*.pdf"), "-o", out],
        "tolvax --no-bookmarks": lambda folder, files, out: [tolvax, "-merge", os.path.join(folder, "*.pdf"),
                                                            "-o", out, "--no-bookmarks"],
        # Every input through libqpdf, as before clean inputs were copied as stored.
        "tolvax, libqpdf only": lambda folder, files, out: ["env", "TOLVAX_COPY=libqpdf", tolvax, "-merge",
                                                           os.path.join(folder, "*.pdf"), "-o", out],
        "qpdf": lambda folder, files, out: ["qpdf", "--empty", "--remove-unreferenced-resources=no",
                                            "--object-streams=disable", "--compress-streams=n",
                                            "--decode-level=none", "--pages"] + files + ["--", out],
        "pdfunite": lambda folder, files, out: ["pdfunite"] + files + [out],
        "mutool merge": lambda folder, files, out: ["mutool", "merge", "-o", out] + files,
        # The floor: the same bytes read and written once, merged into nothing.
        "cat": lambda folder, files, out: ["sh", "-c", 'cat "$@" > "$0"', out] + files,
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


def bench_case(title, folders, tools, runs, out_dir):
    """Each run merges every folder once; the time of a run is the sum over folders.

    A first pass per tool, untimed, takes peak memory under GNU time and warms
    the page cache. Timed runs then take turns between the tools (tool A, B, C,
    then A, B, C again), so that the page cache and a busy machine weigh on
    all tools alike rather than on whichever comes first.
    """
    def out_path(i):
        out = os.path.join(out_dir, f"out-{i}.pdf")
        if os.path.exists(out):
            os.unlink(out)
        return out

    def peak_pass(make):
        return max(run_peak(make(folder, pdfs_in(folder), out_path(i))) for i, folder in enumerate(folders))

    def timed_pass(make, count_pages):
        total, cpu, pages, failed = 0.0, 0.0, 0, False
        for i, folder in enumerate(folders):
            out = out_path(i)
            secs, used, rc = run_timed(make(folder, pdfs_in(folder), out))
            total += secs
            cpu += used
            failed |= rc != 0 or not os.path.exists(out)
            pages += page_count(out) if count_pages else 0
        return total, cpu, pages, failed

    peaks = {name: peak_pass(make) for name, make in tools.items()}
    times = {name: [] for name in tools}
    cpus = {name: [] for name in tools}
    pages = {name: 0 for name in tools}
    failures = {name: False for name in tools}
    for run in range(runs):
        for name, make in tools.items():
            t, c, p, failed = timed_pass(make, count_pages=run == 0)
            times[name].append(t)
            cpus[name].append(c)
            pages[name] = max(pages[name], p)
            failures[name] |= failed
    results = {name: (statistics.median(times[name]), statistics.median(cpus[name]), peaks[name], pages[name],
                      failures[name]) for name in tools}
    base_t, base_c, base_m, _, _ = results.get("tolvax", (None, None, None, None, None))
    print(f"\n{title}")
    print(f"  {'tool':24} {'pages':>6} {'median s':>9} {'CPU ms':>8} {'CPU ms/page':>11} {'peak MB':>8}"
          f" {'CPU/tolvax':>10} {'mem/tolvax':>10}")
    for name, (t, c, m, p, failed) in results.items():
        rc = f"{c / base_c:.2f}" if base_c else "-"
        rm = f"{m / base_m:.2f}" if base_m else "-"
        per_page = f"{1000 * c / p:.3f}" if p else "-"
        flag = "  FAILED" if failed else ""
        print(f"  {name:24} {p:6} {t:9.3f} {1000 * c:8.1f} {per_page:>11} {m:8.1f} {rc:>10} {rm:>10}{flag}")
    sys.stdout.flush()
    return results


def generate(mkpdf, path, pages=1, payload=0, marker="p", bookmarks=False, labels=0, links=0, fields=0):
    cmd = [mkpdf, path, "--pages", str(pages), "--marker", marker]
    if payload:
        cmd += ["--payload", str(payload)]
    if bookmarks:
        cmd.append("--bookmarks")
    if labels:
        cmd += ["--labels", str(labels)]
    if links:
        cmd += ["--links", str(links)]
    if fields:
        cmd += ["--fields", str(fields)]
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


def one_file_and_a_page(path, mkpdf, **first):
    """A folder made once: 1.pdf generated with `first`, 2.pdf one page."""
    if not os.path.isdir(path):
        os.makedirs(path)
        generate(mkpdf, os.path.join(path, "1.pdf"), **first)
        generate(mkpdf, os.path.join(path, "2.pdf"), pages=1)
    return path


def real_documents(path):
    """Unpacks the PDF manuals under /usr/share/doc into `path`; returns their paths."""
    os.makedirs(path, exist_ok=True)
    docs = []
    for root, _, files in os.walk("/usr/share/doc"):
        for f in sorted(files):
            src = os.path.join(root, f)
            if not (f.lower().endswith(".pdf") or f.lower().endswith(".pdf.gz")) or not os.path.isfile(src):
                continue
            name = os.path.basename(root) + "-" + (f[:-3] if f.lower().endswith(".gz") else f)
            dst = os.path.join(path, name)
            if not os.path.exists(dst):
                with open(src, "rb") as s, open(dst, "wb") as d:
                    data = s.read()
                    d.write(gzip.decompress(data) if f.lower().endswith(".gz") else data)
            if os.path.getsize(dst) > 0:
                docs.append(dst)
    return docs


def real_folders(work, mkpdf):
    """All real documents in one folder, and one folder per document beside a one-page file."""
    docs = real_documents(os.path.join(work, "real-docs"))
    together = os.path.join(work, "real")
    shutil.rmtree(together, ignore_errors=True)
    os.makedirs(together)
    each = []
    for i, doc in enumerate(docs):
        os.symlink(doc, os.path.join(together, f"{i + 1}-{os.path.basename(doc)}"))
        folder = os.path.join(work, "real-each", f"d{i}")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            os.symlink(doc, os.path.join(folder, "1.pdf"))
            generate(mkpdf, os.path.join(folder, "2.pdf"), pages=1)
        each.append(folder)
    return (together if len(docs) >= 2 else None), each


def typeset_folders(work, folders=20, per_folder=50):
    """Folders of PDF documents groff typesets from the manual pages under /usr/share/man."""
    root = os.path.join(work, "typeset")
    made = [os.path.join(root, f"d{d}") for d in range(folders)]
    if all(os.path.isdir(d) and len(pdfs_in(d)) == per_folder for d in made):
        return made
    shutil.rmtree(root, ignore_errors=True)
    done = 0
    for page in man_page_sources():
        if done == folders * per_folder:
            break
        folder = made[done // per_folder]
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, os.path.basename(page)[:-3] + ".pdf")
        typeset = groff_pdf(page)
        if typeset:
            with open(target, "wb") as out:
                out.write(typeset)
            done += 1
    return [d for d in made if os.path.isdir(d) and len(pdfs_in(d)) >= 2]


def man_page_sources():
    """The manual pages of sections 1 and 8, by path."""
    return sorted(os.path.join(dirpath, f) for dirpath, _, files in os.walk("/usr/share/man")
                  if re.search(r"/man[18]$", dirpath) for f in files if f.endswith(".gz"))


def groff(page, device, *options):
    """What groff makes of a manual page for `device`."""
    with gzip.open(page, "rb") as source:
        troff = source.read()
    return subprocess.run(["groff", "-man", "-T" + device, *options], input=troff, capture_output=True)


def groff_pdf(page):
    """A manual page typeset by groff's PDF driver; None when it fails."""
    made = groff(page, "pdf", "-dpaper=a4", "-P-pa4")
    return made.stdout if made.returncode == 0 and made.stdout.startswith(b"%PDF") else None


def man_page_text(page):
    """A manual page as plain ASCII text in (heading, lines) sections."""
    text = groff(page, "utf8", "-P-cbou").stdout
    text = unicodedata.normalize("NFKD", text.decode("utf-8", "replace")).encode("ascii", "ignore").decode()
    sections, heading, lines = [], "TOP", []
    for line in text.splitlines():
        if line and not line[0].isspace() and line.upper() == line and len(line) < 60:
            if lines:
                sections.append((heading, lines))
            heading, lines = line.strip(), []
        elif line.strip():
            lines.append(line.strip())
    sections.append((heading, lines))
    return sections


def latex_source(title, sections):
    def esc(t):
        return re.sub(r"([\\{}$&#^_%~<>|])", lambda m: {"\\": r"\textbackslash{}", "~": r"\textasciitilde{}",
                                                           "^": r"\textasciicircum{}", "<": r"\textless{}",
                                                           ">": r"\textgreater{}", "|": r"\textbar{}"}
                      .get(m.group(1), "\\" + m.group(1)), t)
    body = []
    for i, (heading, lines) in enumerate(sections):
        body.append(f"\\section{{{esc(heading)}}}\\label{{s{i}}}")
        body.append(f"See section~\\ref{{s{(i + 1) % len(sections)}}} and \\url{{https://example.org/{i}}}.\n")
        body.append("\n\n".join(esc(line) for line in lines[:80]))
    return ("\\documentclass{article}\\usepackage[T1]{fontenc}\\usepackage{hyperref}"
            f"\\title{{{esc(title)}}}\\begin{{document}}\\maketitle\n" + "\n".join(body) + "\n\\end{document}\n")


def html_source(title, sections, image=None):
    parts = [f"<html><head><meta charset='utf-8'><title>{html.escape(title)}</title></head><body>",
             f"<h1>{html.escape(title)}</h1>"]
    if image:
        parts.append(f"<p><img src='{image}' width='300'></p>")
    for i, (heading, lines) in enumerate(sections):
        parts.append(f"<h2 id='s{i}'>{html.escape(heading)}</h2>")
        parts.append(f"<p>See <a href='#s{(i + 1) % len(sections)}'>the next part</a> and "
                     f"<a href='https://example.org/{i}'>the web</a>.</p>")
        parts += [f"<p>{html.escape(line)}</p>" for line in lines[:80]]
    return "\n".join(parts + ["</body></html>"])


def mixed_folders(work, folders=20, per_folder=50):
    """Folders of documents from several producers: groff's PDF driver, Ghostscript (from groff's
    PostScript and from enscript's listings), pdfTeX with hyperref (bookmarks, named destinations,
    links, object streams), LibreOffice (tagged, some PDF/A-2b with an image) and qpdf's rewrites
    (linearized, object streams), typeset from the system's manual pages."""
    root = os.path.join(work, "mixed")
    made = [os.path.join(root, f"d{d}") for d in range(folders)]
    if all(os.path.isdir(d) and len(pdfs_in(d)) == per_folder for d in made):
        return made
    install_peers(PRODUCERS)
    shutil.rmtree(root, ignore_errors=True)
    scratch = os.path.join(work, "mixed-src")
    shutil.rmtree(scratch, ignore_errors=True)
    office = {"tagged": [], "pdfa": []}
    total = folders * per_folder
    for k, page in enumerate(man_page_sources()[:total]):
        folder = made[k // per_folder]
        os.makedirs(folder, exist_ok=True)
        title = os.path.basename(page)[:-3]
        target = os.path.join(folder, f"{k % per_folder:02d}-{title}.pdf")
        kind = k % 7
        if kind in (0, 6):
            typeset = groff_pdf(page) or b""
            if kind == 0:
                open(target, "wb").write(typeset)
            else:  # the same through qpdf: linearized, or with object streams
                plain = target + ".in"
                open(plain, "wb").write(typeset)
                way = "--linearize" if k % 2 else "--object-streams=generate"
                subprocess.run(["qpdf", way, plain, target], capture_output=True)
                os.unlink(plain)
        elif kind == 1:
            subprocess.run(["ps2pdf", "-", target], input=groff(page, "ps").stdout, capture_output=True)
        elif kind == 2:
            build = os.path.join(scratch, "tex", str(k))
            os.makedirs(build)
            open(os.path.join(build, "doc.tex"), "w").write(latex_source(title, man_page_text(page)))
            for _ in range(2):  # the second run resolves the references and bookmarks
                subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "doc.tex"], cwd=build,
                               capture_output=True)
            if os.path.exists(os.path.join(build, "doc.pdf")):
                shutil.move(os.path.join(build, "doc.pdf"), target)
        elif kind in (3, 4):
            variant = "tagged" if kind == 3 else "pdfa"
            build = os.path.join(scratch, variant)
            os.makedirs(build, exist_ok=True)
            image = None
            if variant == "pdfa" and shutil.which("convert"):
                image = f"img{k}.png"
                subprocess.run(["convert", "-size", "320x200", "-seed", str(k), "plasma:fractal",
                                os.path.join(build, image)], capture_output=True)
            name = f"{k}.html"
            open(os.path.join(build, name), "w").write(html_source(title, man_page_text(page), image))
            office[variant].append((os.path.join(build, name), target))
        else:
            listing = subprocess.run(["enscript", "-q", "-p", "-"], input="\n".join(
                f"{h}\n" + "\n".join(lines) for h, lines in man_page_text(page)).encode(), capture_output=True).stdout
            subprocess.run(["ps2pdf", "-", target], input=listing, capture_output=True)
    options = {"tagged": '{"UseTaggedPDF":{"type":"boolean","value":"true"}}',
               "pdfa": '{"UseTaggedPDF":{"type":"boolean","value":"true"},'
                       '"SelectPdfVersion":{"type":"long","value":"2"}}'}
    for variant, jobs in office.items():
        if not jobs:
            continue
        out = os.path.join(scratch, variant + "-out")
        subprocess.run(["soffice", "--headless", "--convert-to", f"pdf:writer_web_pdf_Export:{options[variant]}",
                        "--outdir", out] + [src for src, _ in jobs], capture_output=True)
        for src, target in jobs:
            made_pdf = os.path.join(out, os.path.basename(src)[:-5] + ".pdf")
            if os.path.exists(made_pdf):
                shutil.move(made_pdf, target)
    shutil.rmtree(scratch, ignore_errors=True)
    for folder in made:  # a producer that failed leaves no file, and no empty one
        for f in pdfs_in(folder):
            if os.path.getsize(f) == 0:
                os.unlink(f)
    return [d for d in made if os.path.isdir(d) and len(pdfs_in(d)) >= 2]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build-tolvax"))
    ap.add_argument("--work", default="/tmp/tolvax-bench")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--huge", action="store_true", help="also merge one generated file of about 1 GB")
    ap.add_argument("--cases", help="comma-separated cases to run (default: all)")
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

    wanted = set(args.cases.split(",")) if args.cases else None

    def want(case):
        return wanted is None or case in wanted

    print("generating corpus in", args.work, flush=True)
    if want("small"):
        small = make_folder(os.path.join(args.work, "small"), 300, mkpdf, bookmarks=True)
        bench_case("300 small PDFs (1-3 pages, half with bookmarks), one folder", [small], tools, args.runs, out_dir)
    if want("large"):
        large = make_folder(os.path.join(args.work, "large"), 4, mkpdf, pages=5, payload=5 * 1024 * 1024)
        bench_case("4 large PDFs of about 25 MB each, one folder", [large], tools, args.runs, out_dir)
    if want("pages"):
        # Many pages, each a small image, a font and a content stream: the cost per page object.
        pages = make_folder(os.path.join(args.work, "pages"), 4, mkpdf, pages=3500, payload=8 * 1024)
        bench_case("4 PDFs of 3,500 pages (about 30 MB each), one folder", [pages], tools, args.runs, out_dir)
    if want("tree"):
        tree = [make_folder(os.path.join(args.work, "tree", f"d{d}"), 2 + d % 3, mkpdf) for d in range(300)]
        bench_case("a tree of 300 folders with 2-4 small PDFs each (time summed over folders)", tree, tools,
                   1, out_dir)
    if want("real") or want("real-each"):
        together, each = real_folders(args.work, mkpdf)
        if together and want("real"):
            bench_case(f"{len(os.listdir(together))} real documents (manuals from /usr/share/doc), one folder",
                       [together], tools, args.runs, out_dir)
        if each and want("real-each"):
            bench_case(f"{len(each)} real documents, each merged with a one-page file (summed over folders)",
                       each, tools, args.runs, out_dir)
    if want("typeset") and shutil.which("gropdf"):
        typeset = typeset_folders(args.work)
        bench_case(f"{len(typeset)} folders of 50 manual pages typeset by groff (summed over folders)", typeset,
                   tools, args.runs, out_dir)
    if want("mixed"):
        mixed = mixed_folders(args.work)
        bench_case(f"{len(mixed)} folders of about 50 documents from six producers (summed over folders)", mixed,
                   tools, args.runs, out_dir)
    if want("labels"):
        labels = one_file_and_a_page(os.path.join(args.work, "labels"), mkpdf, pages=196, labels=3)
        bench_case("196 pages with three label ranges plus a one-page file", [labels], tools, args.runs, out_dir)
    if want("annots"):
        annots = one_file_and_a_page(os.path.join(args.work, "annots"), mkpdf, pages=1, links=32768)
        bench_case("one page with 32,768 link annotations plus a one-page file", [annots], tools, args.runs, out_dir)
    if want("fields"):
        # The same form twice: every field name clashes.
        fields = os.path.join(args.work, "fields")
        if not os.path.isdir(fields):
            os.makedirs(fields)
            generate(mkpdf, os.path.join(fields, "1.pdf"), pages=1, fields=32768)
            shutil.copy(os.path.join(fields, "1.pdf"), os.path.join(fields, "2.pdf"))
        bench_case("a page with 32,768 form fields, merged twice", [fields], tools, args.runs, out_dir)
    if want("many"):
        many = make_folder(os.path.join(args.work, "many"), 5000, mkpdf, pages=1)
        bench_case("5,000 one-page PDFs, one folder", [many], tools, 1, out_dir)
    if want("growth"):
        # Peak memory and CPU per page as a folder grows 1x, 4x, 16x: many small inputs, then a few
        # large ones (about 30 MB each, 16 of them half a gigabyte).
        mine = {name: make for name, make in tools.items() if name.startswith("tolvax")}
        for k in (1, 4, 16):
            folder = make_folder(os.path.join(args.work, f"growth-small-{k}"), 312 * k, mkpdf, pages=1)
            bench_case(f"{312 * k} one-page PDFs ({k}x)", [folder], mine, 1, out_dir)
        for k in (1, 4, 16):
            folder = make_folder(os.path.join(args.work, f"growth-large-{k}"), k, mkpdf, pages=60,
                                 payload=512 * 1024)
            bench_case(f"{k} PDFs of about 30 MB ({k}x)", [folder], mine, 1, out_dir)
    if args.huge:
        huge = one_file_and_a_page(os.path.join(args.work, "huge"), mkpdf, pages=40, payload=25 * 1024 * 1024)
        size = os.path.getsize(os.path.join(huge, "1.pdf")) / 2**20
        # pdfunite takes half a minute per run here and is no yardstick.
        huge_tools = {name: make for name, make in tools.items() if name != "pdfunite"}
        bench_case(f"one input of {size:.0f} MB plus a one-page file", [huge], huge_tools, min(args.runs, 3),
                   out_dir)


if __name__ == "__main__":
    main()
