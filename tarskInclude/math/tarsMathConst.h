#pragma once
// Read-only constants of the vector math. All are constant-initialised, so
// they hold their values from program load on, before any code runs.
#include <math/tarsMathTypes.h>

#include <bit>
#include <cstdint>

// NaN bit patterns: quiet and signalling, float and double.
inline constexpr uint32_t float_qnan_bits = 0xffffffffu;
inline constexpr uint32_t float_snan_bits = 0xffbfffffu;
inline constexpr uint64_t double_qnan_bits = 0xffffffffffffffffull;
inline constexpr uint64_t double_snan_bits = 0xfff7ffffffffffffull;
inline constexpr float float_qnan = std::bit_cast<float>(float_qnan_bits);
inline constexpr double double_qnan = std::bit_cast<double>(double_qnan_bits);

inline constexpr Matrix33 matrix33_identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
inline constexpr Matrix33 matrix33_zero = {};
inline constexpr TMatrix tmatrix_identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
inline constexpr TMatrix tmatrix_zero = {};
inline constexpr Matrix44 matrix44_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline constexpr Matrix44 matrix44_zero = {};
inline constexpr Matrix44D matrix44d_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
inline constexpr Matrix44D matrix44d_zero = {};
inline constexpr Box3 box3_unit = {{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}};

inline constexpr Point2 point2_zero = {0, 0};
inline constexpr Point2 point2_one = {1, 1};
inline constexpr Point3 point3_zero = {0, 0, 0};
inline constexpr Point3 point3_one = {1, 1, 1};
inline constexpr Point4 point4_zero = {0, 0, 0, 0};
inline constexpr Point4 point4_one = {1, 1, 1, 1};
inline constexpr IPoint4 ipoint4_one = {1, 1, 1, 1};
struct alignas(16) ZeroBlock16 { uint8_t bytes[16] = {}; };
inline constexpr ZeroBlock16 zero_block16 = {};

inline constexpr float math_pi = 3.14159265358979323846f;
inline constexpr float math_half_pi = 1.57079632679489661923f;
inline constexpr float math_two_pi = 6.28318530717958647692f;
// Vectors not longer than this normalise to zero.
inline constexpr float vec_len_guard = 4e-19f;
