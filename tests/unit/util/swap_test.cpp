/*
 * Checks the in-place byte reversal of 16-, 32- and 64-bit elements. SwapBytes copies a byte
 * pattern into one element, runs the array function on it and copies the bytes out again, so the
 * expected patterns hold on hosts of either byte order.
 */
#include "util/swap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kel {
namespace {

// Reverses the bytes of one element of type T built from bytes, via the array function.
template <typename T, typename Swap>
std::array<uint8_t, sizeof(T)> SwapBytes(const std::array<uint8_t, sizeof(T)>& bytes, Swap swap) {
    T value[1];
    std::memcpy(value, bytes.data(), sizeof(T));
    // The array functions return the position just past the last element converted, so one element
    // gives value + 1.
    EXPECT_EQ(swap(value, 1), value + 1);
    std::array<uint8_t, sizeof(T)> out{};
    std::memcpy(out.data(), value, sizeof(T));
    return out;
}

TEST(SwapArray, ReversesTheBytesOfEveryElement) {
    EXPECT_EQ((SwapBytes<uint16_t>({0x01, 0x02}, util_swap16_array)),
              (std::array<uint8_t, 2>{0x02, 0x01}));
    EXPECT_EQ((SwapBytes<uint32_t>({0x01, 0x02, 0x03, 0x04}, util_swap32_array)),
              (std::array<uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(
        (SwapBytes<uint64_t>({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, util_swap64_array)),
        (std::array<uint8_t, 8>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
}

TEST(SwapArray, ConvertsEachElementOfALongerArray) {
    // The count passed below is in elements, not bytes: 3 covers all twelve bytes.
    uint32_t values[] = {0x01020304, 0xA0B0C0D0, 0};
    EXPECT_EQ(util_swap32_array(values, 3), values + 3);
    EXPECT_EQ(values[0], 0x04030201u);
    EXPECT_EQ(values[1], 0xD0C0B0A0u);
    EXPECT_EQ(values[2], 0u);
    EXPECT_EQ(util_swap32(0x01020304), 0x04030201u);
    EXPECT_EQ(util_swap16(0x0102), 0x0201);
}

} // namespace
} // namespace kel
