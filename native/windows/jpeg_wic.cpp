// JPEG encoding through the Windows Imaging Component. Each batch initialises COM on the
// calling thread (multithreaded apartment) and creates one imaging factory, released at the
// end of the batch; COM is uninitialised only if this batch initialised it.
// windows.h first: the COM headers rely on its declarations.
#include <windows.h>

#include <objidl.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>

#include "jpeg_encoder.h"

namespace quorvel::native {
namespace {

using Microsoft::WRL::ComPtr;

// WICJpegYCrCbSubsampling444: full-resolution chroma.
constexpr BYTE kSubsampling444 = 3;

class WicJpegEncoder final : public JpegEncoder {
public:
    bool beginBatch() override {
        comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory_.GetAddressOf())))) {
            endBatch();
            return false;
        }
        return true;
    }

    void endBatch() noexcept override {
        factory_.Reset();
        if (comInitialised_) CoUninitialize();
        comInitialised_ = false;
    }

    bool encode(const uint8_t* bgra, int w, int h, int stride, int quality, bool noSubsampling,
                ByteBuffer& out) override {
        if (!factory_ || !bgra || w < 1 || h < 1 || stride < w * 4) return false;

        // The imaging component copies the pixels into its own bitmap. The block ends w x 4
        // bytes into its last row, so that is all the memory it is given.
        ComPtr<IWICBitmap> bitmap;
        const UINT bytes =
            static_cast<UINT>(w) * 4 + static_cast<UINT>(stride) * static_cast<UINT>(h - 1);
        if (FAILED(factory_->CreateBitmapFromMemory(
                static_cast<UINT>(w), static_cast<UINT>(h), GUID_WICPixelFormat32bppBGRA,
                static_cast<UINT>(stride), bytes, const_cast<BYTE*>(bgra),
                bitmap.GetAddressOf()))) {
            // Some implementations (Wine) insist on stride x h bytes, which would reach past
            // the end of the frame for a block at its bottom edge: hand them a packed copy.
            const size_t row = static_cast<size_t>(w) * 4;
            packed_.resize(row * static_cast<size_t>(h));
            for (int y = 0; y < h; ++y) {
                std::memcpy(packed_.data() + row * static_cast<size_t>(y),
                            bgra + static_cast<size_t>(stride) * y, row);
            }
            if (FAILED(factory_->CreateBitmapFromMemory(
                    static_cast<UINT>(w), static_cast<UINT>(h), GUID_WICPixelFormat32bppBGRA,
                    static_cast<UINT>(row), static_cast<UINT>(packed_.size()), packed_.data(),
                    bitmap.GetAddressOf()))) {
                return false;
            }
        }
        // JPEG has no alpha: convert to 24-bit BGR, dropping it.
        ComPtr<IWICFormatConverter> converter;
        if (FAILED(factory_->CreateFormatConverter(converter.GetAddressOf())) ||
            FAILED(converter->Initialize(bitmap.Get(), GUID_WICPixelFormat24bppBGR,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom))) {
            return false;
        }

        ComPtr<IStream> stream;
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()))) return false;
        ComPtr<IWICBitmapEncoder> encoder;
        if (FAILED(factory_->CreateEncoder(GUID_ContainerFormatJpeg, nullptr,
                                           encoder.GetAddressOf())) ||
            FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache))) {
            return false;
        }
        ComPtr<IWICBitmapFrameEncode> frame;
        ComPtr<IPropertyBag2> options;
        if (FAILED(encoder->CreateNewFrame(frame.GetAddressOf(), options.GetAddressOf())))
            return false;

        PROPBAG2 option{};
        VARIANT value;
        VariantInit(&value);
        option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        value.vt = VT_R4;
        value.fltVal = static_cast<float>(std::clamp(quality, 1, 100)) / 100.0f;
        if (FAILED(options->Write(1, &option, &value))) return false;
        if (noSubsampling) {
            option.pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
            value.vt = VT_UI1;
            value.bVal = kSubsampling444;
            if (FAILED(options->Write(1, &option, &value))) return false;
        }

        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        if (FAILED(frame->Initialize(options.Get())) ||
            FAILED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))) ||
            FAILED(frame->SetPixelFormat(&format)) ||
            FAILED(frame->WriteSource(converter.Get(), nullptr)) || FAILED(frame->Commit()) ||
            FAILED(encoder->Commit())) {
            return false;
        }

        STATSTG stat{};
        if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
        const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
        HGLOBAL memory = nullptr;
        if (size == 0 || FAILED(GetHGlobalFromStream(stream.Get(), &memory))) return false;
        const void* data = GlobalLock(memory);
        if (!data) return false;
        bool ok = true;
        try {
            out.append(data, size);
        } catch (...) {
            ok = false;
        }
        GlobalUnlock(memory);
        return ok;
    }

private:
    ComPtr<IWICImagingFactory> factory_;
    bool comInitialised_ = false;
    ByteBuffer packed_;  // reused: a steady stream allocates nothing
};

}  // namespace

std::unique_ptr<JpegEncoder> createJpegEncoder() {
    return std::make_unique<WicJpegEncoder>();
}

}  // namespace quorvel::native
