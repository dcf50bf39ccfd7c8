// VideoSink on Media Foundation's sink writer: it picks the container from the file name, its
// H.264 encoder (hardware ones allowed) does the colour conversion and compression.
#include "recorder_backend.h"

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <cstring>
#include <mutex>

using Microsoft::WRL::ComPtr;

namespace quorvel::native {
namespace {

constexpr UINT32 kBitRate = 2'000'000;

// Each call joins the multi-threaded apartment first; the outcome does not matter (a thread
// already in another apartment still reaches the sink writer through COM's marshalling).
void joinApartment() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

// Media Foundation is started once per process and never shut down: a later recording reuses
// it, and shutting it down under a writer still being released elsewhere is not safe.
bool startMediaFoundation() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL)); });
    return started;
}

HRESULT setVideoFormat(IMFMediaType* type, const GUID& subtype, int width, int height, int fps) {
    HRESULT hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, UINT32(width), UINT32(height));
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, UINT32(fps), 1);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    return hr;
}

class MediaFoundationSink final : public VideoSink {
public:
    MediaFoundationSink(ComPtr<IMFSinkWriter> writer, DWORD stream, int width, int height)
        : writer_(std::move(writer)), stream_(stream), width_(width), height_(height) {}

    bool writeFrame(const uint8_t* pixels, int64_t time, int64_t duration) override {
        joinApartment();
        const DWORD bytes = DWORD(width_) * 4 * DWORD(height_);
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(MFCreateMemoryBuffer(bytes, &buffer))) return false;
        BYTE* data = nullptr;
        if (FAILED(buffer->Lock(&data, nullptr, nullptr))) return false;
        std::memcpy(data, pixels, bytes);
        buffer->Unlock();
        if (FAILED(buffer->SetCurrentLength(bytes))) return false;
        ComPtr<IMFSample> sample;
        if (FAILED(MFCreateSample(&sample))) return false;
        if (FAILED(sample->AddBuffer(buffer.Get()))) return false;
        if (FAILED(sample->SetSampleTime(time))) return false;
        if (FAILED(sample->SetSampleDuration(duration))) return false;
        return SUCCEEDED(writer_->WriteSample(stream_, sample.Get()));
    }

    bool finish() override {
        joinApartment();
        const bool ok = SUCCEEDED(writer_->Finalize());
        writer_.Reset();
        return ok;
    }

private:
    ComPtr<IMFSinkWriter> writer_;
    DWORD stream_;
    int width_;
    int height_;
};

}  // namespace

std::unique_ptr<VideoSink> openVideoSink(const std::u16string& path, int width, int height,
                                         int fps) {
    joinApartment();
    if (!startMediaFoundation()) return nullptr;
    std::wstring file(path.begin(), path.end());

    ComPtr<IMFAttributes> attributes;
    if (FAILED(MFCreateAttributes(&attributes, 1))) return nullptr;
    if (FAILED(attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE)))
        return nullptr;
    ComPtr<IMFSinkWriter> writer;
    if (FAILED(MFCreateSinkWriterFromURL(file.c_str(), nullptr, attributes.Get(), &writer)))
        return nullptr;

    ComPtr<IMFMediaType> output;
    if (FAILED(MFCreateMediaType(&output))) return nullptr;
    HRESULT hr = setVideoFormat(output.Get(), MFVideoFormat_H264, width, height, fps);
    if (SUCCEEDED(hr)) hr = output->SetUINT32(MF_MT_AVG_BITRATE, kBitRate);
    DWORD stream = 0;
    if (SUCCEEDED(hr)) hr = writer->AddStream(output.Get(), &stream);
    if (FAILED(hr)) return nullptr;

    ComPtr<IMFMediaType> input;
    if (FAILED(MFCreateMediaType(&input))) return nullptr;
    hr = setVideoFormat(input.Get(), MFVideoFormat_RGB32, width, height, fps);
    // Top-down rows: a positive stride of width x 4.
    if (SUCCEEDED(hr)) hr = input->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(width * 4));
    if (SUCCEEDED(hr)) hr = writer->SetInputMediaType(stream, input.Get(), nullptr);
    if (SUCCEEDED(hr)) hr = writer->BeginWriting();
    if (FAILED(hr)) return nullptr;
    return std::make_unique<MediaFoundationSink>(std::move(writer), stream, width, height);
}

}  // namespace quorvel::native
