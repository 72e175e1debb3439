# SPDX-License-Identifier: MIT
"""The server a user would otherwise pick: pymodbus's own TCP server, with a
datastore of pxbmodbusd's map (16 discrete inputs, 1 input register, 16 coils,
7 holding registers). Prints its port, then serves until killed."""

import socket
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
store = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, [0] * 17), co=ModbusSequentialDataBlock(0, [0] * 17),
                           hr=ModbusSequentialDataBlock(0, [0] * 8), ir=ModbusSequentialDataBlock(0, [0] * 2),
                           zero_mode=True)
print(port, flush=True)
sys.stdout.close()
StartTcpServer(context=ModbusServerContext(slaves=store, single=True), address=("127.0.0.1", port))
