#!/usr/bin/env python3
"""A small server on 127.0.0.1 for the transport tests, TLS unless --plain.

Prints its port on the first line, then for each TLS connection the server
name the client sent ("SNI <name>", "SNI -" for none). Serves --count
connections, one after the other, each as --mode says, then exits. An alarm
ends it whatever happens, so a test can never hang on it.
"""
import argparse
import signal
import socket
import ssl
import struct
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk


def close_notify(conn):
    # Our alert goes out; the peer's is waited for only briefly.
    try:
        conn.settimeout(5)
        conn.unwrap()
    except (OSError, ssl.SSLError, ValueError):
        pass


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass


def serve(conn, args, tls):
    if args.mode == "http":
        read_request(conn)
        with open(args.page, "rb") as f:
            body = f.read()
        head = "HTTP/1.0 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
        conn.sendall(head.encode() + body)
        if tls:
            close_notify(conn)
        else:
            conn.shutdown(socket.SHUT_WR)
            drain(conn)
    elif args.mode == "closenotify":
        conn.sendall(b"hello\n")
        close_notify(conn)
    elif args.mode == "eof":
        # SSLSocket.shutdown drops the TLS layer without an alert.
        conn.sendall(b"hello\n")
        conn.shutdown(socket.SHUT_RDWR)
    elif args.mode == "reset":
        # Reset only once the client has read the greeting and answered.
        conn.sendall(b"hello\n")
        conn.recv(100)
        reset(conn)
        return
    elif args.mode == "stall":
        # Reads nothing until the test says so on standard input.
        sys.stdin.readline()
        drain(conn)
    else:  # hold: until the client closes
        drain(conn)
    conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--plain", action="store_true")
    p.add_argument("--mode", default="hold")
    p.add_argument("--page")
    p.add_argument("--count", type=int, default=1)
    # Only ends a peer whose test has gone: the test ends it first.
    p.add_argument("--limit", type=int, default=300)
    args = p.parse_args()
    signal.alarm(args.limit)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    ctx = None
    names = []
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        ctx.sni_callback = lambda sslobj, name, c: names.append(name)

    for _ in range(args.count):
        conn, _ = listener.accept()
        conn.settimeout(args.limit)
        try:
            if ctx is not None:
                names.clear()
                conn = ctx.wrap_socket(conn, server_side=True)
                print("SNI", names[0] if names and names[0] else "-", flush=True)
            serve(conn, args, ctx is not None)
        except (OSError, ssl.SSLError) as e:
            print("ERR", e, flush=True)
            conn.close()


if __name__ == "__main__":
    main()
