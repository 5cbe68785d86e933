#!/usr/bin/env python3
"""Endless bodies on loopback: listens on 127.0.0.1 at COUNT ports from FIRST
and answers every request for a page with 200 and a body that never ends
(64 KiB blocks, one per PACE ms, until the client goes, at most CAP bytes or
LIMIT seconds a connection); robots.txt allows everything. Every answer waits DELAY ms
first, so that the servers look distant. Stops by itself after LIMIT seconds.

    endless_server.py FIRST COUNT [--cap BYTES] [--limit SECONDS] [--delay MS]
                      [--pace MS]
"""
import argparse
import asyncio
import time

BLOCK = b"<p>" + b"x" * (64 * 1024 - 7) + b"</p>\n"


async def serve(reader, writer, args, until):
    cap = args.cap
    try:
        line = await reader.readline()
        while (await reader.readline()) not in (b"\r\n", b"\n", b""):
            pass
        await asyncio.sleep(args.delay / 1000)
        parts = line.split()
        path = parts[1].decode("latin-1") if len(parts) > 1 else "/"
        if path.endswith("/robots.txt"):
            robots = b"User-agent: *\nDisallow:\n"
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                         + str(len(robots)).encode() + b"\r\nConnection: close\r\n\r\n" + robots)
            await writer.drain()
            return
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n")
        sent = 0
        while sent < cap and time.monotonic() < until:
            writer.write(BLOCK)
            await writer.drain()
            sent += len(BLOCK)
            if args.pace > 0:
                await asyncio.sleep(args.pace / 1000)
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("first", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--cap", type=int, default=256 * 1024 * 1024)
    parser.add_argument("--limit", type=float, default=300)
    parser.add_argument("--delay", type=float, default=20)
    parser.add_argument("--pace", type=float, default=2)
    args = parser.parse_args()
    until = time.monotonic() + args.limit
    servers = []
    for port in range(args.first, args.first + args.count):
        servers.append(await asyncio.start_server(
            lambda r, w: serve(r, w, args, until), "127.0.0.1", port))
    print("ready", flush=True)
    await asyncio.sleep(args.limit)
    for s in servers:
        s.close()


if __name__ == "__main__":
    asyncio.run(main())
