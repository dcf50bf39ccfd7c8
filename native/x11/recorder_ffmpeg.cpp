// VideoSink on FFmpeg's libraries: libswscale turns the blue-green-red frames into yuv420p,
// libavcodec encodes H.264 (libx264, else another H.264 encoder the build has), libavformat
// writes a fragmented MP4 with one fragment per frame. Each frame is on disk once written, so a
// process that dies or a disk that fills up leaves a file that plays up to its last whole
// fragment; finish() adds the index at the end.
#include "recorder_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <string>

namespace quorvel::native {
namespace {

// 100-ns units: the time stamps are kept exactly as the caller gives them.
constexpr AVRational kTimeBase{1, 10'000'000};
constexpr int64_t kBitRate = 2'000'000;

std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return {};  // a lone surrogate names no file
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

const AVCodec* h264Encoder() {
    for (const char* name : {"libx264", "libopenh264"})
        if (const AVCodec* codec = avcodec_find_encoder_by_name(name)) return codec;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

class FfmpegSink final : public VideoSink {
public:
    ~FfmpegSink() override { release(); }

    bool open(const std::string& path, int width, int height, int fps) {
        width_ = width;
        height_ = height;
        if (avformat_alloc_output_context2(&format_, nullptr, nullptr, path.c_str()) < 0 ||
            !format_)
            return false;
        const AVCodec* codec = h264Encoder();
        if (!codec) return false;
        stream_ = avformat_new_stream(format_, nullptr);
        codecContext_ = avcodec_alloc_context3(codec);
        if (!stream_ || !codecContext_) return false;

        codecContext_->width = width;
        codecContext_->height = height;
        codecContext_->pix_fmt = AV_PIX_FMT_YUV420P;
        codecContext_->time_base = kTimeBase;
        codecContext_->framerate = AVRational{fps, 1};
        codecContext_->sample_aspect_ratio = AVRational{1, 1};
        codecContext_->bit_rate = kBitRate;
        codecContext_->gop_size = fps * 2;
        codecContext_->max_b_frames = 0;
        codecContext_->field_order = AV_FIELD_PROGRESSIVE;
        // One encoding thread: a recording runs beside the session, which needs the other cores.
        codecContext_->thread_count = 1;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            codecContext_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* codecOptions = nullptr;
        if (std::string(codec->name) == "libx264") {
            // No look-ahead: every frame leaves the encoder at once, so what was handed over is
            // in the file even when the recording ends abruptly.
            av_dict_set(&codecOptions, "preset", "veryfast", 0);
            av_dict_set(&codecOptions, "tune", "zerolatency", 0);
        }
        const int opened = avcodec_open2(codecContext_, codec, &codecOptions);
        av_dict_free(&codecOptions);
        if (opened < 0) return false;
        if (avcodec_parameters_from_context(stream_->codecpar, codecContext_) < 0) return false;
        stream_->time_base = kTimeBase;
        stream_->avg_frame_rate = AVRational{fps, 1};

        scaler_ = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!scaler_ || !frame_ || !packet_) return false;
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_, 0) < 0) return false;

        if (avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
        path_ = path;
        AVDictionary* muxOptions = nullptr;
        av_dict_set(&muxOptions, "movflags", "frag_every_frame+empty_moov+default_base_moof", 0);
        const int header = avformat_write_header(format_, &muxOptions);
        av_dict_free(&muxOptions);
        if (header < 0) return false;
        headerWritten_ = true;
        return true;
    }

    bool writeFrame(const uint8_t* pixels, int64_t time, int64_t duration) override {
        if (failed_) return false;
        if (av_frame_make_writable(frame_) < 0) return fail();
        const uint8_t* src[4] = {pixels, nullptr, nullptr, nullptr};
        const int srcStride[4] = {width_ * 4, 0, 0, 0};
        sws_scale(scaler_, src, srcStride, 0, height_, frame_->data, frame_->linesize);
        frame_->pts = time;
        frameDuration_ = duration;
        if (avcodec_send_frame(codecContext_, frame_) < 0) return fail();
        if (!drain(false)) return fail();
        // The frame's fragment goes to the file now rather than when the I/O buffer fills.
        avio_flush(format_->pb);
        if (format_->pb->error < 0) return fail();
        return true;
    }

    bool finish() override {
        if (!headerWritten_) return false;
        bool ok = !failed_;
        if (ok) ok = avcodec_send_frame(codecContext_, nullptr) >= 0 && drain(true);
        // The index is written even after a failed frame: what reached the file stays playable.
        ok = av_write_trailer(format_) >= 0 && ok;
        headerWritten_ = false;
        avio_flush(format_->pb);
        ok = ok && format_->pb->error >= 0;
        ok = avio_closep(&format_->pb) >= 0 && ok;
        return ok;
    }

    void discardFile() {
        release();
        if (!path_.empty()) std::remove(path_.c_str());
    }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    bool drain(bool flushing) {
        for (;;) {
            const int got = avcodec_receive_packet(codecContext_, packet_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return !flushing || got == AVERROR_EOF;
            if (got < 0) return false;
            packet_->stream_index = stream_->index;
            // The muxer writes each frame's fragment before the next frame exists, so it needs
            // the duration now; a later frame's own fragment start keeps wall-clock gaps.
            if (packet_->duration <= 0) packet_->duration = frameDuration_;
            av_packet_rescale_ts(packet_, codecContext_->time_base, stream_->time_base);
            const int written = av_interleaved_write_frame(format_, packet_);
            av_packet_unref(packet_);
            if (written < 0) return false;
        }
    }

    void release() {
        if (format_ && format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
        avcodec_free_context(&codecContext_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
    }

    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;  // owned by format_
    AVCodecContext* codecContext_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    int64_t frameDuration_ = 0;
    bool headerWritten_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<VideoSink> openVideoSink(const std::u16string& path, int width, int height,
                                         int fps) {
    const std::string file = toUtf8(path);
    if (file.empty()) return nullptr;
    av_log_set_level(AV_LOG_ERROR);
    auto sink = std::make_unique<FfmpegSink>();
    if (!sink->open(file, width, height, fps)) {
        sink->discardFile();
        return nullptr;
    }
    return sink;
}

}  // namespace quorvel::native
