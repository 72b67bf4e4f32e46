#pragma once
// KavdDiskIo: the session-wide disk subsystem of the downloader's
// BitTorrent session (libtorrent's `disk_interface`). Every torrent is
// served from its project's storage state (`LtStorageState`), found in the
// registry by info-hash when the engine sets the torrent up; reads, writes
// and hashes run on a small pool of our own threads with positioned file
// I/O, never through memory-mapped files.
//
// Order: the jobs of one piece run one after another in the order they
// came, so a piece's hash sees its writes; storage-wide jobs (file check,
// release, stop) run once every job queued before them, on any thread, is
// done. Queued write bytes are capped by `max_queued_disk_bytes`; a peer
// told to wait hears `on_disk` once the queue has drained to half of it.
// Move, rename, delete and file priorities do nothing on disk.
//
// A torrent the registry does not know, or whose layout its state refuses,
// gets a storage whose every job fails (EBADF), so the engine reports a
// file error for it and writes nothing.
#include <kav/kavdEvents.h>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <memory>

// The constructor to put into `lt::session_params::disk_io_constructor`.
// `threads` (at least 1) is the size of the pool.
lt::disk_io_constructor_type kavd_disk_io_constructor(std::shared_ptr<KavdTorrentRegistry> registry,
  int threads = 4);
