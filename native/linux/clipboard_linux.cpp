// The clipboard family on Linux: X11 selections on an X11 session; on a Wayland session the
// compositor's data-control protocol where offered (it sees every copy, text included, whatever
// window has the focus), and otherwise nothing (the X11 backend steps aside and says so; the app
// uses its own clipboard).
#include <png.h>

#include "clipboard_backend.h"
#include "linux/clipboard_backends.h"
#include "linux/display_server.h"

namespace quorvel::native::clip {

namespace {

bool dataControl() {
    return displayServer() == DisplayServer::wayland && wlr::available();
}

}  // namespace

bool pngToPixels(const uint8_t* data, size_t size, Pixels& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    if (image.width == 0 || image.height == 0 || image.width > uint32_t(kMaxSide) ||
        image.height > uint32_t(kMaxSide)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    out.bgra.resize(size_t(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = int32_t(image.width);
    out.height = int32_t(image.height);
    return true;
}

std::vector<uint8_t> pixelsToPng(const uint8_t* bgra, int32_t width, int32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, bgra, 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra, 0, nullptr)) return {};
    out.resize(size);
    return out;
}

bool bmpToPixels(const std::vector<uint8_t>& bmp, Pixels& out) {
    return bmp.size() > 14 && bmp[0] == 'B' && bmp[1] == 'M' &&
           dibToPixels(bmp.data() + 14, bmp.size() - 14, out);
}

uint32_t sequence() {
    return dataControl() ? wlr::sequence() : x11::sequence();
}
bool hasImage() {
    return dataControl() ? wlr::hasImage() : x11::hasImage();
}
bool readImage(Pixels& out) {
    return dataControl() ? wlr::readImage(out) : x11::readImage(out);
}
bool setImage(const uint8_t* bgra, int32_t width, int32_t height) {
    return dataControl() ? wlr::setImage(bgra, width, height) : x11::setImage(bgra, width, height);
}

// On X11 the app's own clipboard reads and writes text at any time.
bool textSupported() {
    return dataControl();
}
bool readText(std::u16string& out) {
    return dataControl() && wlr::readText(out);
}
bool setText(const std::u16string& text) {
    return dataControl() && wlr::setText(text);
}

}  // namespace quorvel::native::clip
