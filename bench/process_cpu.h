#pragma once
// CPU time a whole process has used so far, from /proc (Linux only): the benchmarks charge work
// to the process that did it, since the machine they run on is shared.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quorvel::bench {

struct ProcessCpu {
    double user = 0;  // seconds
    double sys = 0;
};

inline ProcessCpu processCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start behind its ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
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

}  // namespace quorvel::bench
