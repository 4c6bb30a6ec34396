#!/usr/bin/env python3
"""A scripted HTTP peer on 127.0.0.1 for the protocol engine tests.

Usage: http_script_peer.py SCRIPT.json

The script is {"connections": [[step, ...], ...], "limit": seconds,
"bind": address, "rcvbuf": bytes}; the address is 127.0.0.1 unless given
(an IPv6 one such as "::1" listens on IPv6); rcvbuf makes the receive
buffer of every connection that small, so a client fills it quickly. The
peer prints its port on the first line, then serves the connections one
after the other, each by its list of steps, and reports on standard output:
  CONN <n>          a connection was accepted
  REQ <hex>         a request head (up to and including the empty line)
  BODY <hex>        body bytes read with {"recv": N}
  SNI <name>        the server name of a TLS handshake ("-" for none)
  EOF <hex>         what the client sent until it closed
  ERR <text>        a failure of the peer
Steps:
  {"recv": "head"} | {"recv": N}
  {"send": "<latin-1 text>"}
  {"respond": {"head": "<status line and fields, no empty line>",
               "data": "<latin-1 text>", "repeat": k, "coding": "gzip"|"zlib"|"raw",
               "frame": "length"|"chunked"|"close", "chunk": n, "cut": n,
               "members": m}}
      builds a response: the data (times repeat) compressed by the coding,
      framed by Content-Length, by chunks of n bytes or by the close; with
      "cut" only the first n bytes of the framed body are sent and the
      connection is closed; "members" splits the data into m gzip members
      one after the other.
  {"starttls": {"cert": path, "key": path}}
  {"stall": true}    read nothing until a line comes on standard input
  {"eof": true}      read until the client closes, report it
  {"close": true}    close now (the default at the end of the steps)
An alarm ends the peer whatever happens, so a test never hangs on it.
"""
import gzip
import json
import signal
import socket
import ssl
import sys
import zlib


def out(*parts):
    print(*parts, flush=True)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def recv_head(self):
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        end = self.pending.find(b"\r\n\r\n")
        end = len(self.pending) if end < 0 else end + 4
        head, self.pending = self.pending[:end], self.pending[end:]
        return head

    def recv_count(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def recv_eof(self):
        data = self.pending
        self.pending = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (OSError, ssl.SSLError):
            pass
        return data


def encode(data, coding, members=1):
    if coding == "gzip":
        step = -(-len(data) // members) if data else 1
        return b"".join(gzip.compress(data[i:i + step])
                        for i in range(0, max(len(data), 1), step))
    if coding == "zlib":
        return zlib.compress(data)
    if coding == "raw":
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    return data


def build_response(answer):
    data = answer.get("data", "").encode("latin-1") * answer.get("repeat", 1)
    body = encode(data, answer.get("coding"), answer.get("members", 1))
    head = answer["head"].encode("latin-1")
    frame = answer.get("frame", "length")
    if frame == "length":
        head += b"\r\nContent-Length: %d" % len(body)
        framed = body
    elif frame == "chunked":
        head += b"\r\nTransfer-Encoding: chunked"
        size = answer.get("chunk", 1000)
        framed = b""
        for i in range(0, len(body), size):
            part = body[i:i + size]
            framed += b"%x\r\n" % len(part) + part + b"\r\n"
        framed += b"0\r\n\r\n"
    else:
        framed = body
    cut = answer.get("cut")
    if cut is not None:
        framed = framed[:cut]
    return head + b"\r\n\r\n" + framed, cut is not None or frame == "close"


def serve(conn, steps, names):
    c = Conn(conn)
    for step in steps:
        if "recv" in step:
            if step["recv"] == "head":
                out("REQ", c.recv_head().hex())
            else:
                out("BODY", c.recv_count(step["recv"]).hex())
        elif "send" in step:
            c.sock.sendall(step["send"].encode("latin-1"))
        elif "respond" in step:
            data, close = build_response(step["respond"])
            c.sock.sendall(data)
            if close:
                return c.sock
        elif "starttls" in step:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(step["starttls"]["cert"], step["starttls"]["key"])
            names.clear()
            ctx.sni_callback = lambda sslobj, name, ctx_: names.append(name)
            c.sock = ctx.wrap_socket(c.sock, server_side=True)
            out("SNI", names[0] if names and names[0] else "-")
        elif "stall" in step:
            sys.stdin.readline()
        elif "eof" in step:
            out("EOF", c.recv_eof().hex())
        elif "close" in step:
            return c.sock
    return c.sock


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    signal.alarm(script.get("limit", 20))
    bind = script.get("bind", "127.0.0.1")
    family = socket.AF_INET6 if ":" in bind else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    if "rcvbuf" in script:
        # Set before listening, so the window offered is sized by it too.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, script["rcvbuf"])
    listener.bind((bind, 0))
    listener.listen(8)
    out(listener.getsockname()[1])
    names = []
    for n, steps in enumerate(script["connections"]):
        conn, _ = listener.accept()
        conn.settimeout(script.get("limit", 20))
        out("CONN", n)
        try:
            sock = serve(conn, steps, names)
            try:
                if isinstance(sock, ssl.SSLSocket):
                    # The closing alert, so a TLS client sees a clean end.
                    sock.settimeout(2)
                    sock = sock.unwrap()
                sock.shutdown(socket.SHUT_WR)
            except (OSError, ssl.SSLError, ValueError):
                pass
            sock.close()
        except (OSError, ssl.SSLError) as e:
            out("ERR", e)
            conn.close()
    out("DONE")


if __name__ == "__main__":
    main()
