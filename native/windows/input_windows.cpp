// Input injection with SendInput.
//
// Thread: the app's main thread only (see rs_input.h); the held-input record below is plain.
#include <windows.h>

#include <array>
#include <cstdint>

#include "input_backend.h"

#ifndef MAPVK_VK_TO_VSC_EX
#define MAPVK_VK_TO_VSC_EX 4
#endif

namespace quorvel::native::input {
namespace {

// Keys that are always sent with the extended-key flag, whatever the scan-code table says.
constexpr int kExtendedVks[] = {3,  33, 34, 35, 36, 37,  38,  39,  40, 44,
                                45, 46, 91, 92, 93, 111, 144, 163, 165};

// What Full Control left pressed; released when it ends, since every later release would be
// refused by the mode gate.
std::array<bool, 256> g_heldKeys{};
std::array<bool, 3> g_heldButtons{};

bool extendedVk(int vk) {
    for (int e : kExtendedVks)
        if (e == vk) return true;
    return false;
}

// round(a * b / c) in 64 bits, for c > 0.
int64_t mulDivRounded(int64_t a, int64_t b, int64_t c) {
    const int64_t p = a * b;
    return p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
}

void send(INPUT* inputs, UINT count) {
    SendInput(count, inputs, sizeof(INPUT));
}

DWORD buttonFlag(Button b, bool down) {
    switch (b) {
        case Button::left:
            return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        case Button::right:
            return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case Button::middle:
            return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    }
    return 0;
}

}  // namespace

bool moveTo(int32_t x, int32_t y) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width > 1 && height > 1) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = static_cast<LONG>(mulDivRounded(int64_t{x} - left, 65535, width - 1));
        in.mi.dy = static_cast<LONG>(mulDivRounded(int64_t{y} - top, 65535, height - 1));
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
        send(&in, 1);
    }
    POINT p{};
    if (GetCursorPos(&p) && p.x == x && p.y == y) return true;
    // Covers a move the system did not carry out (for example a clipped cursor).
    return SetCursorPos(x, y) != FALSE;
}

bool button(Button b, bool down) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = buttonFlag(b, down);
    send(&in, 1);
    g_heldButtons[static_cast<std::size_t>(b)] = down;
    return true;
}

bool wheel(int32_t delta) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = static_cast<DWORD>(delta);
    send(&in, 1);
    return true;
}

bool key(int32_t vk, bool down) {
    const UINT mapped = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC_EX);
    const bool extended = ((mapped >> 8) & 0xFF) == 0xE0 || extendedVk(vk);
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    // vk and scan code together, without the scan-code flag, so the system acts on vk.
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(mapped & 0xFF);
    in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    send(&in, 1);
    g_heldKeys[static_cast<uint32_t>(vk) % 256] = down;
    return true;
}

bool text(const uint16_t* units, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        if (units[i] == 10) {
            // A line feed is the Enter key; everything else, a carriage return included, is a
            // Unicode character. Surrogate halves go as two consecutive units.
            in[0].ki.wVk = in[1].ki.wVk = VK_RETURN;
            in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        } else {
            in[0].ki.wScan = in[1].ki.wScan = units[i];
            in[0].ki.dwFlags = KEYEVENTF_UNICODE;
            in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        }
        send(in, 2);
    }
    return true;
}

void modeChanged(bool fullControl) {
    if (fullControl) return;
    for (std::size_t vk = 0; vk < g_heldKeys.size(); ++vk)
        if (g_heldKeys[vk]) key(static_cast<int32_t>(vk), false);
    const Button buttons[] = {Button::left, Button::right, Button::middle};
    for (Button b : buttons)
        if (g_heldButtons[static_cast<std::size_t>(b)]) button(b, false);
}

}  // namespace quorvel::native::input
