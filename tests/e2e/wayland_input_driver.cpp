// Pointer and keyboard of a headless Wayland compositor for the end-to-end test: the wlroots
// virtual pointer and keyboard (through the native library's injection exports), kept for the
// driver's whole life so the seat keeps its devices and clients keep their pointer and keyboard.
//
// Usage: wayland_input_driver FIFO. Reads one command per line from FIFO and answers "ok" or
// "fail" on standard output:
//   move X Y | click X Y | key VK (press and release) | down VK | up VK | text UTF-8...
// The compositor comes from the environment (WAYLAND_DISPLAY, XDG_RUNTIME_DIR).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "rs_input.h"

namespace {

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        ++i;
        for (; extra > 0 && i < s.size(); --extra, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool handle(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "move" || verb == "click" || verb == "press" || verb == "release") {
        int x = 0, y = 0;
        if (!(in >> x >> y)) return false;
        if (!rs_input_move_mouse(x, y)) return false;
        if (verb == "move") return true;
        // press and release: the left button held for a drag.
        if (verb == "press") return rs_input_mouse_button(0, 1) != 0;
        if (verb == "release") return rs_input_mouse_button(0, 0) != 0;
        return rs_input_mouse_button(0, 1) && rs_input_mouse_button(0, 0);
    }
    if (verb == "key") {
        int vk = 0;
        if (!(in >> vk)) return false;
        return rs_input_key(vk, 1) && rs_input_key(vk, 0);
    }
    if (verb == "down" || verb == "up") {
        int vk = 0;
        if (!(in >> vk)) return false;
        return rs_input_key(vk, verb == "down") != 0;
    }
    if (verb == "text") {
        std::string text;
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        const std::u16string units = utf16(text);
        return rs_input_text(reinterpret_cast<const uint16_t*>(units.data()),
                             static_cast<int32_t>(units.size())) != 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wayland_input_driver FIFO\n";
        return 2;
    }
    rs_input_set_mode(2);  // clicks and keys are injected only in Full Control
    // Creates the devices at once, so clients have them before the first real command.
    rs_input_move_mouse(1, 1);
    std::ifstream commands(argv[1]);
    std::string line;
    while (std::getline(commands, line)) {
        const bool ok = handle(line);
        if (!ok) std::cerr << "failed: " << line << std::endl;
        std::cout << (ok ? "ok" : "fail") << std::endl;
    }
    return 0;
}
