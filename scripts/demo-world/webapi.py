#!/usr/bin/env python3
"""The maker's web API for the demo world, on 127.0.0.1 over HTTPS.

Answers what the launcher's session and natives ask, in the forms they
expect: the news page ("/news.html"), the account login ("/login.php", a form post answered in JSON), the
manifest master ("/kavitem/get_version.php", "/kavitem/get_kavp.php": the
MD5 digest and the download address of the manifest, then the file itself
under "/files/"), the CDN configuration ("/launcher/cdn_conf.php") and a
statsd collector on UDP. The password is read from a file and compared in
constant time; neither it nor a token is ever printed. Every request is
printed as one line (method, path, answer) so the demo can show the road.

  webapi.py --port P --statsd-port S --cert C --key K --password-file F
            --manifest M --project NAME --cdn-json J
"""
import argparse
import hashlib
import hmac
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024


def say(text):
    print(text, flush=True)


class Api(BaseHTTPRequestHandler):
    server_version = "demo-webapi"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # our own one-line log below
        pass

    def answer(self, status, body, kind="text/plain"):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        say("webapi: %s %s -> %d" % (self.command, self.path.split("?")[0], status))

    def fields(self):
        query = urllib.parse.urlsplit(self.path).query
        found = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if self.command == "POST":
            length = int(self.headers.get("Content-Length") or 0)
            if length > MAX_BODY:
                return None
            body = self.rfile.read(length).decode("utf-8", "replace")
            # The launcher's JSON sender posts a JSON object of texts.
            if self.headers.get("Content-Type", "").startswith("application/json"):
                try:
                    doc = json.loads(body)
                except ValueError:
                    doc = None
                if isinstance(doc, dict):
                    found.update({str(k): str(v) for k, v in doc.items()})
            else:
                found.update(urllib.parse.parse_qsl(body, keep_blank_values=True))
        return found

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def route(self):
        cfg = self.server.cfg
        path = urllib.parse.urlsplit(self.path).path
        f = self.fields()
        if f is None:
            return self.answer(413, "ERROR")
        if path == "/news.html":
            return self.answer(200, "<html><body>Welcome to the demo world: log in, install, play.</body></html>",
                               "text/html")
        if path == "/login.php":
            return self.login(f)
        if path == "/kavitem/get_version.php":
            if f.get("proj") != cfg.project:
                return self.answer(200, "NOITEM")
            return self.answer(200, cfg.version)
        if path == "/kavitem/get_kavp.php":
            if f.get("proj") != cfg.project:
                return self.answer(200, "NOITEM")
            with open(cfg.manifest, "rb") as m:
                digest = hashlib.md5(m.read()).hexdigest()
            url = "https://127.0.0.1:%d/files/%s.kavp" % (cfg.port, cfg.project)
            return self.answer(200, "%s\n%s\n" % (digest, url))
        if path == "/files/%s.kavp" % cfg.project:
            with open(cfg.manifest, "rb") as m:
                return self.answer(200, m.read(), "application/octet-stream")
        if path == "/launcher/cdn_conf.php":
            with open(cfg.cdn_json, "rb") as j:
                return self.answer(200, j.read(), "application/json")
        return self.answer(404, "NOTFOUND")

    def login(self, f):
        cfg = self.server.cfg
        given = f.get("password", "").encode()
        if f.get("login") == cfg.login and hmac.compare_digest(given, cfg.password):
            token, jwt = secrets.token_hex(16), "jwt-" + secrets.token_hex(16)
            # The demo looks for them in the launcher's log afterwards.
            with open(cfg.tokens_file, "a") as t:
                t.write("%s\n%s\n" % (token, jwt))
            body = {"status": "OK", "login": cfg.login, "nick": "Demo player", "user_id": "1001",
                    "token": token, "jwt": jwt, "token_exp": 4102444800,
                    "tags": "demo", "lang": "en", "country": "ZZ"}
            say("webapi: login of %s accepted" % cfg.login)
        else:
            body = {"status": "LOGINERROR", "msg": "Wrong login or password"}
            say("webapi: login of %s refused" % f.get("login", ""))
        return self.answer(200, json.dumps(body), "application/json")


def statsd(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    while True:
        data, _ = s.recvfrom(65536)
        say("statsd: " + data.decode("utf-8", "replace").strip())


def main():
    p = argparse.ArgumentParser()
    for name in ("--port", "--statsd-port"):
        p.add_argument(name, type=int, required=True)
    for name in ("--cert", "--key", "--password-file", "--manifest", "--project", "--version-file", "--cdn-json", "--tokens-file"):
        p.add_argument(name, required=True)
    p.add_argument("--login", default="demo")
    cfg = p.parse_args()
    with open(cfg.password_file, "rb") as pw:
        cfg.password = pw.read().strip()
    with open(cfg.version_file) as v:
        cfg.version = v.read().strip()
    threading.Thread(target=statsd, args=(cfg.statsd_port,), daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", cfg.port), Api)
    server.daemon_threads = True
    server.cfg = cfg
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cfg.cert, cfg.key)
    server.socket = tls.wrap_socket(server.socket, server_side=True)
    say("webapi: listening on 127.0.0.1:%d" % cfg.port)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
