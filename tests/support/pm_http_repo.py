#!/usr/bin/env python3
"""A package repository served over HTTP(S) on loopback, or a CONNECT proxy.

  pm_http_repo.py server --root DIR [--cert C --key K] [--user U --password P]
                         [--bind ADDR] [--log FILE]
  pm_http_repo.py proxy [--bind ADDR] [--forge FILE] [--log FILE]

Both listen on ADDR: an IPv4 or IPv6 address, or "localhost" for where the
client's first resolution of that name leads; 127.0.0.1 when not given.
Both print their port on the first line, then one line per event (to --log
when given, so a test may read them whenever it likes):
  SNI <name or ->         the server name of a TLS handshake (server)
  REQ <host field> <path> AUTH <Authorization field or ->    (server)
  <request line>          a tunnel's, as "CONNECT <target> HTTP/1.1" (proxy)
  LOGIN <field>           an Authorization field in a tunnel's head (proxy)
The proxy opens tunnels to loopback targets only.

With --forge the proxy is hostile: it opens the tunnel to the real server,
but puts a plain-text "200 OK" answer carrying FILE right behind its own
"200" in the same write, as if the server behind the tunnel had sent it.

The server maps the first path segment to a behaviour over the folder:
  /repo/<file>        the file, or 404
  /auth/<file>        the file for Basic U:P, else 401 realm "tavi"
  /cut/<file>         announces the whole file, sends half of it and closes
  /away/<file>        302 to the same file under /auth/ at https://localhost:<--away>
  /nostatus/<file>    a 200-less answer whose status is no number ("HTTP/1.1 OK OK")
  /stall/<file>       announces the whole file, sends half of it and goes
                      silent until the client closes
  /big/<n>[/<any>]    n bytes streamed (no file behind it)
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

sys.dont_write_bytecode = True  # no cache files in the source tree
import peerbase  # noqa: E402

LOCK = threading.Lock()
LOG = sys.stdout


def say(line):
    with LOCK:
        LOG.write(line + "\n")
        LOG.flush()


def say_port(port):
    print(port, flush=True)


def listen_address(bind):
    """The address family and address to listen on for --bind."""
    if bind == "localhost":
        info = socket.getaddrinfo("localhost", 0, type=socket.SOCK_STREAM)[0]
        return info[0], info[4][0]
    return (socket.AF_INET6 if ":" in bind else socket.AF_INET), bind


class Repo(peerbase.Handler):
    def file_of(self, rel):
        root = self.server.root
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        say("REQ %s %s AUTH %s" % (self.headers.get("Host") or "-", self.path,
                                   self.headers.get("Authorization") or "-"))
        parts = urllib.parse.urlsplit(self.path).path.split("/", 2)
        kind, rel = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        if kind == "away":
            port = self.server.away
            self.answer(302, b"moved\n",
                        [("Location", "https://localhost:%s/auth/%s" % (port, rel))])
            return
        if kind == "auth":
            want = "Basic " + base64.b64encode(
                ("%s:%s" % (self.server.user, self.server.password)).encode()).decode()
            if self.headers.get("Authorization") != want:
                self.answer(401, b"who are you\n", [("WWW-Authenticate", 'Basic realm="tavi"')])
                return
        if kind == "nostatus":
            self.wfile.write(b"HTTP/1.1 OK OK\r\nContent-Length: 0\r\n\r\n")
            self.close_connection = True
            return
        if kind == "big":
            size = int(rel.split("/")[0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = bytes(range(256)) * 256
            while size > 0:
                self.wfile.write(block[:min(size, len(block))])
                size -= len(block)
            return
        data = self.file_of(rel) if kind in ("repo", "auth", "cut", "stall") else None
        if data is None:
            self.answer(404, b"not found\n")
        elif kind == "cut":
            self.answer_short(len(data), data[:len(data) // 2])
            self.close_connection = True
        elif kind == "stall":
            self.answer_short(len(data), data[:len(data) // 2])
            # Silent until the client gives up: only its time-out ends this.
            try:
                while self.connection.recv(65536):
                    pass
            except (OSError, ssl.SSLError):
                pass
            self.close_connection = True
        else:
            self.answer(200, data)


def serve(args):
    family, addr = listen_address(args.bind)

    class Server(peerbase.Server):
        address_family = family

    server = Server((addr, 0), Repo)
    server.root = os.path.realpath(args.root)
    server.away = args.away
    server.user = args.user
    server.password = args.password
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.sni_callback = lambda sslobj, name, c: say("SNI %s" % (name or "-"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    say_port(server.server_address[1])
    server.serve_forever()


def pump(a, b):
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [])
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


def tunnel(conn, forge):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        head += chunk
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    say(line)
    method, target = (line.split(" ") + ["", ""])[:2]
    host, _, port = target.rpartition(":")
    host = host.strip("[]")
    # The tunnel's head must carry no login of the server behind it.
    for field in head.split(b"\r\n")[1:]:
        if b"authorization" in field.split(b":", 1)[0].lower():
            say("LOGIN " + field.decode("latin-1"))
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
    answer = b"HTTP/1.1 200 Connection established\r\n\r\n"
    if forge is not None:
        answer += b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(forge) + forge
    conn.sendall(answer)
    rest = head.split(b"\r\n\r\n", 1)[1]
    if rest:
        upstream.sendall(rest)
    pump(conn, upstream)


def proxy(args):
    family, addr = listen_address(args.bind)
    lsock = socket.socket(family)
    lsock.bind((addr, 0))
    lsock.listen(16)
    say_port(lsock.getsockname()[1])
    forge = None
    if args.forge:
        with open(args.forge, "rb") as f:
            forge = f.read()
    while True:
        conn, _ = lsock.accept()
        threading.Thread(target=tunnel, args=(conn, forge), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["server", "proxy"])
    ap.add_argument("--root")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--away", default="0")
    ap.add_argument("--forge")
    ap.add_argument("--log")
    ap.add_argument("--alarm", type=int, default=300)
    args = ap.parse_args()
    signal.alarm(args.alarm)
    if args.log:
        global LOG
        LOG = open(args.log, "w")
    if args.mode == "server":
        serve(args)
    else:
        proxy(args)


if __name__ == "__main__":
    main()
