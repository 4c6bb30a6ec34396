#!/usr/bin/env python3
"""An HTTP/1.1 server on 127.0.0.1 for the HTTP client tests, TLS with --cert.

Prints its port on the first line, then one line per request:
"REQ <method> <path> AUTH <Authorization field or ->". Serves files below
--root with Content-Length and keeps connections alive. Paths with a meaning
of their own:
  /redirect/<code>/<quoted target>  answers <code> with Location: <target>
  /loop                             answers 302 with Location: /loop
  /auth/<path>                      wants Basic --user:--password, else 401;
                                    then answers <path> as above
  /close/<file>                     answers with "Connection: close"
  /                                 wants Basic like /auth/, then "root\n"
  /silent                           never answers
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
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def report(self):
        auth = self.headers.get("Authorization") or "-"
        with self.server.report_lock:
            sys.stdout.write("REQ %s %s AUTH %s\n" % (self.command, self.path, auth))
            sys.stdout.flush()

    def answer(self, code, body=b"", fields=()):
        self.send_response(code)
        for name, value in fields:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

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

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.report()
        self.dispatch(self.path)

    def dispatch(self, p):
        if p.startswith("/redirect/"):
            _, _, code, target = p.split("/", 3)
            self.answer(int(code), b"moved\n", [("Location", urllib.parse.unquote(target))])
        elif p == "/loop":
            self.answer(302, b"again\n", [("Location", "/loop")])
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
        elif p == "/silent":
            time.sleep(3600)
        else:
            self.send_file(p)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops a connection mid-body is no server failure.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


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
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    server.user = args.user
    server.password = args.password
    server.report_lock = threading.Lock()
    server.tls = bool(args.cert)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
