// What FFmpeg's ffprobe reads back from a recording: the video stream's codec, size, pixel
// format, decoded frame count and the file's duration. Shared by the recorder tests.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace quorvel::testing {

struct ProbedVideo {
    std::string codec;
    std::string pixelFormat;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0;
};

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// None when ffprobe cannot read a video stream from the file.
inline std::optional<ProbedVideo> probeVideo(const std::string& path) {
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration "
        "-of default=noprint_wrappers=1 " +
        shellQuoted(path) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::map<std::string, std::string> values;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto eq = text.find('=');
        if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    const int status = pclose(pipe);
    if (status != 0 || values["codec_name"].empty()) return std::nullopt;
    ProbedVideo video;
    video.codec = values["codec_name"];
    video.pixelFormat = values["pix_fmt"];
    video.width = std::atoi(values["width"].c_str());
    video.height = std::atoi(values["height"].c_str());
    video.frames = std::atoi(values["nb_read_frames"].c_str());
    video.duration = std::atof(values["duration"].c_str());
    return video;
}

}  // namespace quorvel::testing
