// The per-second speed window: a bounded list of samples, newest first.
#include <kav/kavdSpeedWindow.h>

// Keeps the newest samples up to a fixed limit and gives means and maxima over the latest of them.
// A capacity below 1 becomes 1, so push() has a sample to drop when the window is full. Without
// samples the results are zero.
KavdSpeedWindow::KavdSpeedWindow(int32_t capacity) : limit(capacity < 1 ? 1 : capacity) {}

void KavdSpeedWindow::push(uint64_t p2p, uint64_t http)
{
  if (samples.size() >= size_t(limit))
    samples.pop_back();
  samples.push_front(KavdSpeedSample{p2p, http});
}

KavdSpeedSample KavdSpeedWindow::average(size_t n) const
{
  const size_t count = span(n);
  if (count == 0)
    return {};
  KavdSpeedSample sum;
  for (size_t i = 0; i < count; ++i)
  {
    sum.p2p += samples[i].p2p;
    sum.http += samples[i].http;
  }
  return KavdSpeedSample{sum.p2p / count, sum.http / count};
}

KavdSpeedSample KavdSpeedWindow::maxByHttp(size_t n) const
{
  const size_t count = span(n);
  if (count == 0)
    return {};
  size_t best = 0;
  // Starting from the newest sample and replacing it only by a strictly greater one lets the
  // newest win a tie.
  for (size_t i = 1; i < count; ++i)
    if (samples[i].http > samples[best].http)
      best = i;
  return samples[best];
}

KavdSpeedSample KavdSpeedWindow::maxByP2p(size_t n) const
{
  const size_t count = span(n);
  if (count == 0)
    return {};
  size_t best = 0;
  for (size_t i = 1; i < count; ++i)
    if (samples[i].p2p > samples[best].p2p)
      best = i;
  return samples[best];
}
