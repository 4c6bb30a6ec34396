#!/usr/bin/env python3
"""Answers that make a repository download fail, on 127.0.0.1; TLS with --cert.

  http_failure_peer.py [--cert C --key K]

Prints its port on the first line. The first path segment chooses the answer,
whatever follows it:
  /coded/...         200 with a gzip body marked Content-Encoding: gzip
  /cut/...           announces 1000 bytes, sends 500 and closes
  /big/...           64 MiB and one byte, announced with Content-Length
  /page/...          200 with a web page where an index was asked for
  /moved/<rest>      302 to /<rest> on this server
  /loop/...          302 to the same path, without end
  /tohttp/<port>/<rest>  302 to http://127.0.0.1:<port>/<rest>
  /ok/...            200 with an empty repository index
  anything else      404
An alarm ends it whatever happens, so a test can never hang on it.
"""
import argparse
import gzip
import signal
import ssl
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
import peerbase  # noqa: E402

INDEX = b'<?xml version="1.0" encoding="UTF-8"?>\n<TAVIPMDIR VERSION="1.0"></TAVIPMDIR>\n'


class Handler(peerbase.Handler):
    def do_GET(self):
        parts = self.path.split("/", 2)
        kind, rest = (parts[1], parts[2]) if len(parts) == 3 else ("", "")
        if kind == "coded":
            self.answer(200, gzip.compress(INDEX), [("Content-Encoding", "gzip")])
        elif kind == "cut":
            self.answer_short(1000, b"x" * 500)
            self.close_connection = True
        elif kind == "big":
            size = 64 * 1024 * 1024 + 1
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"<" * 65536
            try:
                while size > 0:
                    self.wfile.write(block[:min(size, len(block))])
                    size -= len(block)
            except OSError:
                pass  # the client stops reading at its bound
            self.close_connection = True
        elif kind == "page":
            self.answer(200, b"<html><body>Sign in to the network</body></html>\n")
        elif kind == "moved":
            self.answer(302, b"moved\n", [("Location", "/" + rest)])
        elif kind == "loop":
            self.answer(302, b"moved\n", [("Location", self.path)])
        elif kind == "tohttp":
            port, _, target = rest.partition("/")
            self.answer(302, b"moved\n",
                        [("Location", "http://127.0.0.1:%s/%s" % (port, target))])
        elif kind == "ok":
            self.answer(200, INDEX)
        else:
            self.answer(404, b"not found\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--alarm", type=int, default=300)
    args = ap.parse_args()
    signal.alarm(args.alarm)
    server = peerbase.Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
