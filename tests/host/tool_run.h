// Running the built mksetup from host tests, and the small file helpers those tests share.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct ToolRun {
    int code = -1;  // exit code, 128 + signal, or -1 for a run killed as hung
    std::string out;
    std::string err;
    long peak_kib = 0;  // the run's peak resident memory
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new, empty folder /tmp/PREFIX-XXXXXX of this test's own; an empty path when none can be made.
inline std::filesystem::path make_test_folder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Removes FOLDER with all it holds, after giving back the owner's rights a test took from what is in it
// (links are left as they are, so nothing outside is touched).
inline void remove_test_folder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    for (auto& p : fs::recursive_directory_iterator(folder, ignored))
        fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    fs::remove_all(folder, ignored);
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The user an unprivileged run takes (nobody), and the program that drops root's rights for it.
constexpr int kUnprivilegedId = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

struct RunOptions {
    int hang_seconds = 60;     // a run still alive after this long (none when 0) is killed as hung
    bool unprivileged = false; // run as kUnprivilegedId when the tests run as root
    std::function<void(pid_t)> before_start;  // called with the run's process id before the program starts
};

// Runs mksetup with ARGS, its output going to files in OUTPUT_DIR.
inline ToolRun run_mksetup(const std::vector<std::string>& args, const std::filesystem::path& output_dir,
                           const RunOptions& options) {
    std::filesystem::path out_path = output_dir / "stdout.txt", err_path = output_dir / "stderr.txt";
    int gate[2];
    if (pipe(gate) != 0)
        return ToolRun();
    pid_t pid = fork();
    if (pid == 0) {
        close(gate[1]);
        char go;
        while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
        }
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> command;
        if (options.unprivileged && geteuid() == 0)
            command = {kSetpriv, "--reuid=" + std::to_string(kUnprivilegedId),
                       "--regid=" + std::to_string(kUnprivilegedId), "--clear-groups"};
        command.push_back(ORDAVIN_MKSETUP);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(gate[0]);
    if (options.before_start)
        options.before_start(pid);
    close(gate[1]);
    ToolRun run;
    int status = 0;
    struct rusage usage = {};
    time_t start = time(nullptr);
    for (;;) {
        pid_t done = wait4(pid, &status, options.hang_seconds > 0 ? WNOHANG : 0, &usage);
        if (done == pid)
            break;
        if (time(nullptr) - start > options.hang_seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.out = read_file(out_path);
            run.err = read_file(err_path);
            return run;
        }
        usleep(2000);
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peak_kib = usage.ru_maxrss;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

inline ToolRun run_mksetup(const std::vector<std::string>& args, const std::filesystem::path& output_dir,
                           int hang_seconds = 60) {
    RunOptions options;
    options.hang_seconds = hang_seconds;
    return run_mksetup(args, output_dir, options);
}

// Why runs cannot drop root's rights here ("" when they can, or when the tests do not run as root): then a
// test about permissions has nothing to test, as root reads and writes everything.
inline std::string unprivileged_runs_missing(const std::filesystem::path& scratch) {
    if (geteuid() != 0)
        return "";
    if (access(kSetpriv, X_OK) != 0)
        return std::string("running as root and ") + kSetpriv + " (util-linux) is missing to drop the rights";
    RunOptions options;
    options.unprivileged = true;
    if (run_mksetup({"--help"}, scratch, options).code != 0)
        return std::string("running as root and ") + ORDAVIN_MKSETUP + " cannot be run by user " +
               std::to_string(kUnprivilegedId) + " (a folder on its path is closed to other users)";
    return "";
}

// A Windows program as far as a setup stub must be one: an MZ header whose e_lfanew points at the "PE\0\0"
// signature, zero bytes up to SIZE.
inline std::string pe_stub(size_t size = 512) {
    std::string stub(size, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[0x3C] = 0x40;
    stub.replace(0x40, 4, std::string("PE\0\0", 4));
    return stub;
}

// Every path below ROOT (relative, '/' separated), folders marked with a trailing '/'.
inline std::vector<std::string> listing(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored); it != std::filesystem::recursive_directory_iterator();
         it.increment(ignored)) {
        std::string rel = std::filesystem::relative(it->path(), root).generic_string();
        paths.push_back(it->is_directory() ? rel + "/" : rel);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}
