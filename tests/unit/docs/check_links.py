#!/usr/bin/env python3
"""Checks the relative links and images of the project's Markdown pages.

    check_links.py ROOT            README.md and docs/*.md under ROOT
    check_links.py FILE.md ...     the files given

A link's file must exist, and a #fragment into a Markdown file must name one
of its headings (as GitHub makes their anchors). The README is a front door
into docs/: a page moved or a heading renamed would otherwise leave links
that lead nowhere, and nothing else reads them. Addresses with a scheme
(https:, mailto:) are not followed: the tests use no network. Prints one
line per broken link and exits 1 if there is any.
"""
import pathlib
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
FENCE = re.compile(r'^```.*?^```', re.S | re.M)
CODE = re.compile(r'`[^`\n]*`')


def anchor(heading):
    # GitHub's: lower case, punctuation dropped (hyphens and underscores
    # kept), each space a hyphen.
    text = heading.strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path):
    text = FENCE.sub('', path.read_text(encoding='utf-8'))
    return {anchor(h) for h in re.findall(r'^#{1,6} +(.*?) *#*$', text, re.M)}


def broken_links(path):
    text = path.read_text(encoding='utf-8')
    # Code shows link syntax without making links.
    text = CODE.sub('', FENCE.sub('', text))
    for match in LINK.finditer(text):
        target = match.group(1)
        if re.match(r'[A-Za-z][A-Za-z0-9+.-]*:', target):
            continue
        name, _, fragment = target.partition('#')
        dest = path.parent / name if name else path
        if not dest.exists():
            yield f'{path}: {target}: no such file'
        elif fragment and dest.suffix == '.md' and fragment not in anchors(dest):
            yield f'{path}: {target}: no such heading in {dest.name}'


def main(args):
    if len(args) == 1 and pathlib.Path(args[0]).is_dir():
        root = pathlib.Path(args[0])
        files = [root / 'README.md'] + sorted((root / 'docs').glob('*.md'))
    else:
        files = [pathlib.Path(a) for a in args]
    if not files:
        print('usage: check_links.py ROOT | FILE.md...', file=sys.stderr)
        return 2
    broken = [line for f in files for line in broken_links(f)]
    for line in broken:
        print(line)
    print(f'{len(files)} files checked, {len(broken)} broken links')
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
