#!/usr/bin/env python3
"""An HTTP/1.1 server on 127.0.0.1 for the HTTP client tests, TLS with --cert.

Prints its port on the first line, then one line per request:
"REQ <method> <path> AUTH <Authorization field or ->", for a POST followed
by " BODY <the body>". Serves files below
--root with Content-Length and keeps connections alive. Paths with a meaning
of their own:
  /redirect/<code>/<quoted target>  answers <code> with Location: <target>
  /loop                             answers 302 with Location: /loop
  /userinfo                         answers 302 with a Location to /f8193
                                    here that carries a user and password
  /auth/<path>                      wants Basic --user:--password, else 401;
                                    then answers <path> as above
  /close/<file>                     answers with "Connection: close"
  /                                 wants Basic like /auth/, then "root\n"
  /challenge/<quoted field>         wants Basic, offering the quoted
                                    WWW-Authenticate field; then "ok\n"
  /silent                           never answers
  /cut                              announces 100000 bytes, sends 1000, closes
  /chunked/<n>/<k>/<file>           answers <file> k times over in chunks of
                                    n bytes (chunked transfer coding)
POST is answered like GET.
An alarm ends the server whatever happens, so a test can never hang on it.
"""
import argparse
import base64
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no cache files in the source tree
import peerbase  # noqa: E402


class Handler(peerbase.Handler):
    def report(self, body=None):
        auth = self.headers.get("Authorization") or "-"
        extra = "" if body is None else " BODY " + body.decode("latin-1")
        with self.server.report_lock:
            sys.stdout.write("REQ %s %s AUTH %s%s\n" % (self.command, self.path, auth, extra))
            sys.stdout.flush()

    def send_file(self, rel, close=False):
        root = self.server.root
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel).lstrip("/")))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.answer(404, b"not found\n")
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        self.wfile.flush()
        with open(path, "rb") as f:
            if self.server.tls:
                while True:
                    block = f.read(1 << 18)
                    if not block:
                        break
                    self.wfile.write(block)
            else:
                self.connection.sendfile(f)

    def send_chunked(self, size, count, rel):
        # Framed once per file and chunk size, so the server's own work does
        # not set the pace of a fast client.
        root = self.server.root
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel).lstrip("/")))
        if size <= 0 or not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.answer(404, b"not found\n")
            return
        key = (path, size)
        framed = self.server.framed.get(key)
        if framed is None:
            with open(path, "rb") as f:
                data = memoryview(f.read())
            parts = []
            for i in range(0, len(data), size):
                piece = data[i:i + size]
                parts += [b"%x\r\n" % len(piece), piece, b"\r\n"]
            framed = self.server.framed[key] = b"".join(parts)
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            return
        for _ in range(count):
            self.wfile.write(framed)
        self.wfile.write(b"0\r\n\r\n")

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.report(self.rfile.read(length) if length else b"")
        self.dispatch(self.path)

    def do_GET(self):
        self.report()
        self.dispatch(self.path)

    def dispatch(self, p):
        if p.startswith("/redirect/"):
            _, _, code, target = p.split("/", 3)
            self.answer(int(code), b"moved\n", [("Location", urllib.parse.unquote(target))])
        elif p == "/loop":
            self.answer(302, b"again\n", [("Location", "/loop")])
        elif p == "/userinfo":
            target = "http://locuser:locsecret@localhost:%d/f8193" % self.server.server_address[1]
            self.answer(302, b"moved\n", [("Location", target)])
        elif p.startswith("/auth/") or p == "/":
            want = "Basic " + base64.b64encode(
                ("%s:%s" % (self.server.user, self.server.password)).encode()).decode()
            if self.headers.get("Authorization") != want:
                self.answer(401, b"who are you\n",
                            [("WWW-Authenticate", 'Basic realm="tavi"')])
            elif p == "/":
                self.answer(200, b"root\n")
            else:
                self.dispatch(p[len("/auth"):])
        elif p.startswith("/close/"):
            self.send_file(p[len("/close"):], close=True)
        elif p.startswith("/challenge/"):
            want = "Basic " + base64.b64encode(
                ("%s:%s" % (self.server.user, self.server.password)).encode()).decode()
            if self.headers.get("Authorization") != want:
                field = urllib.parse.unquote(p[len("/challenge/"):])
                self.answer(401, b"who are you\n", [("WWW-Authenticate", field)])
            else:
                self.answer(200, b"ok\n")
        elif p == "/cut":
            self.answer_short(100000, b"x" * 1000)
            self.close_connection = True
        elif p.startswith("/chunked/"):
            _, _, size, count, rel = p.split("/", 4)
            self.send_chunked(int(size), int(count), rel)
        elif p == "/silent":
            time.sleep(3600)
        else:
            self.send_file(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--alarm", type=int, default=600)
    args = ap.parse_args()
    signal.alarm(args.alarm)
    server = peerbase.Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    server.user = args.user
    server.password = args.password
    server.report_lock = threading.Lock()
    server.tls = bool(args.cert)
    server.framed = {}
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
