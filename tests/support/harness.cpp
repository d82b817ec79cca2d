/*
 * Runs the program under test as a child process whose output goes to files beside the scratch
 * folder, and gathers those files and the exit status when it ends. Each run passes through start,
 * which launches the child, and normally through finish, which waits and reads. start_tool and
 * wait_tool expose the two halves, run_tool joins them, and run_answering puts a pipe on standard
 * input and watches the output for a prompt. Windows and POSIX have their own versions of these
 * functions. Runs side by side in one Scratch need different stream names, and finish must get the
 * name start was given.
 */
#include "harness.h"

#include "os/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/console.h"
#include "app/version.h"

const std::string kBanner = "Mendrite version " MENDRITE_VERSION " - Copyright (C) 2026 the Mendrite developers\n";

namespace {
// Must stay above kUsage and kSelfUsage, which are built from it at start-up: within one source
// file such objects are initialized in the order of their definitions.
const std::string kUsageBody =
    "[<GRF-File>]\n"
    "\tChange sprites in the GRF file to the new ones from the SPT file.\n"
    "\tIf the GRF file is not specified, Mendrite will modify the one\n"
    "\twhich the SPT file was generated from.\n\n"
    "Options:\n"
    "\t-h  Show this help\n"
    "\t-l  Only show which sprites the SPT file contains, don't integrate them\n"
    "\t-y  Answer 'y' to all questions\n\n"
    "Mendrite is free software from the Mendrite developers.\n"
    "It keeps a backup of the first original of every GRF file it changes.\n";
}  // namespace
const std::string kUsage = "\nUsage:\n    Mendrite [options] <SPT-File> " + kUsageBody;
const std::string kSelfUsage = "\nUsage:\n    Mendrite [options] " + kUsageBody;

namespace fs = std::filesystem;

std::string short_read(int wanted, int got) {
    return "Error while reading, wanted " + std::to_string(wanted) + ", got " + std::to_string(got) + ": end of file";
}

#ifdef _WIN32
std::string system_text(unsigned long error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, which is why the address of the pointer is passed under a cast and LocalFree must
    // follow.
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Copied before the buffer is freed. If the call fails, the pointer is still null and n is 0,
    // which gives an empty string.
    std::wstring wide(text ? text : L"", n);
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    return from_wide(wide);
}

std::string missing_file_text() { return system_text(ERROR_FILE_NOT_FOUND); }
#else
std::string missing_file_text() { return std::strerror(ENOENT); }
#endif

