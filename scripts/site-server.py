#!/usr/bin/env python3
"""Serves a generated site (bench/gen_site.py: ROOT/<host>/...) on 127.0.0.1.

    site-server.py ROOT [--seconds N]

Answers requests as an HTTP proxy is asked them ("GET http://host/path"), so
a crawler set to use it as its proxy reaches every host of the site on
loopback alone; a request for a plain path is answered from the host of its
Host header. Prints the port it listens on as its first line, and ends by
itself after --seconds (default 60), so a forgotten server never lingers.
"""

import argparse
import http.server
import os
import sys
import threading
import urllib.parse


def make_handler(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            host = url.hostname or (self.headers.get("Host") or "").split(":")[0]
            path = url.path or "/"
            if path.endswith("/"):
                path += "index.htm"
            file = os.path.normpath(os.path.join(root, host, path.lstrip("/")))
            body, status = b"not found", 404
            if file.startswith(os.path.join(root, "")) and os.path.isfile(file):
                with open(file, "rb") as f:
                    body, status = f.read(), 200
            self.send_response(status)
            self.send_header("Content-Type", "text/html" if status == 200 else "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(root))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Timer(args.seconds, server.shutdown).start()
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
