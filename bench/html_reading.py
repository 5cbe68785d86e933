#!/usr/bin/env python3
"""The cost of reading pages as HTML does: `harvik-inspect page` on generated
pages of heavy markup (5 MB and 20 MB by default) with [OUTPUT] HTMLSTANDARD
at 0 and at 1, run in turns in one run, RUNS times each; prints the median
seconds of each, the ratio of the speeds (key on / key off, at least 0.7 is
the aim) and how the time grows with the page (20 MB / 5 MB, about 4 when
linear).

    bench/html_reading.py [BIN_DIR] [--sizes 5,20] [--runs 5]

BIN_DIR holds harvik-inspect (default: build-rel/bin beside this folder).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

BLOCKS = [
    '<div class="nav"><a href="page12.htm">Products</a>&nbsp;|&nbsp;<a href="/about/">About us</a></div>\r\n',
    "<!-- navigation ends here -->\r\n",
    "<script type=\"text/javascript\">var a = 1 < 2; document.write('<b>x</b>');</script>\r\n",
    '<STYLE type="text/css">p { color: red } td { font-size: 10pt }</STYLE>\r\n',
    '<select name="s"><option>One</option><option>Two</option></select>\r\n',
    "<p>Quality tools &copy; 2026, made&nbsp;to&nbsp;last.\tAll parts in stock &mdash; ask.</p>\r\n",
    '<table><tr><td><img src="logo.gif" alt="Logo"></td><td>Welcome</td></tr></table>\r\n',
    "Plain running text about hammers, saws and drills for the workshop.\r\n",
    "<meta content='Other &amp; things' name=keywords>\r\n",
]
HEAD = ('<!DOCTYPE html><html><head><title>Widgets &amp; Gadgets &#8212; a catalogue</title>'
        '<meta name="description" content="A long page of widgets and gadgets."></head><body>\r\n')


def page(size):
    rng = random.Random(42)
    parts = [HEAD]
    total = len(HEAD)
    while total < size:
        block = BLOCKS[rng.randrange(len(BLOCKS))]
        parts.append(block)
        total += len(block)
    return ("".join(parts)[:size] + "</body></html>\r\n").encode("utf-8")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(here, "..", "build-rel", "bin"))
    parser.add_argument("--sizes", default="5,20")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    inspect = os.path.join(args.bin_dir, "harvik-inspect")
    sizes = [int(s) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as work:
        inis = {}
        for key in (0, 1):
            inis[key] = os.path.join(work, f"key{key}.ini")
            with open(inis[key], "w") as f:
                f.write(f"[OUTPUT]\r\nHTMLSTANDARD={key}\r\n")
        medians = {}
        for mb in sizes:
            body = page(mb * 1024 * 1024)
            times = {0: [], 1: []}
            for _ in range(args.runs):
                for key in (0, 1):
                    start = time.perf_counter()
                    subprocess.run([inspect, "page", "--url", "http://www.example.org/p.htm",
                                    "--ini", inis[key]], input=body, stdout=subprocess.DEVNULL,
                                   check=True)
                    times[key].append(time.perf_counter() - start)
            for key in (0, 1):
                medians[(mb, key)] = statistics.median(times[key])
                print(f"{mb:>4} MB  HTMLSTANDARD={key}  {medians[(mb, key)]:.3f} s")
            print(f"{mb:>4} MB  speed key on / key off: {medians[(mb, 0)] / medians[(mb, 1)]:.2f}")
        if len(sizes) >= 2:
            small, large = sizes[0], sizes[-1]
            for key in (0, 1):
                print(f"HTMLSTANDARD={key}: {large} MB / {small} MB time: "
                      f"{medians[(large, key)] / medians[(small, key)]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
