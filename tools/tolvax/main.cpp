// tolvax -merge PATTERN -o OUTPUT: merges the PDF files a pattern matches
// into one PDF. Exit codes: 0 merged, 1 nothing written, 2 bad command line.
// A failure ends the standard error with one failure line
// (rules/MergeFailure.h) after the readable messages, a merge with the lines
// that report what it did (rules/MergeReport.h).
#include "AtomicOutput.h"
#include "CommandLine.h"
#include "InputPattern.h"
#include "InputPrefetcher.h"
#include "OutputCheck.h"
#include "PdfMerger.h"
#include "PooledFileSource.h"
#include "WriteBehindSink.h"
#include "rules/MergeFailure.h"
#include "rules/MergeReport.h"

#include <qpdf/QPDF.hh>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <algorithm>
#include <iostream>
#include <system_error>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitMerged = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Warn(const std::string& what, const std::string& text)
{
    std::cerr << "tolvax: warning: " << what << ": " << text << '\n';
}

void Fail(const std::string& what, const std::string& text)
{
    std::cerr << "tolvax: error: " << what << ": " << text << '\n';
}

// The last thing written before a failed run exits.
int Failed(std::string_view code, const std::string& file, const std::string& message)
{
    std::cerr << FormatMergeFailure({std::string(code), file, message}) << std::endl;
    return kExitFailed;
}

// The errno value a failed write carried, 0 when it carried none.
int WriteErrno(const std::exception& e)
{
    const auto* failed = dynamic_cast<const std::system_error*>(&e);
    if (!failed || (failed->code().category() != std::generic_category() &&
                    failed->code().category() != std::system_category()))
        return 0;
    return failed->code().value();
}

// Inputs are reopened while the merged file is written; keep well inside
// the descriptor limit, however low it is set.
void FitFilePoolToLimit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return;
    const rlim_t spare = rl.rlim_cur > 24 ? (rl.rlim_cur - 16) / 2 : 1;
    PooledFileSource::SetPoolLimit(static_cast<size_t>(std::min<rlim_t>(spare, 64)));
}

off_t TotalSize(const std::vector<std::string>& paths)
{
    off_t total = 0;
    struct stat st;
    for (const std::string& path : paths)
        if (stat(path.c_str(), &st) == 0)
            total += st.st_size;
    return total;
}

// Up to kFewInputs inputs are few: read ahead when not large (OpenAhead),
// and kept until exit up to a budget (CopiedInputs).
constexpr size_t kFewInputs = 64;
constexpr off_t kLargeInputs = 16 << 20;

// QPDFWriter gathers each stream's data in a buffer that grows by doubling
// before writing it. With glibc's defaults, every buffer of more than a few
// MB is a fresh mapping whose pages fault in one by one and are unmapped
// again, which took half the time of merging large files. Taken from the heap
// and kept there, the same pages serve stream after stream; the peak memory
// stays the same.
void TuneMalloc()
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Whether the next input is read on a second thread while one is copied.
// That overlap shortens a merge of a few documents of moderate size (the 8
// manuals: 71 instead of 90 ms). For many inputs, or large ones, it cost CPU
// and saved no time: the main thread freed what the reading thread had
// allocated, in a heap of the other thread's or in one heap both contended
// for (4,992 one-page files: 470 against 280 ms of CPU, 48 against 39 MiB;
// 4 files of 3,500 pages: 513 against 449 ms, the same time waited).
bool OpenAhead(const std::vector<std::string>& inputs)
{
    return inputs.size() <= kFewInputs && TotalSize(inputs) < kLargeInputs;
}

// Whether /proc/self/exe starts this same program again. Started through the
// dynamic loader (ld.so tolvax ...), it is the loader, which would take the
// first argument for the program to run. The program headers the kernel or the
// loader mapped for this program are compared with those of /proc/self/exe.
bool ProcExeIsThisProgram()
{
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const unsigned long phnum = getauxval(AT_PHNUM);
    if (!phdr || phnum == 0)
        return false;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ElfW(Ehdr) header;
    std::vector<ElfW(Phdr)> onDisk(phnum);
    const size_t tableSize = phnum * sizeof(ElfW(Phdr));
    const bool same = pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
                      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_phnum == phnum &&
                      header.e_phentsize == sizeof(ElfW(Phdr)) &&
                      pread(fd, onDisk.data(), tableSize, off_t(header.e_phoff)) == ssize_t(tableSize) &&
                      std::memcmp(onDisk.data(), phdr, tableSize) == 0;
    ::close(fd);
    return same;
}

// The parsed objects of a large merge take many small allocations from a
// growing heap, and faulting its pages in one by one took a quarter of the
// time of merging real documents. glibc backs its heap with transparent huge
// pages when a tunable says so, but reads tunables at start-up only: a large
// merge starts this same program again with it set. If that fails, the merge
// goes on as it is.
// The same start sets a larger per-thread cache of freed blocks: the objects
// the reading thread parses are freed by the copying one, and each such free
// otherwise takes the reading thread's heap lock, the two threads waking each
// other thousands of times (a quarter of the time of merging four large
// files; the peak grew by 1 to 3 MB).
void RestartWithHugePages(const std::vector<std::string>& inputs, char** argv)
{
    constexpr char kHugeHeap[] = "glibc.malloc.hugetlb=1:glibc.malloc.tcache_count=16000";
    constexpr off_t kLargeMerge = 1 << 20;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb"))
        return;
    if (TotalSize(inputs) < kLargeMerge)
        return;
    if (!ProcExeIsThisProgram())
        return;
    const std::string value = tunables && *tunables ? std::string(tunables) + ":" + kHugeHeap : kHugeHeap;
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    std::fflush(nullptr);
    execv("/proc/self/exe", argv);
    unsetenv("GLIBC_TUNABLES");
    if (tunables)
        setenv("GLIBC_TUNABLES", tunables, 1);
}

