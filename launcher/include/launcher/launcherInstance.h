#pragma once
// One launcher per data folder, as the platform keeps one instance of an
// application: the first start holds a lock on its data folder
// and listens for later starts; a later start over the same folder hands
// its command line to the first (which shows its window) and ends.
#include <kav/kavPath.h>

#include <functional>
#include <string>
#include <vector>

enum class InstanceClaim
{
  // This start holds the lock (or the folder cannot hold one: then it runs
  // unguarded, as it did before, and says so in the log).
  First,
  // Another launcher holds it and took this start's request.
  HandedOver,
};

// A lock on the folder (flock on the folder itself, not inherited by
// started programs) and, for the first, a listener taking later starts'
// requests on its own thread: each request is logged (secrets hidden) and
// `on_request` is run on the main thread. A later start waits up to
// `wait_ms` for a first that is still starting to listen.
InstanceClaim claim_launcher_instance(const KavPath &folder, const std::vector<std::string> &args,
  std::function<void()> on_request, int wait_ms = 5000);
// Stops the listener and lets go of the lock (before a restart starts the
// next launcher, and at exit). Nothing when none is held.
void release_launcher_instance();
// The crash handler's form (async-signal-safe: descriptors closed, nothing
// joined), before it starts the new instance.
void drop_launcher_instance_lock();
