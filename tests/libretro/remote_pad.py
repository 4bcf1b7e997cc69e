#!/usr/bin/env python3
"""Holds a joypad button of RetroArch's first user through its network
gamepad until killed: every 5 ms one message of five little-endian fields as
RetroArch's remote input reads them (port, device, index, id as 32-bit ints,
the state as 16 bits, padded to 20 bytes) to UDP PORT on this machine.

Usage: remote_pad.py PORT ID
"""
import socket
import struct
import sys
import time

RETRO_DEVICE_JOYPAD = 1
port, button = int(sys.argv[1]), int(sys.argv[2])
message = struct.pack("<iiiiHxx", 0, RETRO_DEVICE_JOYPAD, 0, button, 1)
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
    while True:
        out.sendto(message, ("127.0.0.1", port))
        time.sleep(0.005)
