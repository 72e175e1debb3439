# SPDX-License-Identifier: MIT
"""Runs the pytest suite of the Python package for CTest: exit status 77
(shown as skipped) where pytest is missing, else pytest's own."""

import sys

try:
    import pytest
except ImportError:
    print("SKIPPED: no pytest for " + sys.executable + " (Debian: python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-p", "no:cacheprovider", *sys.argv[1:]]))
