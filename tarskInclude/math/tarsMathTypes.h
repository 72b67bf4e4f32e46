#pragma once
// Plain value types of the engine's math, as stored in configuration blocks
// and printed by the typed formatter. Their operations live with the math
// library; here only the layouts are fixed.
#include <cstdint>

struct E3DCOLOR
{
  // alpha, red, green, blue from the high byte down
  uint32_t u = 0;
  constexpr E3DCOLOR() = default;
  constexpr explicit E3DCOLOR(uint32_t packed) : u(packed) {}
  constexpr E3DCOLOR(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_ = 255) :
    u((uint32_t(a_) << 24) | (uint32_t(r_) << 16) | (uint32_t(g_) << 8) | uint32_t(b_))
  {}
  constexpr uint8_t a() const { return uint8_t(u >> 24); }
  constexpr uint8_t r() const { return uint8_t(u >> 16); }
  constexpr uint8_t g() const { return uint8_t(u >> 8); }
  constexpr uint8_t b() const { return uint8_t(u); }
  constexpr bool operator==(const E3DCOLOR &) const = default;
};

struct Color3 { float r = 0, g = 0, b = 0; };
struct Color4 { float r = 0, g = 0, b = 0, a = 0; };
struct Point2 { float x = 0, y = 0; };
struct Point3 { float x = 0, y = 0, z = 0; };
struct Point4 { float x = 0, y = 0, z = 0, w = 0; };
struct DPoint3 { double x = 0, y = 0, z = 0; };
struct IPoint2 { int x = 0, y = 0; };
struct IPoint3 { int x = 0, y = 0, z = 0; };
struct IPoint4 { int x = 0, y = 0, z = 0, w = 0; };
// Four rows of three floats: three axes, then the position.
struct TMatrix { float m[4][3] = {}; };
struct FloatBox2 { Point2 lim[2]; };
struct FloatBox3 { Point3 lim[2]; };
struct IntBox2 { IPoint2 lim[2]; };
struct IntBox3 { IPoint3 lim[2]; };

// Rotation quaternion: vector part first, scalar last; Hamilton product.
struct Quat { float x = 0, y = 0, z = 0, w = 1; };
// 3x3 rotation/scale in the column order of TMatrix: m[column][row].
struct Matrix33 { float m[3][3] = {}; };
// 4x4 with row vectors multiplied from the left (p' = p * M): row 3 is the
// translation, column 3 holds the projective w terms.
struct Matrix44 { float m[4][4] = {}; };
struct Matrix44D { double m[4][4] = {}; };
// Minimum then maximum; a box whose minimum exceeds its maximum on any
// axis is empty.
struct Box3 { Point3 lim[2]; };
// Tests read the squared radius; the plain radius is kept beside it.
struct Sphere3
{
  Point3 c;
  float r = 0, r2 = 0;
};

static_assert(sizeof(TMatrix) == 48);
static_assert(sizeof(E3DCOLOR) == 4);
static_assert(sizeof(Quat) == 16 && sizeof(Matrix44) == 64 && sizeof(Matrix44D) == 128);
