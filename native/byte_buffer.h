// A grow-only byte array for the frame path: capacity is kept across frames, so a steady
// stream of frames of one size allocates nothing after the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel::native {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() noexcept { return data_.get(); }
    const uint8_t* data() const noexcept { return data_.get(); }
    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    void clear() noexcept { size_ = 0; }

    // Makes room for at least `n` bytes. Bytes past size() are unspecified unless the
    // buffer was grown with zero fill. Throws std::bad_alloc.
    void reserve(size_t n) {
        if (n <= capacity_) return;
        size_t grown = capacity_ + capacity_ / 2;
        size_t cap = n > grown ? n : grown;
        std::unique_ptr<uint8_t[]> fresh(new uint8_t[cap]);
        if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_);
        data_ = std::move(fresh);
        capacity_ = cap;
    }

    // Sets the size; new bytes are left uninitialised (they are about to be overwritten).
    void resize(size_t n) {
        reserve(n);
        size_ = n;
    }

    // Grows the size to at least `n`, zero-filling only the bytes that were never part of
    // the buffer's contents before. Never shrinks.
    void growZeroed(size_t n) {
        if (n <= size_) return;
        reserve(n);
        std::memset(data_.get() + size_, 0, n - size_);
        size_ = n;
    }

    void append(const void* src, size_t n) {
        reserve(size_ + n);
        std::memcpy(data_.get() + size_, src, n);
        size_ += n;
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace quorvel::native
