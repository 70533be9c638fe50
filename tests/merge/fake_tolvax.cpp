// A stand-in for the merge program in tests. It takes the real command line,
//     tolvax -merge FOLDER/*.pdf -o OUTPUT
// and behaves as told by "fake.conf" beside itself and then by "fake.conf" in
// FOLDER (later lines win), one key=value per line:
//     delay_ms=N   run for N ms before finishing (default 0)
//     gate=NAME    then run until the file FOLDER/NAME exists, so a test ends
//                  the tool when it chooses
//     write=0|1    write the output at the end (default 1)
//     partial=1    write a partial output at once, before the delay, in place
//     exit=N       exit code (default 0)
//     stderr=TEXT  write TEXT to standard error at once ("\n" in it ends a line)
//     stderr_bytes=N  then write N more bytes ('x') to standard error
//     stderr_end=TEXT  then a line break, TEXT and a line break
// Like the real program, a complete output replaces the path atomically (a new
// file renamed over it) and the output itself is never an input; so with
// write=0 an output that was there before stays as it was.
// Every run appends "OUTPUT\n" to FOLDER/fake.runs and writes its pid into
// FOLDER/fake.pid, so tests can count runs and look for leftover processes.
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {
using Config = std::map<std::string, std::string>;

void ReadConfig(const std::string& path, Config& config)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            config[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

long Number(const Config& config, const char* key, long fallback)
{
    const auto it = config.find(key);
    return it == config.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

void AppendLine(const std::string& path, const std::string& line)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// The output lists the matched inputs, so tests can see how the pattern expanded.
bool WriteOutput(const std::string& output, const std::string& pattern, bool complete)
{
    std::string text = "FAKE-MERGE\n";
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i)
            if (found.gl_pathv[i] != output)
                text += std::string(found.gl_pathv[i]) + "\n";
    globfree(&found);
    if (!complete) {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << text;
        return static_cast<bool>(out);
    }
    text += "END\n";
    const std::string temporary = output + ".fake-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return false;
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
void WriteErrorOutput(const Config& config)
{
    const auto it = config.find("stderr");
    const std::string given = it == config.end() ? std::string() : it->second;
    std::string text;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] == '\\' && i + 1 < given.size() && given[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += given[i];
        }
    }
    text.append(static_cast<std::size_t>(Number(config, "stderr_bytes", 0)), 'x');
    // stderr_end: written after the filler bytes, as a failing tool's last line.
    if (const auto end = config.find("stderr_end"); end != config.end())
        text += "\n" + end->second + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(2, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-merge") != 0 || std::strcmp(argv[3], "-o") != 0)
        return 64;
    const std::string pattern = argv[2];
    const std::string output = argv[4];
    const std::string folder = FolderOf(pattern);

    Config config;
    ReadConfig(FolderOf(argv[0]) + "/fake.conf", config);
    ReadConfig(folder + "/fake.conf", config);

    AppendLine(folder + "/fake.runs", output);
    {
        std::ofstream pid(folder + "/fake.pid", std::ios::trunc);
        pid << getpid() << "\n";
    }
    WriteErrorOutput(config);
    if (Number(config, "partial", 0))
        WriteOutput(output, pattern, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(Number(config, "delay_ms", 0)));
    if (const auto gate = config.find("gate"); gate != config.end())
        while (access((folder + "/" + gate->second).c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Number(config, "write", 1))
        WriteOutput(output, pattern, true);
    return static_cast<int>(Number(config, "exit", 0));
}
