#!/usr/bin/env python3
"""A loopback web server that delays every response, for the crawl benchmarks.

    delay_server.py SITE_DIR PORT_FILE LOG_FILE [--delay-ms D]

Serves SITE_DIR/<host>/<path> (the generated site of gen_site.py) on
127.0.0.1 at a free port, which it writes to PORT_FILE once it listens. The
host comes from an absolute request target (a client that uses the server as
its HTTP proxy) or from the Host header. Every response waits D milliseconds
before it is sent, as a distant server would; HTTP/1.1 keep-alive, one thread
per connection, any number of connections. A folder is answered by its
index.htm. Each request is logged to LOG_FILE as "agent|status|host|path".
It runs until it is killed.
"""

import argparse
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

TYPES = {".htm": "text/html", ".html": "text/html", ".txt": "text/plain"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "delay-server"

    def setup(self):
        super().setup()
        # The header and the body go out in two writes: without this the
        # second waits for the client's delayed acknowledgement.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        target = self.path
        if target.startswith("http://"):
            parts = urlsplit(target)
            host = parts.hostname or ""
            path = parts.path or "/"
        else:
            host = (self.headers.get("Host") or "").split(":")[0]
            path = urlsplit(target).path or "/"
        host = host.lower()
        root = os.path.realpath(os.path.join(self.server.site, host))
        file = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if os.path.isdir(file):
            file = os.path.join(file, "index.htm")
        body = None
        # Only files inside the host's own folder are served.
        if host and file.startswith(root + os.sep) and os.path.isfile(file):
            with open(file, "rb") as f:
                body = f.read()
        if self.server.delay > 0:
            time.sleep(self.server.delay)
        status = 200 if body is not None else 404
        if body is None:
            body = b"<html><body>not found</body></html>\r\n"
        self.send_response(status)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(file)[1], "text/plain"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        agent = self.headers.get("User-Agent") or ""
        with self.server.log_lock:
            self.server.log.write("%s|%d|%s|%s\n" % (agent, status, host, path))
            self.server.log.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site")
    parser.add_argument("port_file")
    parser.add_argument("log_file")
    parser.add_argument("--delay-ms", type=float, default=0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.site = os.path.realpath(args.site)
    server.delay = args.delay_ms / 1000.0
    server.log = open(args.log_file, "a")
    server.log_lock = threading.Lock()
    with open(args.port_file + ".tmp", "w") as out:
        out.write("%d\n" % server.server_address[1])
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
