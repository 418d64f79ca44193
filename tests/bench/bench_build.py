"""What every benchmark does first: it measures the build folder named by its
first argument, which the end-to-end harness takes from WF_BINARY_DIR (and
from it the launcher and the test server, unless WF_LAUNCHER or
WF_TEST_SERVER names another), and imports that harness."""
import os
import sys


def take_build(argv):
    """The build folder of `argv`, given to the harness, whose folder goes on
    the import path."""
    build = os.path.abspath(argv[1])
    os.environ["WF_BINARY_DIR"] = build
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
    return build


def count(argv, at, default):
    """The number given as argument `at`, else `default`."""
    return int(argv[at]) if len(argv) > at else default
