#!/usr/bin/env python3
"""delay_server.py's site on a chosen address, for robots in other network namespaces.

    robots_site.py SITE_DIR PORT_FILE LOG_FILE --address A [--delay-ms D]

The same server as delay_server.py (the generated site of gen_site.py, each
response delayed by D ms, keep-alive, one thread, each request logged as
"agent|status|host|path" before it is answered), listening on the address A
at a free port instead of 127.0.0.1, so that robots in network namespaces of
their own reach it over the links the benchmark made. robots_netns.sh runs it
in a namespace that holds only those links and loopback; A must be an
address of that namespace.
"""

import argparse
import asyncio
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import delay_server  # noqa: E402  (beside this file)


async def run(args):
    server = delay_server.Server(delay_server.Site(args.site), args.delay_ms / 1000.0,
                                 args.log_file)
    listener = await asyncio.start_server(server.serve, args.address, 0, backlog=1024,
                                          limit=delay_server.LINE_LIMIT)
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
    listener.close()
    os.close(server.log_fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site")
    parser.add_argument("port_file")
    parser.add_argument("log_file")
    parser.add_argument("--address", required=True)
    parser.add_argument("--delay-ms", type=float, default=0)
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
