#!/usr/bin/env python3
"""A repository server or a CONNECT proxy that records what reaches it.

  recording_peers.py server --bind ADDR --root DIR [--cert C --key K]
                            [--user U --password P]
  recording_peers.py proxy --bind ADDR

Both listen on ADDR (an IPv4 or IPv6 address), print their port on the
first line, then one line per event:
  SNI <name>                  the server name of a TLS handshake, "-" for none
  REQ <path> AUTH <field>     a request, with its Authorization field or "-"
  CONNECT <target>            a tunnel asked of the proxy

The server serves /repo/<file> from DIR, and /auth/<file> only to Basic U:P
(else 401 realm "tavi"). The proxy opens tunnels to loopback addresses only.
An alarm ends either whatever happens, so a test can never hang on it.
"""
import argparse
import base64
import os
import select
import signal
import socket
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()


def say(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def family_of(addr):
    return socket.AF_INET6 if ":" in addr else socket.AF_INET


class Repo(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", fields=()):
        self.send_response(code)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        say("REQ %s AUTH %s" % (self.path, self.headers.get("Authorization") or "-"))
        parts = urllib.parse.urlsplit(self.path).path.split("/", 2)
        kind, rel = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        if kind == "auth":
            login = "%s:%s" % (self.server.user, self.server.password)
            want = "Basic " + base64.b64encode(login.encode()).decode()
            if self.headers.get("Authorization") != want:
                self.answer(401, b"who are you\n", [("WWW-Authenticate", 'Basic realm="tavi"')])
                return
        root = self.server.root
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
        if kind not in ("repo", "auth") or not path.startswith(root + os.sep) \
                or not os.path.isfile(path):
            self.answer(404, b"not found\n")
            return
        with open(path, "rb") as f:
            self.answer(200, f.read())


def serve(args):
    class Server(ThreadingHTTPServer):
        address_family = family_of(args.bind)

    server = Server((args.bind, 0), Repo)
    server.daemon_threads = True
    server.root = os.path.realpath(args.root)
    server.user = args.user
    server.password = args.password
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.sni_callback = lambda sslobj, name, c: say("SNI %s" % (name or "-"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    say("%d" % server.server_address[1])
    server.serve_forever()


def pump(a, b):
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [], 30)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        a.close()
        b.close()


def tunnel(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        head += chunk
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    method, target = (line.split(" ") + ["", ""])[:2]
    say("%s %s" % (method, target))
    host, _, port = target.rpartition(":")
    host = host.strip("[]")
    if method != "CONNECT" or host not in ("127.0.0.1", "::1", "localhost"):
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    try:
        upstream = socket.create_connection((host, int(port)))
    except OSError:
        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    pump(conn, upstream)


def proxy(args):
    lsock = socket.socket(family_of(args.bind))
    lsock.bind((args.bind, 0))
    lsock.listen(16)
    say("%d" % lsock.getsockname()[1])
    while True:
        conn, _ = lsock.accept()
        threading.Thread(target=tunnel, args=(conn,), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["server", "proxy"])
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--root")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--alarm", type=int, default=300)
    args = ap.parse_args()
    signal.alarm(args.alarm)
    if args.mode == "server":
        serve(args)
    else:
        proxy(args)


if __name__ == "__main__":
    main()