// Freeing an input's parsed objects once it is copied, one allocation at a
// time, took a tenth of the time of merging two documents full of small
// objects. When there are only a few inputs, they are kept instead, up to a
// budget, and go with the process at exit. Many inputs are freed: kept, they
// doubled the page faults and the peak memory and ran no faster.
class CopiedInputs {
public:
    explicit CopiedInputs(size_t inputs)
        : m_budget(inputs <= kFewInputs ? kKeptBytes : 0)
    {
    }

    // `size`: the input file's, taken before copying closed it.
    void Done(OpenedInput& input, qpdf_offset_t size)
    {
        if (size > m_budget - m_kept)
            return; // freed by the caller
        m_kept += size;
        m_pdfs.push_back(std::move(input.pdf));
    }

private:
    static constexpr qpdf_offset_t kKeptBytes = 8 << 20;
    const qpdf_offset_t m_budget;
    qpdf_offset_t m_kept = 0;
    std::vector<std::unique_ptr<QPDF>> m_pdfs;
};

int Merge(const CommandLine& cl, char** argv)
{
    FitFilePoolToLimit();
    ExpandedInputs expanded = ExpandInputs(cl.patterns, cl.output);
    for (const std::string& w : expanded.warnings)
        Warn("input", w);
    const std::vector<std::string>& files = expanded.files;
    if (files.empty()) {
        Fail("input", "no PDF file to merge, nothing written");
        return Failed(MergeFailureCode::kNoInput, cl.patterns.empty() ? std::string() : cl.patterns.front(),
                      "no PDF file to merge, nothing written");
    }
    RestartWithHugePages(files, argv);
    TuneMalloc();

    std::unique_ptr<AtomicOutput> output;
    try {
        output = std::make_unique<AtomicOutput>(cl.output);
    } catch (const OutputError& e) {
        Fail(cl.output, e.what());
        return Failed(OutputFailureCode(e.error, MergeFailureCode::kOutputUnwritable), e.file, e.cause);
    }

    // Every input is read even after one failed, so that one run names every
    // bad file; after the first failure the rest are only checked.
    PdfMerger merger(cl.bookmarks);
    CopiedInputs copied(files.size());
    size_t bad = 0;
    std::optional<MergeFailure> firstBad;
    InputPrefetcher inputs(files, OpenAhead(files) ? 2 : 0);
    for (size_t i = 0; i < files.size(); ++i) {
        InputPrefetcher::Item item = inputs.Next();
        try {
            if (!item.input)
                throw InputProblem(item.problemCode, item.problem);
            if (bad == 0) {
                const qpdf_offset_t size = item.input->source->Size();
                for (const std::string& w : merger.Append(*item.input))
                    Warn(item.path, w);
                copied.Done(*item.input, size);
            }
        } catch (const InputProblem& e) {
            Fail(item.path, e.what());
            if (!firstBad)
                firstBad = MergeFailure{std::string(e.code), item.path, e.what()};
            ++bad;
        }
    }
    if (bad > 0) {
        Fail(cl.output, std::to_string(bad) + " input file(s) cannot be merged, nothing written");
        return Failed(firstBad->code, firstBad->file, firstBad->message);
    }

    try {
        {
            // Gone before the check, which reuses its buffer's memory.
            WriteBehindSink sink(output->Fd());
            merger.Write(sink);
            sink.ThrowIfFailed();
        }
        ExpectedOutput expected{merger.PageCount(), merger.Bookmarks() ? merger.InputCount() : 0};
        std::unique_ptr<QPDF> readBack; // freed by the exit below, not object by object
        if (auto problem = CheckOutput(output->Fd(), cl.output, expected, &readBack)) {
            Fail(cl.output, "the merged file failed its check, nothing written: " + *problem);
            return Failed(MergeFailureCode::kCheckFailed, cl.output,
                          "the merged file failed its check, nothing written: " + *problem);
        }
        output->Commit();
        std::cerr << FormatMergeReport(merger.Report());
        // Leave without freeing the merged document (and the kept inputs)
        // object by object, which takes a noticeable share of a large merge.
        std::cerr.flush();
        std::fflush(nullptr);
        _exit(kExitMerged);
    } catch (const OutputError& e) {
        Fail(cl.output, std::string(e.what()) + ", nothing written");
        return Failed(OutputFailureCode(e.error, MergeFailureCode::kOutputUnwritable), e.file,
                      e.cause + ", nothing written");
    } catch (const std::exception& e) {
        Fail(cl.output, std::string(e.what()) + ", nothing written");
        return Failed(OutputFailureCode(WriteErrno(e), MergeFailureCode::kWriteFailed), cl.output,
                      std::string(e.what()) + ", nothing written");
    }
    return kExitMerged;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine cl = ParseCommandLine(args);
    switch (cl.action) {
    case CommandLine::Action::Help:
        std::cout << UsageText();
        return kExitMerged;
    case CommandLine::Action::Version:
        std::cout << "tolvax " << TOLVAX_VERSION << " (libqpdf " << QPDF::QPDFVersion() << ")\n";
        return kExitMerged;
    case CommandLine::Action::Usage:
        std::cerr << "tolvax: " << cl.problem << '\n' << UsageText();
        std::cerr << FormatMergeFailure({std::string(MergeFailureCode::kUsage), std::string(), cl.problem})
                  << std::endl;
        return kExitUsage;
    case CommandLine::Action::Merge:
        break;
    }
    return Merge(cl, argv);
}
