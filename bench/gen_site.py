#!/usr/bin/env python3
"""Generates a static multi-host web site for the crawl benchmark.

    gen_site.py OUTDIR [--hosts N] [--pages N] [--shares W,W,...] [--seed N]
                       [--prose DIR] [--page-bytes N]

Writes OUTDIR/<host>/... for the hosts www.alpha.org, www.beta.org, ... and
OUTDIR/hosts.txt (one host a line), OUTDIR/seeds.txt (the start page, the
home page of the first host: the que file of the crawl), OUTDIR/expected.txt
(every public page address reachable from it, sorted). One start page, because
wget crawls each start address of its list with a fresh set of visited pages. Every host has a robots.txt that
disallows its /private/ folder; the private pages exist and are linked to,
so a robot that ignored the rule would fetch them.

Each host has N public pages (default 300), its home page among them; with
--shares (one weight a host, in host order, e.g. "64,18,18" for 3 hosts) the
hosts share the same total of hosts x N public pages in proportion to the
weights instead, each keeping at least its home page.

Each page has a title, META description and keywords, a mailto link,
paragraphs of prose and 10 to 40 links to other pages of the site: relative
("page13.htm"), root-relative ("/guide/page7.htm") and absolute, also to other
hosts ("http://www.beta.org/news/page3.htm"). All links have forms that the
robot's follow rules accept (host ending in .org, page ending in .htm, or "/")
and point to pages that exist, so a crawler that follows ordinary links and
the robot fetch the same page set. There are no images, scripts, style
sheets, fragments or query strings. Output is the same for the same seed.

With --prose DIR the paragraphs are real prose instead: the text of the <p>
elements of the HTML files under DIR (for example the HTML documentation a
Debian package ships under /usr/share/doc), drawn at random; with
--page-bytes N each page gets paragraphs until it holds about N bytes, as
real pages do (20 KB is a common size).
"""

import argparse
import html
import os
import random
import re

HOST_NAMES = [
    "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
    "iota", "kappa", "lambda", "omicron", "sigma", "tau", "upsilon", "omega",
]
FOLDERS = ["news", "guide", "library", "notes"]

SUBJECTS = [
    "The old harbour town", "Our village library", "The county museum", "A small family farm",
    "The river valley", "The walking club", "The spring market", "Every autumn fair",
    "The railway station", "The local choir", "A quiet mountain road", "The coastal path",
    "The city archive", "The orchard", "Our reading group", "The school garden",
]
VERBS = [
    "welcomes", "remembers", "describes", "keeps", "opens", "follows", "collects", "shows",
    "celebrates", "explains", "records", "protects", "offers", "gathers",
]
OBJECTS = [
    "visitors from the neighbouring valleys", "letters written during the long winter",
    "maps of the roads that no longer exist", "the stories of the first settlers",
    "recipes handed down through four generations", "photographs of the great flood",
    "seeds of apple trees that grow nowhere else", "the songs of the fishermen",
    "a careful record of every harvest", "notes on the birds that nest by the water",
    "the tools of the last blacksmith", "drawings of the bridges across the river",
    "a guide to the footpaths over the hills", "the names of the ships built here",
]
TAILS = [
    "and everyone is invited to take part.", "though few people know it.",
    "as it has done for more than a century.", "in the rooms above the post office.",
    "whenever the weather allows it.", "with the help of many volunteers.",
    "so that the next generation can learn from it.", "on the first Saturday of each month.",
    "even when the roads are closed by snow.", "and the results are shared freely.",
]
SENTENCES = [
    "Most of the work is done by hand, slowly and with great patience.",
    "In the evenings the light falls across the fields in long golden bands.",
    "Visitors often ask where to begin, and the answer is always the same: walk.",
    "A good map, a warm coat and a little curiosity are all that is needed.",
    "The records go back to a time when the town had only one street.",
    "Nobody remembers exactly who planted the first row of trees.",
    "Children from the school come every spring to help with the planting.",
    "The path climbs gently at first and then turns sharply towards the ridge.",
    "Several families still live in the houses their grandparents built.",
    "It is a place where people stop to talk, and conversations last for hours.",
    "The collection grows a little every year as new gifts arrive.",
    "Travellers who come in October will find the market at its busiest.",
    "Each chapter of the story is told by someone who lived through it.",
    "The water is cold even in August, but the swimmers do not seem to mind.",
]
KEYWORDS = [
    "history", "walking", "garden", "harbour", "library", "museum", "village", "river",
    "market", "archive", "orchard", "music", "travel", "farming", "boats", "maps",
]


