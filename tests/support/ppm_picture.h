// A picture read from a binary PPM (what grim writes with -t ppm), for tests that look at a
// compositor's screen.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    // Mean of each channel over a rectangle.
    std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
        std::array<double, 3> sum{};
        long count = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
                const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
                for (int c = 0; c < 3; ++c) sum[c] += p[c];
                ++count;
            }
        for (double& v : sum) v = count ? v / double(count) : 0;
        return sum;
    }
    // The pixel at (x, y) as 0xRRGGBB; 0 outside the picture.
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

inline std::optional<Picture> readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Picture p;
    if (!(in >> magic >> p.width >> p.height >> maxValue) || magic != "P6" || maxValue != 255)
        return std::nullopt;
    in.get();
    p.rgb.resize(size_t(p.width) * p.height * 3);
    if (!in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size())))
        return std::nullopt;
    return p;
}

}  // namespace quorvel::test