namespace {

// A file that is missing or still empty reads as an empty string, so run_answering can poll with
// this before the program has printed anything.
std::string slurp(const std::string& path) {
    std::ifstream in(native_path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#ifdef _WIN32
// The environment block for CreateProcessW: NAME=value strings, each ended by a NUL.
std::wstring environment(const std::vector<std::string>& extra) {
    std::wstring block;
    // The strings lie one after another and an empty one ends them, so the loop steps by length
    // plus one until it meets a NUL. POSIXLY_CORRECT is left out because it changes how getopt
    // parses options; a test that wants it passes it in `extra`.
    wchar_t* strings = ::GetEnvironmentStringsW();
    for (const wchar_t* e = strings; *e; e += std::wcslen(e) + 1)
        if (std::wcsncmp(e, L"POSIXLY_CORRECT=", 16) != 0) block.append(e).push_back(L'\0');
    ::FreeEnvironmentStringsW(strings);
    for (const auto& e : extra) block.append(to_wide(e)).push_back(L'\0');
    // This further NUL is the empty string that ends the block.
    block.push_back(L'\0');
    return block;
}

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& arg) {
    // An empty argument needs quotes, or it would vanish from the command line. Backslashes alone
    // need none, since the parser treats them specially only before a quote.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote they are
        // doubled and one more escapes the quote, so one backslash and a quote become three
        // backslashes and a quote; before other characters they stay as they are.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled too, or the last would escape the closing quote and run
    // this argument into the next.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE inheritable(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // The child can use the handle only because `sa` marks it inheritable. Sharing for reading and
    // writing lets slurp open the output file while the child still writes to it.
    return ::CreateFileW(to_wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &sa, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Owns the process handle from start until finish closes it; the thread handle is closed already
// in start.
struct Started {
    HANDLE process;
};

// Removes a folder with everything in it, given in the \\?\ form, so that folders deeper
// than MAX_PATH go too, and read-only files left by an earlier run. False if it stays.
bool remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    // A folder that cannot be searched counts as removed only if its attributes cannot be read
    // either, as when it was never there.
    if (search == INVALID_HANDLE_VALUE) return ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The result can be ignored: whatever stays below keeps this folder from being empty,
            // so RemoveDirectoryW fails at the end and reports it.
            remove_tree(path);
        } else {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return ::RemoveDirectoryW(folder.c_str()) != 0;
}

Started start(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options, HANDLE input) {
    std::string command = quoted(options.executable);
    for (const auto& a : args) command += " " + quoted(a);
    // Wide throughout, so that names outside the ANSI code page reach the program whole.
    std::wstring wide_command = to_wide(command);
    std::wstring block = environment(options.env);
    const std::wstring executable = to_wide(options.executable);
    const std::wstring folder = to_wide(at.dir);
    HANDLE out = inheritable(at.io + "/stdout" + options.streams, true);
    HANDLE err = inheritable(at.io + "/stderr" + options.streams, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles set below are ignored.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // Under Wine a start can fail for a moment while other tests start programs too.
    BOOL ok = FALSE;
    DWORD error = 0;
    // At most 20 attempts with 19 pauses of 50 ms, so a start that keeps failing gives up after
    // about a second.
    for (int attempt = 0; !ok && attempt < 20; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // CreateProcessW may write into the command line, so it gets the string's own buffer. The
        // TRUE passes the inheritable handles on, and the flag says that the environment block is
        // wide.
        ok = ::CreateProcessW(executable.c_str(), wide_command.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, block.data(), folder.c_str(), &si, &pi);
        if (!ok) error = ::GetLastError();
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    // Thrown only after both output handles are closed, so a failed start does not keep the files
    // open.
    if (!ok) throw std::runtime_error("cannot start " + options.executable + ": error " + std::to_string(error));
    ::CloseHandle(pi.hThread);
    return {pi.hProcess};
}

RunResult finish(const Scratch& at, Started started, const std::string& streams = "") {
    ::WaitForSingleObject(started.process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.process, &code);
    ::CloseHandle(started.process);
    RunResult result;
    result.out = slurp(at.io + "/stdout" + streams);
    result.err = slurp(at.io + "/stderr" + streams);
    // A crash code turns negative here: an access violation, 0xC0000005, becomes -1073741819.
    result.status = static_cast<int>(code);
    return result;
}
#else
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "POSIXLY_CORRECT=", 16) != 0) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers borrow from `strings`, which must outlive them and not change in the meantime. The
// null at the end is what execve needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts the program with its standard streams set up; returns its pid.
pid_t start(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options, int stdin_fd) {
    // execve searches no PATH and runs after the chdir, so a relative executable would be looked
    // up from the scratch folder.
    std::vector<std::string> argv_strings{options.executable};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment(options.env);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    std::string out_path = options.stdout_path.empty() ? at.io + "/stdout" + options.streams : options.stdout_path;
    std::string err_path = at.io + "/stderr" + options.streams;
    std::fflush(nullptr);
    pid_t pid = fork();
    // The child must never return into the test. Any step that fails ends it with _exit(127),
    // which skips the test program's exit handlers, and the test sees status 127.
    if (pid == 0) {
        // Opened before the folder, the user and the limits change, so a relative stdout_path
        // counts from the test's own folder and a run as another user needs no right to create
        // these files.
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::chdir(at.dir.c_str()) != 0) _exit(127);
        // Groups go first, then the group ID, then the user ID, because giving up root takes away
        // the right to change the other two. With no groups given, the child keeps those of the
        // test.
        if (!options.groups.empty()) {
            std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
            if (::setgroups(groups.size(), groups.data()) != 0) _exit(127);
        }
        if (options.gid >= 0 && ::setgid(static_cast<gid_t>(options.gid)) != 0) _exit(127);
        if (options.uid >= 0 && ::setuid(static_cast<uid_t>(options.uid)) != 0) _exit(127);
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across execve, so a write past the limit fails with
            // EFBIG instead of killing the program.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        // With the read end closed, nobody can read this pipe, and a write to it raises SIGPIPE or
        // fails with EPIPE. The collected file was created already and stays empty.
        if (options.output_to_closed_pipe) {
            int ends[2];
            if (::pipe(ends) != 0) _exit(127);
            ::close(ends[0]);
            ::close(out);
            out = ends[1];
        }
        ::dup2(stdin_fd, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Must follow the dup2 calls, which would open these descriptors again.
        for (int fd : options.closed) ::close(fd);
        // Set last, so that the preparation above does not run under the limit; the new program
        // does from its start.
        if (options.memory_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.memory_limit);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

RunResult finish(const Scratch& at, pid_t pid, const std::string& streams = "") {
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    result.out = slurp(at.io + "/stdout" + streams);
    result.err = slurp(at.io + "/stderr" + streams);
    // Follows the shell's convention: a program killed by SIGSEGV, signal 11, gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

#endif

}  // namespace

void expect_fatal(const Scratch& at, const std::function<void()>& body, const std::string& message) {
    const std::string path = at.path("fatal.out");
    // The body runs in a death-test child, so redirecting its stdout leaves the test's own alone.
    // A body that returns without a Failure makes the check fail, as the child then does not exit
    // by itself. The empty pattern accepts whatever the child writes to standard error.
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
            try {
                body();
            } catch (const Failure& failure) {
                // std::exit flushes stdout into the file, which the parent reads afterwards; _exit
                // would lose the buffered message.
                std::exit(report_failure(failure));
            }
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_EQ(str(read_file(path)), message);
}

RunOptions fault_options(const std::string& executable, const std::string& shim, const std::string& fault,
                         const std::string& report) {
    // Works through the environment alone, so a caller may set other fields afterwards, but should
    // add to `env`, since assigning it anew drops the shim.
    RunOptions options;
    options.executable = executable;
    // A sanitized program would refuse a library loaded ahead of its runtime.
    options.env = {"LD_PRELOAD=" + shim, "MENDRITE_FAULT=" + fault, "MENDRITE_FAULT_REPORT=" + report,
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
}

Scratch::Scratch() {
    // googletest returns null when no test is running, so a Scratch must be made inside a test or
    // its fixture.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would make nested folders:
    // All/Merge.Writes/3 becomes All_Merge.Writes_3.
    std::replace(name.begin(), name.end(), '/', '_');
    dir = std::string(SCRATCH_ROOT) + "/" + name;
    // Kept outside `dir`, so that the stream files do not turn up in list().
    io = dir + ".io";
#ifdef _WIN32
    std::string whole = "\\\\?\\" + dir;
    std::replace(whole.begin(), whole.end(), '/', '\\');
    // A console host of the last run may still be closing in the folder, which keeps it.
    for (int attempt = 0; !remove_tree(to_wide(whole)); ++attempt) {
        // Reached after 100 pauses of 50 ms, about five seconds.
        if (attempt == 100) throw std::runtime_error("cannot remove " + dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#else
    fs::remove_all(native_path(dir));
#endif
    fs::remove_all(native_path(io));
    fs::create_directories(native_path(dir));
    fs::create_directories(native_path(io));
}

std::vector<std::string> Scratch::list() const {
    std::vector<std::string> names;
    // Looks at one level only, and folders are listed beside files; names_below goes deeper.
    for (const auto& entry : fs::directory_iterator(native_path(dir))) names.push_back(utf8_of(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
Running start_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options) {
    Running running;
    HANDLE in = INVALID_HANDLE_VALUE;
    if (options.input_pipe) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE write_end;
        // The write end is then made not inheritable. If the child held a copy of it, its input
        // would never end, even after wait_tool closes this one.
        if (!::CreatePipe(&in, &write_end, &sa, 0)) throw std::runtime_error("pipe");
        ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
        running.input = write_end;
    } else {
        std::string input_path = at.io + "/stdin" + options.streams;
        write_file(input_path, bytes_of(options.input));
        in = inheritable(input_path, false);
    }
    Started started = start(at, args, options, in);
    ::CloseHandle(in);
    running.process = started.process;
    running.streams = options.streams;
    return running;
}

// Call it once for each Running, since it uses up the handles. The input is closed before the
// wait, because a program that reads to the end of its input would otherwise never finish.
RunResult wait_tool(const Scratch& at, const Running& running) {
    if (running.input) ::CloseHandle(static_cast<HANDLE>(running.input));
    return finish(at, Started{static_cast<HANDLE>(running.process)}, running.streams);
}

RunResult run_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options) {
    return wait_tool(at, start_tool(at, args, options));
}

RunResult run_answering(const Scratch& at, const std::vector<std::string>& args, const std::string& prompt,
                        const std::function<void()>& meanwhile, const std::string& answer, const RunOptions& options) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end, write_end;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) throw std::runtime_error("pipe");
    ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    Started started = start(at, args, options, read_end);
    ::CloseHandle(read_end);
    // After 20 seconds without the prompt the run goes on all the same: `meanwhile` is called and
    // the answer sent, and the caller sees the outcome in the result.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(at.io + "/stdout").find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    meanwhile();
    DWORD written = 0;
    ::WriteFile(write_end, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
    ::CloseHandle(write_end);
    return finish(at, started);
}
#else
Running start_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options) {
    std::string input_path = at.io + "/stdin" + options.streams;
    // The input is written in full before the program starts, so it meets the end of the file
    // right after the last byte, or at once if `input` is empty.
    write_file(input_path, bytes_of(options.input));
    int in = ::open(input_path.c_str(), O_RDONLY);
    pid_t pid = start(at, args, options, in);
    ::close(in);
    Running running;
    running.pid = pid;
    running.streams = options.streams;
    return running;
}

RunResult wait_tool(const Scratch& at, const Running& running) { return finish(at, running.pid, running.streams); }

RunResult run_tool(const Scratch& at, const std::vector<std::string>& args, const RunOptions& options) {
    return wait_tool(at, start_tool(at, args, options));
}

RunResult run_answering(const Scratch& at, const std::vector<std::string>& args, const std::string& prompt,
                        const std::function<void()>& meanwhile, const std::string& answer, const RunOptions& options) {
    int pipe_fds[2];
    // The child's copy of the write end closes at execve, so the input ends when the test closes
    // its own. The read end survives as descriptor 0, because dup2 does not copy the close-on-exec
    // flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = start(at, args, options, pipe_fds[0]);
    ::close(pipe_fds[0]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(at.io + "/stdout").find(prompt) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        int status;
        // With WNOHANG the call returns 0 while the program runs and its pid once it has ended.
        // That also reaps it, so the result is built here and finish, which would wait again, is
        // not called.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(pipe_fds[1]);
            ADD_FAILURE() << "the program ended before asking " << prompt;
            RunResult result;
            result.out = slurp(at.io + "/stdout");
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    meanwhile();
    // A pipe may take fewer bytes than offered, so the count is compared too. Closing the pipe
    // afterwards ends the input behind the answer.
    if (::write(pipe_fds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        ADD_FAILURE() << "could not answer";
    ::close(pipe_fds[1]);
    return finish(at, pid);
}
#endif

unsigned mode_of(const std::string& path) {
    struct stat st;
    // The mask leaves at most 07777, so no real mode equals the all-ones result; a regular file's
    // 0100644 becomes 0644. stat follows a symbolic link to its target.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}