def host_name(i):
    return "www.%s.org" % HOST_NAMES[i]


def sentence(rng):
    if rng.random() < 0.4:
        return rng.choice(SENTENCES)
    return "%s %s %s %s" % (rng.choice(SUBJECTS), rng.choice(VERBS), rng.choice(OBJECTS),
                           rng.choice(TAILS))


# Paragraphs of real prose (--prose), as text escaped for HTML; empty: made up.
PROSE = []


def load_prose(folder):
    """The text of every <p> element of the HTML files under folder, tags
    removed, blanks folded, at least 80 characters long, in a fixed order."""
    found = []
    for root, dirs, files in os.walk(folder, followlinks=True):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(".html"):
                continue
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for inner in re.findall(r"<p\b[^>]*>(.*?)</p>", text, re.S | re.I):
                plain = " ".join(html.unescape(re.sub(r"<[^>]+>", "", inner)).split())
                if len(plain) >= 80:
                    found.append(html.escape(plain, quote=False))
    return found


def paragraph(rng):
    if PROSE:
        return rng.choice(PROSE)
    return " ".join(sentence(rng) for _ in range(rng.randint(3, 6)))


class Site:
    def __init__(self, counts, private_per_host=4):
        """counts: the public pages of each host, in host order."""
        self.hosts = [host_name(i) for i in range(len(counts))]
        # Public pages per host: the home page "/" plus pages spread over the
        # folders; private pages live under /private/.
        self.public = {}
        self.private = {}
        for h, pages in zip(self.hosts, counts):
            paths = ["/"]
            for n in range(pages - 1):
                paths.append("/%s/page%d.htm" % (FOLDERS[n % len(FOLDERS)], n))
            self.public[h] = paths
            self.private[h] = ["/private/page%d.htm" % n for n in range(private_per_host)]
        self.all_public = [(h, p) for h in self.hosts for p in self.public[h]]

    def href(self, rng, here_host, here_path, to_host, to_path):
        """The text of a link from the page here to the page to, in a form the
        robot resolves to exactly "http://" + to_host + to_path."""
        here_dir = here_path[: here_path.rfind("/") + 1]
        to_dir = to_path[: to_path.rfind("/") + 1]
        absolute = "http://%s%s" % (to_host, to_path)
        if to_host != here_host:
            return absolute
        choice = rng.random()
        if to_path != "/" and here_dir == to_dir and choice < 0.5:
            return to_path[len(to_dir):]  # relative, same folder
        if choice < 0.8:
            return to_path  # root-relative
        return absolute


def split_pages(total, shares):
    """total pages split in proportion to shares, each host at least one (its
    home page); the rounding by largest remainder, ties to the earlier host."""
    if total < len(shares):
        raise ValueError("%d pages cannot cover %d hosts" % (total, len(shares)))
    spare = total - len(shares)
    whole = sum(shares)
    exact = [spare * w / whole for w in shares]
    counts = [int(x) for x in exact]
    order = sorted(range(len(shares)), key=lambda i: (counts[i] - exact[i], i))
    for i in order[:spare - sum(counts)]:
        counts[i] += 1
    return [1 + c for c in counts]


