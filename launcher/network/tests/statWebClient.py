#!/usr/bin/env python3
# The status server tests' real clients on 127.0.0.1.
#   statWebClient.py http URL
#     one line of JSON: status, content type, content length, body (hex)
#   statWebClient.py ws URL ORIGIN FRAMES [CONNECTIONS]
#     ORIGIN "-" sends no Origin header. Each connection sends FRAMES text
#     frames one after the other and prints every answer on its own line;
#     a refused handshake prints "REFUSED" once; no answer within 5 s
#     prints "NO ANSWER", a connection the server closed "CLOSED".
import json
import sys
import threading
import urllib.error
import urllib.request


def http(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            status, headers, body = r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        status, headers, body = e.code, e.headers, e.read()
    print(json.dumps({"status": status, "type": headers.get("Content-Type", ""),
                      "length": headers.get("Content-Length", ""), "body": body.hex()}))


def ws(url, origin, frames, connections):
    import websocket
    lines = []
    lock = threading.Lock()

    def one():
        got = []
        try:
            if origin == "-":
                c = websocket.create_connection(url, timeout=5, suppress_origin=True)
            else:
                c = websocket.create_connection(url, timeout=5, origin=origin)
        except websocket.WebSocketBadStatusException:
            got.append("REFUSED")
        except (ConnectionError, websocket.WebSocketException):
            got.append("REFUSED")
        else:
            try:
                for i in range(frames):
                    c.send("status %d" % i)
                    got.append(c.recv())
            except (websocket.WebSocketTimeoutException, TimeoutError):
                got.append("NO ANSWER")
            except (websocket.WebSocketConnectionClosedException, ConnectionError):
                got.append("CLOSED")
            finally:
                c.close()
        with lock:
            lines.extend(got)

    threads = [threading.Thread(target=one) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for line in lines:
        print(line)


if __name__ == "__main__":
    if sys.argv[1] == "http":
        http(sys.argv[2])
    else:
        ws(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 1)
