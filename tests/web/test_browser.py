# SPDX-License-Identifier: MIT
"""The browser's table of cases (browser_cases.js) against two servers on
the test's card: one on plain HTTP, one on HTTPS with a CA made here."""

import functools
import http.server
import json
import os
import signal
import threading
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import PASSWORDS, PXBSIM
from service_runs import node_modules
from tls import have_openssl, make_ca, spki_hash

NODE_MODULES = node_modules("playwright-core")
CHROMIUM = shutil.which("chromium")


@pytest.mark.skipif(not NODE_MODULES or CHROMIUM is None
                    or shutil.which("node") is None, reason="node, playwright-core or chromium is missing")
def test_the_panel_in_a_browser(card, server, tmp_path):
    plain = server()
    # Another origin on loopback: a page of the test's own HTTP server.
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "index.html").write_text("<!doctype html><title>elsewhere</title><p>elsewhere</p>")
    other = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path / "other")))
    threading.Thread(target=other.serve_forever, daemon=True).start()
    try:
        run_browser(card, server, tmp_path, plain, f"http://127.0.0.1:{other.server_address[1]}/")
    finally:
        other.shutdown()
        other.server_close()


def run_browser(card, server, tmp_path, plain, other_url):
    config = {"other_url": other_url, "node_modules": NODE_MODULES, "chromium": CHROMIUM, "pxbsim": PXBSIM, "card": card.name,
              "passwords": PASSWORDS, "url": plain.url, "log": str(plain.log_path),
              "screenshot": os.environ.get("PXB_WEB_SCREENSHOT", str(tmp_path / "panel.png"))}
    if have_openssl():
        certs = tmp_path / "tls"
        certs.mkdir()
        _, cert, key = make_ca(certs)
        secure = server("--cert", str(cert), "--key", str(key))
        config["tls_url"] = secure.url
        config["spki"] = spki_hash(cert)
    # The browser's profile and caches go to the test's directory.
    env = dict(os.environ, HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"),
               XDG_CACHE_HOME=str(tmp_path / "cache"))
    node = subprocess.Popen(["node", str(Path(__file__).with_name("browser_cases.js")), json.dumps(config)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                            start_new_session=True)
    try:
        stdout, stderr = node.communicate(timeout=240)
    finally:
        # SIGTERM first: playwright closes the browser on its way out.
        if node.poll() is None:
            os.killpg(node.pid, signal.SIGTERM)
            try:
                node.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(node.pid, signal.SIGKILL)
                node.wait()
    print(stdout)
    failures = [line for line in stdout.splitlines() if not line.startswith("ok ")]
    assert node.returncode == 0 and not failures, "\n".join(failures) + stderr[-2000:]
    assert len(stdout.splitlines()) == 9
