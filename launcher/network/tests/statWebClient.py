#!/usr/bin/env python3
# The status server tests' real clients on 127.0.0.1.
#   statWebClient.py http URL [HOST]
#     one line of JSON: status, content type, content length, body (hex)
#   statWebClient.py ws URL ORIGIN FRAMES [CONNECTIONS [HOST]]
#     ORIGIN "-" sends no Origin header. Each connection sends FRAMES text
#     frames one after the other and prints every answer on its own line;
#     a handshake answered with another status prints "STATUS <code>", one
#     closed without an answer "REFUSED", each once; no answer within 5 s
#     prints "NO ANSWER", a connection the server closed "CLOSED".
# HOST, when given, is sent as the Host header instead of the URL's.
import json
import sys
import threading
import urllib.error
import urllib.request


def http(url, host=None):
    request = urllib.request.Request(url, headers={"Host": host} if host else {})
    try:
        with urllib.request.urlopen(request, timeout=10) as r:
            status, headers, body = r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        status, headers, body = e.code, e.headers, e.read()
    print(json.dumps({"status": status, "type": headers.get("Content-Type", ""),
                      "length": headers.get("Content-Length", ""), "body": body.hex()}))


def ws(url, origin, frames, connections, host=None):
    import websocket
    lines = []
    lock = threading.Lock()

    def one():
        got = []
        options = {"host": host} if host else {}
        try:
            if origin == "-":
                c = websocket.create_connection(url, timeout=5, suppress_origin=True, **options)
            else:
                c = websocket.create_connection(url, timeout=5, origin=origin, **options)
        except websocket.WebSocketBadStatusException as e:
            got.append("STATUS %d" % e.status_code)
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
        http(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        ws(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 1,
           sys.argv[6] if len(sys.argv) > 6 else None)
