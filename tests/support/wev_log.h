// wev, a Wayland client that logs every event reaching its window, started on a compositor's
// display (its client environment); the test reads its log line by line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace quorvel::test {

class WevLog {
public:
    explicit WevLog(std::vector<std::string> clientEnvironment) {
        ChildProcess::Options options;
        options.env = std::move(clientEnvironment);
        options.captureOutput = true;
        wev_ = std::make_unique<ChildProcess>(std::vector<std::string>{"stdbuf", "-oL", "wev"},
                                              options);
    }

    // Finds a line, not matched by an earlier call, that holds every one of `parts`, reading
    // more of the log until `limit`. Events of different objects may come in either order.
    bool waitFor(const std::vector<std::string>& parts, std::chrono::milliseconds limit) {
        auto matches = [&](const std::string& line) {
            for (const std::string& p : parts) {
                if (line.find(p) == std::string::npos) return false;
            }
            return true;
        };
        for (auto& [line, used] : lines_) {
            if (!used && matches(line)) return used = true;
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            std::optional<std::string> line = wev_->readLine(left);
            if (!line) return false;
            log_ += *line + "\n";
            const bool found = matches(*line);
            lines_.emplace_back(*line, found);
            if (found) return true;
        }
        return false;
    }
    const std::string& log() const { return log_; }

private:
    std::unique_ptr<ChildProcess> wev_;
    std::vector<std::pair<std::string, bool>> lines_;  // with whether a call matched it
    std::string log_;
};

}  // namespace quorvel::test
