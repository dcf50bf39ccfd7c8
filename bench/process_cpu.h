#pragma once
// CPU time a process, or each of its threads, has used so far, and the machine's load, from
// /proc (Linux only): the benchmarks charge work to the process or thread that did it, since the
// machine they run on is shared.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::bench {

struct ProcessCpu {
    double user = 0;  // seconds
    double sys = 0;
    double total() const { return user + sys; }
};

// The CPU of one stat file (/proc/<pid>/stat or /proc/<pid>/task/<tid>/stat); `name`, when
// given, receives the command or thread name. None when the file cannot be read.
inline std::optional<ProcessCpu> statCpu(const std::filesystem::path& statFile,
                                         std::string* name = nullptr) {
    std::ifstream stat(statFile);
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start behind its ")".
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    ProcessCpu c;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) c.user = std::stod(field) / tick;
        if (i == 15) c.sys = std::stod(field) / tick;
    }
    return c;
}

inline ProcessCpu processCpu(pid_t pid) {
    return statCpu("/proc/" + std::to_string(pid) + "/stat").value_or(ProcessCpu{});
}

struct ThreadCpu {
    pid_t tid = 0;
    std::string name;
    double seconds = 0;  // time on a CPU so far
};

// A thread's time on a CPU as the scheduler counts it (schedstat, nanoseconds). The tick counts
// of stat charge a whole tick to whichever thread runs when the tick comes, and a thread woken
// by a periodic timer often runs just then: a mostly idle thread is over-charged there.
inline std::optional<double> schedCpu(const std::filesystem::path& schedstatFile) {
    std::ifstream file(schedstatFile);
    unsigned long long ns = 0;
    if (!(file >> ns)) return std::nullopt;
    return static_cast<double>(ns) / 1e9;
}

// Every thread `pid` has now (threads that ended are gone from the list).
inline std::vector<ThreadCpu> threadsCpu(pid_t pid) {
    std::vector<ThreadCpu> out;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadCpu t;
        const std::optional<ProcessCpu> cpu = statCpu(entry.path() / "stat", &t.name);
        if (!cpu) continue;  // the thread ended meanwhile
        t.tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        t.seconds = schedCpu(entry.path() / "schedstat").value_or(cpu->total());
        out.push_back(std::move(t));
    }
    return out;
}

// The one-minute load average, printed next to every measurement.
inline double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

}  // namespace quorvel::bench
