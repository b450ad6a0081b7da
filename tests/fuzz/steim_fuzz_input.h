// The input layout of the Steim fuzz targets: an 8-byte head, then the data area.
//   bytes 0-1  record length (big-endian)      bytes 2-3  data offset (big-endian)
//   bytes 4-5  sample count (big-endian)       byte 6     bit 0: big-endian words
//   byte 7     sample area: 0 the full 16384, otherwise (byte * 64) values
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace kel::fuzz {

class SteimInput {
public:
    static constexpr size_t kHead = 8;
    static constexpr size_t kGuard = 16;

    SteimInput(const uint8_t* data, size_t size) : valid_(size >= kHead) {
        if (!valid_) {
            return;
        }
        recordLength_ = data[0] << 8 | data[1];
        dataOffset_ = data[2] << 8 | data[3];
        nsamples_ = data[4] << 8 | data[5];
        bigEndian_ = (data[6] & 1) != 0;
        capacity_ = data[7] == 0 ? 16384 : static_cast<size_t>(data[7]) * 64;
        // Heap copies of exactly the given size, so that any access past them is caught;
        // the sample area is followed by guard values that must stay untouched.
        area_.assign(data + kHead, data + size);
        original_ = area_;
        samples_.assign(capacity_ + kGuard, kGuardValue);
    }

    bool valid() const { return valid_; }
    std::span<uint8_t> area() { return area_; }
    int64_t recordLength() const { return recordLength_; }
    int dataOffset() const { return dataOffset_; }
    int nsamples() const { return nsamples_; }
    bool bigEndian() const { return bigEndian_; }
    std::span<float> samples() { return std::span(samples_).first(capacity_); }

    // Aborts when the decoder wrote past its sample area, or claims success for more
    // samples than the area holds.
    void Check(bool ok) const {
        for (size_t i = capacity_; i < samples_.size(); ++i) {
            if (samples_[i] != kGuardValue) {
                std::abort();
            }
        }
        if (ok && static_cast<size_t>(nsamples_) > capacity_) {
            std::abort();
        }
    }

    // Aborts unless reference(area, samples), run on a fresh copy of the input, leaves what
    // the decoder under test left: result ok, every sample and guard value, and the data
    // area with its words converted in place.
    template <class Reference> void CompareWith(bool ok, Reference reference) const {
        std::vector<uint8_t> area = original_;
        std::vector<float> samples(capacity_ + kGuard, kGuardValue);
        const bool referenceOk = reference(std::span(area), std::span(samples).first(capacity_));
        if (referenceOk != ok || samples != samples_ || area != area_) {
            std::abort();
        }
    }

private:
    static constexpr float kGuardValue = 12345.0f;
    bool valid_;
    int64_t recordLength_ = 0;
    int dataOffset_ = 0;
    int nsamples_ = 0;
    bool bigEndian_ = false;
    size_t capacity_ = 0;
    std::vector<uint8_t> area_;
    std::vector<uint8_t> original_;
    std::vector<float> samples_;
};

} // namespace kel::fuzz
