#!/usr/bin/env python3
"""check_links.py on fixture/page.md: it names each broken link, and only
those, and exits 1; on a page with none it exits 0."""
import pathlib
import subprocess
import sys

checker, fixture = sys.argv[1], pathlib.Path(sys.argv[2])
page, other = fixture / 'page.md', fixture / 'other.md'
run = subprocess.run([sys.executable, checker, str(page)], capture_output=True, text=True,
                     timeout=20)
expected = [
    f'{page}: missing.md: no such file',
    f'{page}: other.md#nowhere: no such heading in other.md',
    f'{page}: #its-second-heading: no such heading in page.md',
    '1 files checked, 3 broken links',
]
failures = []
if run.stdout.splitlines() != expected:
    failures.append('printed:\n' + run.stdout + 'expected:\n' + '\n'.join(expected))
if run.returncode != 1:
    failures.append(f'exit status {run.returncode}, expected 1')
clean = subprocess.run([sys.executable, checker, str(other)], capture_output=True, text=True,
                       timeout=20)
if clean.returncode != 0:
    failures.append(f'a page without links: exit status {clean.returncode}\n{clean.stdout}')
print('\n'.join(failures) or 'ok')
sys.exit(1 if failures else 0)
