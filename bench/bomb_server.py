#!/usr/bin/env python3
"""A gzip bomb on loopback: listens on 127.0.0.1 at a free port, which it
writes to PORT_FILE once it listens, and answers every request for a page
with 200, "Content-Encoding: gzip" and the same body: SIZE MiB of HTML
(one paragraph repeated) compressed with gzip -9, made once at the start
(about 1 MiB for 1 GiB). robots.txt allows everything. The body is sent
whatever the client's Accept-Encoding says, as a hostile server would.
Each request is logged to standard output as "status|path|bytes sent".

    bomb_server.py PORT_FILE [--size MIB] [--limit SECONDS]
"""
import argparse
import asyncio
import time
import zlib

PARAGRAPH = b"<p>" + b"a" * 4089 + b"</p>\n"


def make_bomb(mib):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = b"<html><body>" + PARAGRAPH * 255
    parts = []
    for _ in range(mib):
        parts.append(z.compress(block[: 1024 * 1024]))
    parts.append(z.compress(b"</body></html>\n"))
    parts.append(z.flush())
    return b"".join(parts)


async def serve(reader, writer, bomb):
    try:
        line = await reader.readline()
        while (await reader.readline()) not in (b"\r\n", b"\n", b""):
            pass
        parts = line.split()
        path = parts[1].decode("latin-1") if len(parts) > 1 else "/"
        if path.endswith("/robots.txt"):
            body = b"User-agent: *\nDisallow:\n"
            head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
        else:
            body = bomb
            head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
        writer.write(head + b"Content-Length: " + str(len(body)).encode()
                     + b"\r\nConnection: close\r\n\r\n")
        writer.write(body)
        await writer.drain()
        print(f"200|{path}|{len(body)}", flush=True)
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--limit", type=float, default=600)
    args = parser.parse_args()
    bomb = make_bomb(args.size)
    server = await asyncio.start_server(lambda r, w: serve(r, w, bomb), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file, "w") as f:
        f.write(str(port))
    print(f"ready: {len(bomb)} bytes decoding to {args.size} MiB", flush=True)
    until = time.monotonic() + args.limit
    async with server:
        while time.monotonic() < until:
            await asyncio.sleep(0.5)


if __name__ == "__main__":
    asyncio.run(main())
