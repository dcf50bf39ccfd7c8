// The Windows clipboard: the sequence number, and images as CF_DIB.
//
// The clipboard owner is a message-only window of its own thread ("quorvel-clip"), made on the
// first rs_clip_set_image and kept for the process's life; the thread only pumps messages.
#include <windows.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "clipboard_backend.h"

namespace quorvel::native::clip {

namespace {

HWND ownerWindow() {
    static HWND window = [] {
        std::promise<HWND> made;
        std::future<HWND> result = made.get_future();
        try {
            std::thread([&made] {
                HWND w = CreateWindowExW(0, L"STATIC", L"QuorvelClipboardOwner", 0, 0, 0, 0, 0,
                                         HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
                made.set_value(w);
                if (!w) return;
                MSG msg;
                while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }).detach();
        } catch (...) {
            return static_cast<HWND>(nullptr);
        }
        return result.get();
    }();
    return window;
}

// Closes the clipboard when it goes out of scope.
struct OpenClipboardScope {
    bool open;
    explicit OpenClipboardScope(HWND owner) : open(OpenClipboard(owner) != 0) {}
    ~OpenClipboardScope() {
        if (open) CloseClipboard();
    }
};

struct GlobalLock {
    HGLOBAL handle;
    void* data;
    explicit GlobalLock(HGLOBAL h) : handle(h), data(h ? ::GlobalLock(h) : nullptr) {}
    ~GlobalLock() {
        if (data) ::GlobalUnlock(handle);
    }
};

}  // namespace

uint32_t sequence() {
    return GetClipboardSequenceNumber();
}

bool hasImage() {
    return IsClipboardFormatAvailable(CF_DIB) != 0;
}

bool readImage(Pixels& out) {
    if (!IsClipboardFormatAvailable(CF_DIB)) return false;
    OpenClipboardScope clipboard(nullptr);
    if (!clipboard.open) return false;
    HANDLE handle = GetClipboardData(CF_DIB);
    if (!handle) return false;
    GlobalLock lock(static_cast<HGLOBAL>(handle));
    if (!lock.data) return false;
    const SIZE_T size = GlobalSize(static_cast<HGLOBAL>(handle));
    return dibToPixels(static_cast<const uint8_t*>(lock.data), size_t(size), out);
}

bool setImage(const uint8_t* bgra, int32_t width, int32_t height) {
    const std::vector<uint8_t> dib = pixelsToDib(bgra, width, height);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    if (!block) return false;
    {
        GlobalLock lock(block);
        if (!lock.data) {
            GlobalFree(block);
            return false;
        }
        std::memcpy(lock.data, dib.data(), dib.size());
    }
    HWND owner = ownerWindow();
    if (!owner) {
        GlobalFree(block);
        return false;
    }
    OpenClipboardScope clipboard(owner);
    if (!clipboard.open) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_DIB, block)) {
        GlobalFree(block);
        return false;
    }
    return true;  // the clipboard owns the block now
}

// The app's own clipboard reads and writes text on Windows at any time.
bool textSupported() {
    return false;
}
bool readText(std::u16string&) {
    return false;
}
bool setText(const std::u16string&) {
    return false;
}

}  // namespace quorvel::native::clip
