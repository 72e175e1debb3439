#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""links_test.py SOURCE: every relative link of README.md and docs/*.md
leads somewhere: the file (or folder) exists, and an anchor (#name) is a
heading of the page it names, as a Markdown renderer makes heading anchors
(GitHub's way: lower case, punctuation but `-` and `_` dropped, spaces to
`-`, a repeated heading numbered -1, -2). Every page of docs/ is reachable
from README.md. Prints one line per broken link; exit status 1 if any."""
import os
import re
import sys
from urllib.parse import unquote

source = os.path.abspath(sys.argv[1])
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")


def prose(text):
    """The text outside code fences and inline code, line by line."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
            continue
        if not fenced and not line.startswith("    "):
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    seen, names = {}, set()
    fenced = False
    for line in open(path, encoding="utf-8").read().splitlines():
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
        match = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if match:
            title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", match.group(1))  # a link's text only
            slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            names.add(slug if count == 0 else "%s-%d" % (slug, count))
    names.update(re.findall(r"<a (?:name|id)=\"([^\"]+)\"", open(path, encoding="utf-8").read()))
    return names


pages = [os.path.join(source, "README.md")] + sorted(
    os.path.join(source, "docs", name) for name in os.listdir(os.path.join(source, "docs")) if name.endswith(".md"))
failures = []
links = {}
checked = 0
for page in pages:
    shown = os.path.relpath(page, source)
    links[page] = set()
    for number, line in prose(open(page, encoding="utf-8").read()):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:: not ours to check
                continue
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), unquote(path))) if path else page
            where = "%s:%d: %s" % (shown, number, target)
            checked += 1
            if not resolved.startswith(source + os.sep) and resolved != source:
                failures.append("%s: leads out of the kit's tree" % where)
            elif not os.path.exists(resolved):
                failures.append("%s: no such file" % where)
            elif anchor and not (resolved.endswith(".md") and anchor in anchors(resolved)):
                failures.append("%s: no heading with the anchor #%s" % (where, anchor))
            else:
                links[page].add(resolved)

# Every page of docs/ reached from the README, directly or through other pages.
reached, todo = set(), [pages[0]]
while todo:
    page = todo.pop()
    if page not in reached:
        reached.add(page)
        todo.extend(p for p in links.get(page, ()) if p in links)
for page in pages:
    if page not in reached:
        failures.append("%s: no link leads to it from README.md" % os.path.relpath(page, source))

for failure in failures:
    print(failure)
print("%d pages, %d relative links checked" % (len(pages), checked))
sys.exit(1 if failures else 0)
