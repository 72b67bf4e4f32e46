#!/usr/bin/env python3
"""A python3-libtorrent seeder of the demo game on 127.0.0.1: seeds the
manifest (a torrent libtorrent reads) from the folder that holds the game's
files under the manifest's torrent name, announcing to the demo tracker.
DHT, local discovery and port mapping are off.
  seeder.py <manifest.kavp> <data folder> <tracker announce url> <listen port>"""
import sys
import time

import libtorrent as lt

manifest, data, tracker, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s = lt.session({"listen_interfaces": "127.0.0.1:%d" % port, "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "allow_multiple_connections_per_ip": True,
                "alert_mask": 0})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(manifest)
p.save_path = data
p.trackers = [tracker]
h = s.add_torrent(p)
for _ in range(3000):
    if h.status().is_seeding:
        break
    time.sleep(0.01)
print("seeder: seeding %s on 127.0.0.1:%d (%s)" % (p.ti.info_hash(), s.listen_port(),
      "complete" if h.status().is_seeding else "NOT complete"), flush=True)
while True:
    time.sleep(1)