def build(outdir, counts, seed, page_bytes=0):
    """The site of len(counts) hosts, counts[i] public pages on host i; each
    page filled with paragraphs up to about page_bytes bytes (0: no filling)."""
    rng = random.Random(seed)
    site = Site(counts)
    links = {}
    ring = site.all_public
    index = {page: i for i, page in enumerate(ring)}
    for h in site.hosts:
        for p in site.public[h] + site.private[h]:
            count = rng.randint(10, 40)
            targets = []
            # A ring through every public page keeps them all reachable from
            # any seed.
            if (h, p) in index:
                targets.append(ring[(index[(h, p)] + 1) % len(ring)])
            while len(targets) < count:
                r = rng.random()
                if r < 0.6:
                    to = (h, rng.choice(site.public[h]))
                elif r < 0.95:
                    to = rng.choice(ring)
                else:
                    to = (h, rng.choice(site.private[h]))
                targets.append(to)
            links[(h, p)] = targets

    for h in site.hosts:
        root = os.path.join(outdir, h)
        os.makedirs(os.path.join(root, "private"), exist_ok=True)
        for f in FOLDERS:
            os.makedirs(os.path.join(root, f), exist_ok=True)
        with open(os.path.join(root, "robots.txt"), "w", newline="\r\n") as out:
            out.write("# robots.txt for %s\nUser-agent: *\nDisallow: /private/\n" % h)
        for p in site.public[h] + site.private[h]:
            file = os.path.join(root, "index.htm" if p == "/" else p.lstrip("/"))
            name = h.split(".")[1].capitalize()
            words = rng.sample(KEYWORDS, 4)
            title = "%s - %s" % (name, rng.choice(SUBJECTS))
            body = []
            body.append("<html>\n<head>\n<title>%s</title>" % title)
            body.append('<meta name="description" content="%s">' % sentence(rng))
            body.append('<meta name="keywords" content="%s">' % ", ".join(words))
            body.append("</head>\n<body>\n<h1>%s</h1>" % title)
            targets = links[(h, p)]
            per_paragraph = max(1, len(targets) // 5)
            for i in range(0, len(targets), per_paragraph):
                body.append("<p>%s</p>" % paragraph(rng))
                items = []
                for to_host, to_path in targets[i:i + per_paragraph]:
                    text = rng.choice(SUBJECTS).lower()
                    items.append('<li><a href="%s">%s</a></li>' %
                                 (site.href(rng, h, p, to_host, to_path), text))
                body.append("<ul>\n%s\n</ul>" % "\n".join(items))
            size = sum(len(part) + 1 for part in body)
            while size < page_bytes:
                part = "<p>%s</p>" % paragraph(rng)
                body.append(part)
                size += len(part) + 1
            body.append('<p>Write to us: <a href="mailto:editor@%s">editor@%s</a></p>' %
                        (h[4:], h[4:]))
            body.append("</body>\n</html>\n")
            with open(file, "w", newline="\r\n") as out:
                out.write("\n".join(body))

    # The public pages reachable from the start page over public links.
    seeds = [(site.hosts[0], "/")]
    seen = set(seeds)
    todo = list(seeds)
    while todo:
        page = todo.pop()
        for to in links[page]:
            if to[1].startswith("/private/") or to in seen:
                continue
            seen.add(to)
            todo.append(to)
    with open(os.path.join(outdir, "hosts.txt"), "w") as out:
        out.write("".join(h + "\n" for h in site.hosts))
    with open(os.path.join(outdir, "seeds.txt"), "w") as out:
        out.write("".join("http://%s%s\n" % page for page in seeds))
    with open(os.path.join(outdir, "expected.txt"), "w") as out:
        out.write("".join(sorted("http://%s%s\n" % page for page in seen)))
    return len(seen)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--hosts", type=int, default=8)
    parser.add_argument("--pages", type=int, default=300,
                        help="public pages per host (with --shares: on average)")
    parser.add_argument("--shares", default="",
                        help="weights of the hosts' shares of the public pages, in host "
                             "order, e.g. 64,18,18 (default: equal shares)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--prose", default="",
                        help="a folder of HTML files whose paragraphs fill the pages")
    parser.add_argument("--page-bytes", type=int, default=0,
                        help="fill each page with paragraphs up to about this many bytes")
    args = parser.parse_args()
    if args.prose:
        PROSE.extend(load_prose(args.prose))
        if not PROSE:
            parser.error("--prose: no paragraphs found under %s" % args.prose)
    if not 1 <= args.hosts <= len(HOST_NAMES):
        parser.error("--hosts must be 1 to %d" % len(HOST_NAMES))
    if args.pages < 1:
        parser.error("--pages must be at least 1")
    if args.shares:
        try:
            shares = [float(w) for w in args.shares.split(",")]
        except ValueError:
            parser.error("--shares takes numbers separated by commas")
        if len(shares) != args.hosts:
            parser.error("--shares gives %d weights for %d hosts" % (len(shares), args.hosts))
        if min(shares) < 0 or sum(shares) <= 0:
            parser.error("--shares takes weights of 0 or more, not all 0")
        counts = split_pages(args.hosts * args.pages, shares)
    else:
        counts = [args.pages] * args.hosts
    reachable = build(args.outdir, counts, args.seed, args.page_bytes)
    print(reachable)


if __name__ == "__main__":
    main()
