# SPDX-License-Identifier: MIT
"""The build backend of the pxb7342 package (PEP 517), in the tree itself:
the package is pure Python, so a wheel is a zip of its files and metadata,
and ``pip install ./python`` needs nothing from the network.

``python3 pxb7342_build.py dist-info DIR`` writes the .dist-info folder
alone, for packagers that install the files themselves.
"""

from __future__ import annotations

import base64
import hashlib
import os
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
NAME = "pxb7342"
VERSION = "1.1.0"
SUMMARY = "The PXB-7342 I/O card from Python: a Card class over libpxb7342-core, and a pytest plugin"
TAG = "py3-none-any"
DIST_INFO = f"{NAME}-{VERSION}.dist-info"


def _sources() -> list[tuple[str, bytes]]:
    files = [("pxb7342_pytest.py", (HERE / "pxb7342_pytest.py").read_bytes())]
    for path in sorted((HERE / NAME).iterdir()):
        if path.suffix == ".py" or path.name == "py.typed":
            files.append((f"{NAME}/{path.name}", path.read_bytes()))
    return files


def _metadata() -> list[tuple[str, bytes]]:
    readme = (HERE / "README.md").read_text(encoding="utf-8")
    metadata = (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {VERSION}\n"
        f"Summary: {SUMMARY}\n"
        "Author: The PXB-7342 Kit Authors\n"
        "License: MIT\n"
        "Requires-Python: >=3.9\n"
        "Classifier: Framework :: Pytest\n"
        "Classifier: Typing :: Typed\n"
        "Description-Content-Type: text/markdown\n"
        f"\n{readme}"
    )
    wheel = f"Wheel-Version: 1.0\nGenerator: pxb7342_build\nRoot-Is-Purelib: true\nTag: {TAG}\n"
    # Named as its module, as in pyproject.toml.
    entry_points = "[pytest11]\npxb7342_pytest = pxb7342_pytest\n"
    return [
        (f"{DIST_INFO}/METADATA", metadata.encode()),
        (f"{DIST_INFO}/WHEEL", wheel.encode()),
        (f"{DIST_INFO}/entry_points.txt", entry_points.encode()),
        (f"{DIST_INFO}/top_level.txt", f"{NAME}\npxb7342_pytest\n".encode()),
    ]


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel_name = f"{NAME}-{VERSION}-{TAG}.whl"
    files = _sources() + _metadata()
    record = "".join(_record_line(name, data) for name, data in files) + f"{DIST_INFO}/RECORD,,\n"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            wheel.writestr(zipfile.ZipInfo(name, date_time=(2026, 12, 24, 0, 0, 0)), data)
        wheel.writestr(zipfile.ZipInfo(f"{DIST_INFO}/RECORD", date_time=(2026, 12, 24, 0, 0, 0)), record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    import tarfile

    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for member in ["pyproject.toml", "README.md", "pxb7342_build.py", "pxb7342_pytest.py", NAME]:
            sdist.add(HERE / member, arcname=f"{base}/{member}",
                      filter=lambda info: None if "__pycache__" in info.name else info)
    return name


def write_dist_info(directory: str) -> None:
    """The .dist-info folder of an installed copy (INSTALLER and no RECORD)."""
    target = Path(directory) / DIST_INFO
    target.mkdir(parents=True, exist_ok=True)
    for name, data in _metadata():
        (Path(directory) / name).write_bytes(data)
    (target / "INSTALLER").write_text("dpkg\n")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "dist-info":
        sys.exit("usage: pxb7342_build.py dist-info DIR")
    write_dist_info(sys.argv[2])
