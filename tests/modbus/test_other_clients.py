# SPDX-License-Identifier: MIT
"""Clients nobody here wrote: mbpoll (Debian) and modbus-serial (npm)."""

import os
import shutil
import subprocess

import pytest


def run_mbpoll(srv, options, values=()):
    command = ["mbpoll", "-m", "tcp", "-p", str(srv.port), "-0", *options, "127.0.0.1", *values]
    if not values:
        command.insert(1, "-1")
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


# (mbpoll options, values written, what the card shows, lines of its output)
MBPOLL = [
    (["-t", "0", "-r", "0"], ["1", "0", "1", "1"], {"do": 0b1101}, ["Written 4 references."]),
    (["-t", "4", "-r", "2"], ["2048"], {"da": [0, 0, 2048, 0, 0, 0]}, ["Written 1 references."]),
    (["-t", "4:hex", "-r", "6"], ["0x00FF"], {"do": 0x00FF, "di": 0x00FF}, ["Written 1 references."]),
]


@pytest.mark.skipif(shutil.which("mbpoll") is None, reason="mbpoll is not installed")
@pytest.mark.parametrize("options,values,state,lines", MBPOLL, ids=["coils", "da", "do-word"])
def test_mbpoll_writes(card, server, options, values, state, lines):
    out = run_mbpoll(server(), options, values)
    for line in lines:
        assert line in out
    shown = card.show()
    for key, value in state.items():
        assert shown[key] == value


@pytest.mark.skipif(shutil.which("mbpoll") is None, reason="mbpoll is not installed")
def test_mbpoll_reads_the_inputs(card, server):
    card.pxbsim("set-di", "0x0005")
    srv = server()
    out = run_mbpoll(srv, ["-t", "1", "-r", "0", "-c", "4"])
    assert [line.split() for line in out.splitlines() if line.startswith("[")] == [
        ["[0]:", "1"], ["[1]:", "0"], ["[2]:", "1"], ["[3]:", "0"]]
    out = run_mbpoll(srv, ["-t", "3:hex", "-r", "0", "-c", "1"])
    assert "[0]: \t0x0005" in out


NODE_SCRIPT = r"""
const ModbusRTU = require("modbus-serial");
const client = new ModbusRTU();
(async () => {
  await client.connectTCP("127.0.0.1", { port: Number(process.argv[2]) });
  client.setID(1);
  await client.writeRegisters(0, [100, 200, 300, 400, 500, 600, 0x5AA5]);
  await client.writeCoil(0, false);
  const inputs = await client.readInputRegisters(0, 1);
  const held = await client.readHoldingRegisters(0, 7);
  let code = 0;
  try { await client.writeRegister(1, 4096); } catch (e) { code = e.modbusCode; }
  console.log(JSON.stringify({ inputs: inputs.data, held: held.data, code }));
  client.close(() => {});
})().catch((e) => { console.error(e.message); process.exit(1); });
"""


def node_modules():
    """Where npm put modbus-serial for the tests (tools/kit.sh installs it)."""
    from service_runs import node_modules as holding
    return holding("modbus-serial") or None


@pytest.mark.skipif(node_modules() is None, reason="node or npm's modbus-serial is not installed "
                    "(npm install --prefix build/npm modbus-serial)")
def test_node_modbus_serial(card, server, tmp_path):
    import json
    script = tmp_path / "client.js"
    script.write_text(NODE_SCRIPT)
    srv = server()
    done = subprocess.run(["node", str(script), str(srv.port)], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, NODE_PATH=node_modules()))
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    assert answer == {"inputs": [0x5AA4], "held": [100, 200, 300, 400, 500, 600, 0x5AA4], "code": 3}
    assert card.show()["da"] == [100, 200, 300, 400, 500, 600]
    assert card.show()["do"] == 0x5AA4
