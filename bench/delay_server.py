#!/usr/bin/env python3
"""A loopback web server that delays every response, for the crawl benchmarks.

    delay_server.py SITE_DIR PORT_FILE LOG_FILE [--delay-ms D] [--address A]

Serves SITE_DIR/<host>/<path> (the generated site of gen_site.py) on
127.0.0.1 (or the address A: robots_netns.sh runs it in a network namespace
of its own, whose address the robots in theirs reach) at a free port, which
it writes to PORT_FILE once it listens. The
host comes from an absolute request target (a client that uses the server as
its HTTP proxy) or from the Host header. Every response waits D milliseconds
before it is sent, as a distant server would, each on its own: the delays of
requests on different connections overlap. GET and HEAD, HTTP/1.1 keep-alive
(HTTP/1.0 only when asked for; every answer says "Connection: keep-alive" or
"close"), any number of connections.

One thread runs everything (asyncio), so that ten connections cost the
server no more than one: with a thread per connection the threads contend
for the interpreter lock and the server, not the crawler, sets the pace. The
site's files are read into memory at start; only files inside the host's own
folder are served, a folder is answered by its index.htm, anything else
gets 404.

Each request is logged to LOG_FILE as "agent|status|host|path", written
before its response is sent (so the log is complete whenever a client has
its answers), and each accepted connection as a line "#conn". It runs until
it is killed (SIGTERM or SIGINT end it cleanly).
"""

import argparse
import asyncio
import os
import signal
import socket
from urllib.parse import urlsplit

TYPES = {".htm": "text/html", ".html": "text/html", ".txt": "text/plain"}
NOT_FOUND = b"<html><body>not found</body></html>\r\n"
# Request lines and header lines longer than this end the connection.
LINE_LIMIT = 16384
# Resolved request targets kept; past this the cache starts over.
CACHE_LIMIT = 200000


class Site:
    """The site's files in memory, and the answer for each host and path."""

    def __init__(self, folder):
        self.root = os.path.realpath(folder)
        self.files = {}
        for dirpath, _, names in os.walk(self.root):
            for name in names:
                file = os.path.join(dirpath, name)
                if os.path.isfile(file):
                    with open(file, "rb") as f:
                        self.files[os.path.realpath(file)] = f.read()
        self.answers = {}

    def answer(self, host, path):
        """(status, content type, body) for host and path."""
        key = (host, path)
        found = self.answers.get(key)
        if found is None:
            found = self._resolve(host, path)
            if len(self.answers) >= CACHE_LIMIT:
                self.answers.clear()
            self.answers[key] = found
        return found

    def _resolve(self, host, path):
        root = os.path.realpath(os.path.join(self.root, host))
        file = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if os.path.isdir(file):
            file = os.path.join(file, "index.htm")
        kind = TYPES.get(os.path.splitext(file)[1], "text/plain")
        # Only files inside the host's own folder are served.
        if host and file.startswith(root + os.sep):
            body = self.files.get(file)
            if body is None and os.path.isfile(file):
                with open(file, "rb") as f:
                    body = f.read()
            if body is not None:
                return 200, kind, body
        return 404, kind, NOT_FOUND


class Server:
    def __init__(self, site, delay, log_file):
        self.site = site
        self.delay = delay
        self.log_fd = os.open(log_file, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)

    def log(self, line):
        # One write per line, straight to the file: a few microseconds, and
        # nothing is left in a buffer when the server is killed.
        os.write(self.log_fd, line.encode("utf-8", "replace"))

    async def serve(self, reader, writer):
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.log("#conn\n")
        try:
            while await self.one_request(reader, writer):
                pass
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ValueError):
            pass
        finally:
            writer.close()

    async def one_request(self, reader, writer):
        """Reads and answers one request; False when the connection is to end."""
        line = await reader.readline()
        if not line:
            return False
        if line in (b"\r\n", b"\n"):
            return True  # a stray empty line between requests
        try:
            method, target, version = line.decode("latin-1").split()
        except ValueError:
            await self.refuse(writer, 400, "Bad Request")
            return False
        headers = {}
        while True:
            line = await reader.readline()
            if not line:
                return False
            if line in (b"\r\n", b"\n"):
                break
            name, sep, value = line.decode("latin-1").partition(":")
            if sep:
                headers[name.strip().lower()] = value.strip()
        if "transfer-encoding" in headers:
            await self.refuse(writer, 501, "Not Implemented")
            return False
        length = headers.get("content-length", "0")
        if length.isdigit() and int(length) > 0:
            await reader.readexactly(int(length))
        if method not in ("GET", "HEAD"):
            await self.refuse(writer, 501, "Not Implemented")
            return False

        connection = headers.get("connection", "").lower()
        if version == "HTTP/1.0":
            keep = "keep-alive" in connection
        else:
            keep = "close" not in connection
        if target.startswith("http://"):
            parts = urlsplit(target)
            host = parts.hostname or ""
            path = parts.path or "/"
        else:
            host = headers.get("host", "").split(":")[0]
            path = urlsplit(target).path or "/"
        host = host.lower()
        status, kind, body = self.site.answer(host, path)

        if self.delay > 0:
            await asyncio.sleep(self.delay)
        head = [
            "HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Not Found"),
            "Server: delay-server",
            "Content-Type: " + kind,
            "Content-Length: %d" % len(body),
        ]
        # Said either way, as common servers do: some clients keep a
        # connection open only when the answer says keep-alive.
        head.append("Connection: " + ("keep-alive" if keep else "close"))
        head = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
        self.log("%s|%d|%s|%s\n" % (headers.get("user-agent", ""), status, host, path))
        writer.write(head if method == "HEAD" else head + body)
        await writer.drain()
        return keep

    async def refuse(self, writer, status, reason):
        body = ("<html><body>%s</body></html>\r\n" % reason.lower()).encode("latin-1")
        writer.write(("HTTP/1.1 %d %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                      "Connection: close\r\n\r\n" % (status, reason, len(body))).encode("latin-1")
                     + body)
        await writer.drain()


async def run(args):
    server = Server(Site(args.site), args.delay_ms / 1000.0, args.log_file)
    listener = await asyncio.start_server(server.serve, args.address, 0, backlog=1024,
                                          limit=LINE_LIMIT)
    port = listener.sockets[0].getsockname()[1]
    with open(args.port_file + ".tmp", "w") as out:
        out.write("%d\n" % port)
    os.replace(args.port_file + ".tmp", args.port_file)
    loop = asyncio.get_running_loop()

    # The connections still open at the end are cancelled: not an error.
    def quiet_on_cancel(loop, context):
        if not isinstance(context.get("exception"), asyncio.CancelledError):
            loop.default_exception_handler(context)

    loop.set_exception_handler(quiet_on_cancel)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    # Not wait_closed(): it would wait for the clients' idle connections.
    listener.close()
    os.close(server.log_fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site")
    parser.add_argument("port_file")
    parser.add_argument("log_file")
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
