// The polynomial sine/cosine and arc tangent kernels. Plain scalar code over
// four lanes; the build never contracts the products into fused
// multiply-adds, so results are the same at compile and run time.
#include <math/tarsVecMath.h>

#include <cmath>

namespace
{
constexpr float HALF_PI_STEP = 1.57079637f;

// r in [-pi/4, pi/4], q the quadrant.
void sincos_reduced(float r, int q, float &sine, float &cosine)
{
  const float r2 = r * r;
  const float s = r + r2 * r * (-0.166666523f + r2 * (0.00833207555f + r2 * -0.000195072702f));
  const float c = 1.0f + r2 * (-0.499999017f + r2 * (0.0416566953f + r2 * -0.00136022491f));
  sine = (q & 1) ? c : s;
  cosine = (q & 1) ? s : c;
  if (q & 2)
    sine = -sine;
  if ((q + 1) & 2)
    cosine = -cosine;
}

// Quadrant index of a float product rounded half away from zero; a product
// outside the int range (a huge or non-finite angle) stands at quadrant 0.
int quadrant(float scaled, float sign_of)
{
  const float v = scaled + std::copysign(0.5f, sign_of);
  return std::fabs(v) < 2147483520.0f ? int(v) : 0;
}
} // namespace

void fast_sincos(float angle, float &sine, float &cosine)
{
  const int q = quadrant(angle * 0.636619747f, angle);
  sincos_reduced(angle - float(q) * HALF_PI_STEP, q, sine, cosine);
}

void fast_sincos4(const float angle[4], float sine[4], float cosine[4])
{
  for (int i = 0; i < 4; ++i)
    fast_sincos(angle[i], sine[i], cosine[i]);
}

void fast_sincos_half4(const float angle[4], float sine[4], float cosine[4])
{
  for (int i = 0; i < 4; ++i)
  {
    const float h = angle[i] * 0.5f;
    const int q = quadrant(angle[i] * 0.318309873f, h);
    sincos_reduced(h - float(q) * HALF_PI_STEP, q, sine[i], cosine[i]);
  }
}

float fast_atan2(float y, float x)
{
  if (std::fabs(x) < vec_len_guard)
  {
    if (y != 0)
      return std::copysign(math_half_pi, y);
    return x < 0 ? math_pi : 0.0f;
  }
  const float ratio = y / x;
  float t = std::fabs(ratio), base = 0;
  if (t >= 2.4142137f)
  {
    t = -1.0f / t;
    base = math_half_pi;
  }
  else if (t >= 0.41421357f)
  {
    t = (t - 1.0f) / (t + 1.0f);
    base = math_pi * 0.25f;
  }
  const float t2 = t * t;
  float a = base + t + t2 * t * (-0.3333295f + t2 * (0.19977711f + t2 * (-0.13877685f + t2 * 0.080537446f)));
  if (ratio < 0)
    a = -a;
  if (x < 0)
    a += std::copysign(math_pi, y);
  return a;
}

void fast_atan2_4(const float y[4], const float x[4], float out[4])
{
  for (int i = 0; i < 4; ++i)
    out[i] = fast_atan2(y[i], x[i]);
}
